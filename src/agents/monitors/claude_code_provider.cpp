/*
 * Builds the status tab's cards and answers their questions. The real card takes billing, quota
 * and sessions from the usage manager and the hook store at each call, and adds the name of the
 * selected session. The demo cards make up sessions around the current time. One function at the
 * end decides which cards appear and in what order, calling the supplied makers for the real ones.
 */
#include "agents/monitors/claude_code_provider.h"

#include "agents/hooks/hook_session_store.h"
#include "base/clock.h"
#include "l10n/app_l10n.h"
#include "usage/claude_usage_manager.h"

#include <algorithm>

namespace kh {

namespace {

std::string translate(std::string_view key) {
    return AppL10n::tr(key);
}

bool hasArgument(const std::vector<std::string>& args, std::string_view wanted) {
    return std::find(args.begin(), args.end(), wanted) != args.end();
}

// The translated name also forms the folder path, so both follow the app's language.
HookSession demoSession(const std::string& id, std::string_view nameKey, SessionPhase phase,
                        WallTime lastActivity) {
    HookSession s;
    s.id = id;
    s.name = translate(nameKey);
    s.cwd = "/tmp/" + *s.name;
    s.phase = std::move(phase);
    s.lastActivity = lastActivity;
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Claude Code

ClaudeCodeProvider::ClaudeCodeProvider(const ClaudeUsageManager& usage, const ClaudeHookSessionStore& hooks,
                                       std::function<std::optional<std::string>()> selectedSessionId)
    : usage_(usage), hooks_(hooks), selectedSessionId_(std::move(selectedSessionId)) {}

AgentBillingMode ClaudeCodeProvider::billingMode() const {
    return usage_.billingMode();
}

AgentUsageSnapshot ClaudeCodeProvider::usage() const {
    AgentUsageSnapshot s = defaultUsageSnapshot();
    // The selection callback may be empty, which counts as nothing selected.
    const auto selected = selectedSessionId_ ? selectedSessionId_() : std::nullopt;
    // Filled in before the billing check, so the name appears in every billing mode, not just with
    // a subscription.
    s.exclusiveName = exclusiveSessionName(hooks_.sessions(), selected);
    // Quota windows are read only for subscriptions; for other modes the quota fields keep the
    // values of the default snapshot.
    if (usage_.billingMode().kind != AgentBillingMode::Kind::subscription) return s;
    s.awaitingFirstData = usage_.awaitingFirstData();
    // Until statistics exist, the percentages, reset times and peaks stay at their defaults, and
    // awaitingFirstData carries the manager's own answer about the wait.
    if (const auto& stats = usage_.stats()) {
        s.todayPercent = stats->sessionUsedPercent;
        s.todayResetsAt = stats->sessionResetsAt;
        s.weekPercent = stats->weekUsedPercent;
        s.weekResetsAt = stats->weekResetsAt;
        const auto peaks = usage_.last7DayPeaks();
        // Copied element by element because the snapshot wants a vector of optional values.
        s.sevenDayPeaks = std::vector<std::optional<double>>(peaks.begin(), peaks.end());
        s.lastUpdated = stats->lastUpdated;
    }
    return s;
}

std::vector<HookSession> ClaudeCodeProvider::activeSessions() const {
    return hooks_.activeSessions();
}

std::vector<HookSession> ClaudeCodeProvider::inactiveSessions() const {
    // The second half of the store's partition holds the inactive sessions.
    return hooks_.partitionedTiers().second;
}

std::optional<AgentBillingMode::Badge> ClaudeCodeProvider::identityBadge() const {
    return translatedBadge(usage_.billingMode());
}

std::optional<std::string> ClaudeCodeProvider::identityBadgeHelp() const {
    return endpointHelp(usage_.billingMode());
}

// ---------------------------------------------------------------------------------------------
// Demo cards

AgentBillingMode MockCodexProvider::billingMode() const {
    return AgentBillingMode::api(APIEndpointClassification{"API", std::nullopt});
}

std::optional<AgentBillingMode::Badge> MockCodexProvider::identityBadge() const {
    return AgentBillingMode::Badge{"API", false};
}

// One session for each of three phases: waiting for input since 2 minutes ago, processing since 1
// minute ago, and idle since 15 minutes ago.
std::vector<HookSession> MockTierProvider::activeSessions() const {
    const WallTime now = Clock::instance().now();
    using std::chrono::seconds;
    return {demoSession("t-appr", "等审批-项目", SessionPhase::waitingForInput(), now - seconds(120)),
            demoSession("t-work", "工作中-项目", SessionPhase::processing(), now - seconds(60)),
            demoSession("t-idle", "挂着-项目", SessionPhase::idle(), now - seconds(900))};
}

// Four idle sessions, last active one, two, three and four hours ago (3,600 to 14,400 seconds).
std::vector<HookSession> MockTierProvider::inactiveSessions() const {
    const WallTime now = Clock::instance().now();
    using std::chrono::seconds;
    return {demoSession("t-i1", "非活跃-一", SessionPhase::idle(), now - seconds(3'600)),
            demoSession("t-i2", "非活跃-二", SessionPhase::idle(), now - seconds(7'200)),
            demoSession("t-i3", "非活跃-三", SessionPhase::idle(), now - seconds(10'800)),
            demoSession("t-i4", "非活跃-四", SessionPhase::idle(), now - seconds(14'400))};
}

// A single working session that carries one background job, which shows how a folded job looks
// under its parent.
std::vector<HookSession> MockBgSessionProvider::activeSessions() const {
    HookSession s;
    s.id = "mock-parent";
    s.cwd = "/tmp/demo";
    s.phase = SessionPhase::processing();
    s.pid = 999'999;
    s.tty = "ttys999";
    s.name = "demo-parent";
    s.lastActivity = Clock::instance().now();
    s.backgroundTasks.push_back(BackgroundTaskInfo{"job-1", translate("后台构建"), "busy"});
    return {s};
}

std::vector<std::unique_ptr<AgentProvider>> statusTabProviders(const StatusTabProviderInputs& in) {
    std::vector<std::unique_ptr<AgentProvider>> out;
    // A missing maker, or one that returns null, adds no card, so the result holds no null
    // pointers.
    if (in.claudeCodeInstalled && in.makeClaudeCode)
        if (auto p = in.makeClaudeCode()) out.push_back(std::move(p));
    if (in.codexInstalled) {
        if (in.makeCodex)
            if (auto p = in.makeCodex()) out.push_back(std::move(p));
        // Returns even when the Codex maker gave nothing: an installed Codex rules out every demo
        // card.
        return out;
    }
    // The else-if chain sets the priority when several switches are given: the Codex demo wins
    // over the tiers, and the tiers over the background session. Claude Code's own card, if added
    // above, stays first.
    if (in.mockCodexEnabled || hasArgument(in.launchArguments, "--ui-test-mock-codex"))
        out.push_back(std::make_unique<MockCodexProvider>());
    else if (hasArgument(in.launchArguments, "--ui-test-mock-tiers"))
        out.push_back(std::make_unique<MockTierProvider>());
    else if (hasArgument(in.launchArguments, "--ui-test-mock-bg-session"))
        out.push_back(std::make_unique<MockBgSessionProvider>());
    return out;
}

}  // namespace kh
