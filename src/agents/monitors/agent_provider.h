#pragma once
// One agent family as the status tab shows it: billing, quota view and sessions.

#include "agents/hooks/hook_session.h"
#include "usage/agent_usage.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kh {

// Read-only view of one agent family for the status tab; implementations compute on demand.
class AgentProvider {
public:
    virtual ~AgentProvider() = default;
    virtual std::string shortName() const = 0;
    virtual std::string displayName() const = 0;
    virtual std::string iconAssetName() const = 0;
    virtual AgentBillingMode billingMode() const = 0;
    virtual AgentUsageSnapshot usage() const = 0;
    virtual std::vector<HookSession> activeSessions() const = 0;
    virtual std::vector<HookSession> inactiveSessions() const = 0;
    virtual std::optional<AgentBillingMode::Badge> identityBadge() const = 0;
    virtual std::optional<std::string> identityBadgeHelp() const = 0;
};

// The card's name for the exclusively selected session: its display name while it is among
// `sessions` and has not ended; none otherwise.
std::optional<std::string> exclusiveSessionName(const std::map<std::string, HookSession>& sessions,
                                                const std::optional<std::string>& selectedId);

}  // namespace kh
