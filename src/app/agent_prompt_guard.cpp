/*
 * Decides whether dictated text may be typed while Codex terminal sessions wait for approval: one
 * function gathers those sessions, the other weighs them against the focused window.
 */
#include "app/agent_prompt_guard.h"

#include "agents/monitors/codex_rollout_record.h"
#include "agents/monitors/process_probes.h"

namespace kh {

std::vector<HookSession> sessionsAskingInTheirTerminal(
    const std::map<std::string, HookSession>& codexSessions) {
    std::vector<HookSession> out;
    for (const auto& [key, session] : codexSessions)
        if (key.starts_with(kCodexCliPrefix) && session.phase.permission()) out.push_back(session);
    return out;
}

std::optional<FallbackReason> promptTypingRefusal(const std::vector<HookSession>& asking,
                                                  const std::optional<FocusedWindow>& focused,
                                                  const std::function<std::string(int pid)>& exeOf) {
    if (asking.empty()) return std::nullopt;
    // Relies on the first entry carrying a permission, as the filter above ensures; with several
    // waiting, only the first one's tool is named.
    const FallbackReason refusal =
        FallbackReason::waitingForApproval(asking.front().phase.permission()->toolName);
    // Where the keys would go is unknown: they might answer the prompt.
    if (!focused || focused->pid <= 0 || !exeOf) return refusal;
    const std::string exe = exeOf(focused->pid);
    // An unidentified process is refused just like a known host application.
    if (exe.empty() || ProcessProbes::hostAppOfCommand(exe)) return refusal;
    return std::nullopt;
}

}  // namespace kh
