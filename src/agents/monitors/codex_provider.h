#pragma once
// The Codex card of the status tab: names, billing badge, the long quota window with its
// seven-day peaks, the exclusively selected Codex session's name and the active and inactive
// sessions, all computed from the Codex session monitor when read.

#include "agents/monitors/agent_provider.h"
#include "agents/monitors/codex_session_monitor.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kh {

class CodexProvider final : public AgentProvider {
public:
    // `selectedSessionId` gives the exclusive session selection (none when empty).
    explicit CodexProvider(CodexSessionMonitor& monitor,
                           std::function<std::optional<std::string>()> selectedSessionId = {});

    std::string shortName() const override { return "Codex"; }
    std::string displayName() const override { return "Codex"; }
    std::string iconAssetName() const override { return "CodexIcon"; }
    AgentBillingMode billingMode() const override;
    AgentUsageSnapshot usage() const override;
    std::vector<HookSession> activeSessions() const override;
    std::vector<HookSession> inactiveSessions() const override;
    std::optional<AgentBillingMode::Badge> identityBadge() const override;
    std::optional<std::string> identityBadgeHelp() const override;

    // "本月用量" (localised) for a window longer than a week and at most 31 days, else `fallback`.
    static std::string windowLabel(std::optional<std::int64_t> minutes, const std::string& fallback);

private:
    QPointer<CodexSessionMonitor> monitor_;
    std::function<std::optional<std::string>()> selectedSessionId_;
};

}  // namespace kh
