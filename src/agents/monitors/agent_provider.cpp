/*
 * Resolves the selected session id to a name; a selection left over from an ended or removed
 * session gives none instead of a stale name.
 */
#include "agents/monitors/agent_provider.h"

namespace kh {

std::optional<std::string> exclusiveSessionName(const std::map<std::string, HookSession>& sessions,
                                                const std::optional<std::string>& selectedId) {
    if (!selectedId) return std::nullopt;
    const auto it = sessions.find(*selectedId);
    if (it == sessions.end() || it->second.phase.is(SessionPhase::Kind::ended)) return std::nullopt;
    return it->second.displayName();
}

}  // namespace kh
