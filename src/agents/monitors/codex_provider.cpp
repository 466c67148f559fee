/*
 * Answers the card's queries straight from the session monitor, recomputing on each call and
 * caching nothing. The monitor is held weakly, so methods that read it first check that it still
 * exists and otherwise give an unknown billing mode, the default snapshot or empty lists. usage()
 * fills its snapshot in steps and returns early when a step has nothing to go on.
 */
#include "agents/monitors/codex_provider.h"

#include "l10n/app_l10n.h"

namespace kh {

CodexProvider::CodexProvider(CodexSessionMonitor& monitor,
                             std::function<std::optional<std::string>()> selectedSessionId)
    : monitor_(&monitor), selectedSessionId_(std::move(selectedSessionId)) {}

AgentBillingMode CodexProvider::billingMode() const {
    return monitor_ ? monitor_->currentBillingMode() : AgentBillingMode::unknown();
}

std::string CodexProvider::windowLabel(std::optional<std::int64_t> minutes, const std::string& fallback) {
    // 10080 minutes are 7 days and 44640 are 31, so a 30-day window of 43200 gets the monthly
    // label, while exactly 10080 or an absent length keeps the fallback.
    if (minutes && *minutes > 10080 && *minutes <= 44640) return AppL10n::tr("本月用量");
    return fallback;
}

AgentUsageSnapshot CodexProvider::usage() const {
    AgentUsageSnapshot snapshot = defaultUsageSnapshot();
    if (!monitor_) return snapshot;
    const auto selected = selectedSessionId_ ? selectedSessionId_() : std::nullopt;
    // Set before the billing check, so the name is filled under other billing modes too.
    snapshot.exclusiveName = exclusiveSessionName(monitor_->sessions(), selected);
    // Quota figures count only under a subscription.
    if (billingMode().kind != AgentBillingMode::Kind::subscription) return snapshot;
    const auto& latest = monitor_->latestRateLimits();
    if (!latest || !latest->hasUsageWindow()) {
        snapshot.awaitingFirstData = true;
        return snapshot;
    }
    // Without a window longer than a day the week fields keep their defaults, yet the peaks and
    // the update time are still filled.
    if (const auto week = latest->longWindow()) {
        snapshot.weekLabel = windowLabel(week->windowMinutes, AppL10n::tr(AgentUsageSnapshot::kWeekLabelKey));
        if (week->resetsAt && *week->resetsAt <= monitor_->clock().now()) {
            snapshot.weekPercent = 0;  // the window has reset since the report
        } else {
            snapshot.weekPercent = week->usedPercent;
            snapshot.weekResetsAt = week->resetsAt;
        }
    }
    const auto peaks = monitor_->last7DayPeaks();
    snapshot.sevenDayPeaks = std::vector<std::optional<double>>(peaks.begin(), peaks.end());
    snapshot.lastUpdated = latest->capturedAt;
    return snapshot;
}

std::vector<HookSession> CodexProvider::activeSessions() const {
    return monitor_ ? monitor_->partitioned().first : std::vector<HookSession>{};
}

std::vector<HookSession> CodexProvider::inactiveSessions() const {
    return monitor_ ? monitor_->partitioned().second : std::vector<HookSession>{};
}

std::optional<AgentBillingMode::Badge> CodexProvider::identityBadge() const {
    return translatedBadge(billingMode());
}

std::optional<std::string> CodexProvider::identityBadgeHelp() const {
    return endpointHelp(billingMode());
}

}  // namespace kh
