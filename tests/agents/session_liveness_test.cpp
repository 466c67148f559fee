/*
 * Checks how agent sessions are judged by liveness: the tier that a session's facts give at a
 * fixed moment, the rank of each phase, the order and cap of the grouped lists, and which Codex
 * usage window counts as short or long. The tier and grouping tests build their input through
 * facts(), which places activity relative to kNow. The grouping test then sets priority and tier
 * by hand, so it does not rest on the tier rule.
 */
#include "agents/monitors/session_liveness.h"
#include "agents/monitors/codex_rate_limits.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using namespace std::chrono_literals;
using Time = LivenessFacts::Time;

// Ages are subtracted from this fixed instant, so cases one second either side of a limit give the
// same result however slowly the tests run.
const Time kNow = Time(std::chrono::seconds(1'800'000'000));

// The span runs from the start to the last activity, not to kNow: age 7200 s with span 20 s puts
// the start 7220 s before kNow. Without a span startedAt is left alone, which is the "no start"
// case.
LivenessFacts facts(std::chrono::seconds age, bool attached = false, bool approval = false,
                    std::optional<std::chrono::seconds> span = std::nullopt) {
    LivenessFacts f;
    f.lastActivity = kNow - age;
    if (span) f.startedAt = f.lastActivity - *span;
    f.attached = attached;
    f.approvalPending = approval;
    return f;
}

TEST(LivenessFactsTest, TierRule) {
    struct Case {
        const char* what;
        LivenessFacts f;
        std::optional<SessionTier> expected;
    };
    // The rows sit on both sides of each limit: 1799 s is working and 1800 s is not, 86400 s keeps
    // a tier and 86401 s loses it. A pending approval or an attached terminal overrides the age.
    const Case cases[] = {
        {"approval two days old", facts(172800s, false, true), SessionTier::working},
        {"1799 s", facts(1799s), SessionTier::working},
        {"1800 s attached", facts(1800s, true), SessionTier::attached},
        {"1800 s long span", facts(1800s, false, false, 600s), SessionTier::detached},
        {"86401 s", facts(86401s), std::nullopt},
        {"86400 s, 60 s span", facts(86400s, false, false, 60s), SessionTier::detached},
        {"2 h, 20 s span", facts(7200s, false, false, 20s), std::nullopt},
        {"2 h, exactly 30 s span", facts(7200s, false, false, 30s), SessionTier::detached},
        {"2 h, no start", facts(7200s), SessionTier::detached},
        {"future", facts(-60s), SessionTier::working},
        {"attached three days old", facts(259200s, true), SessionTier::attached},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.f.tier(kNow), c.expected) << c.what;
}

TEST(LivenessFactsTest, PhasePriorityAndTierRaw) {
    EXPECT_EQ(LivenessFacts::priority(SessionPhase::waitingForApproval({"t", "Bash", {}, {}})), 0);
    EXPECT_EQ(LivenessFacts::priority(SessionPhase::processing()), 1);
    EXPECT_EQ(LivenessFacts::priority(SessionPhase::compacting()), 1);
    EXPECT_EQ(LivenessFacts::priority(SessionPhase::waitingForInput()), 2);
    EXPECT_EQ(LivenessFacts::priority(SessionPhase::idle()), 3);
    EXPECT_EQ(LivenessFacts::priority(SessionPhase::ended()), 3);
    EXPECT_EQ(sessionTierFromRaw(1), SessionTier::working);
    EXPECT_EQ(sessionTierFromRaw(3), SessionTier::detached);
    // Values just outside 1 to 3 give no tier.
    EXPECT_FALSE(sessionTierFromRaw(0));
    EXPECT_FALSE(sessionTierFromRaw(4));
}

TEST(SessionGroupingTest, OrdersActiveAndCapsInactive) {
    using Item = SessionGrouping::GroupingItem<std::string>;
    std::vector<Item> items;
    auto add = [&](std::string name, int priority, std::chrono::seconds age, SessionTier tier) {
        LivenessFacts f = facts(age);
        f.phasePriority = priority;
        items.push_back({std::move(name), f, tier});
    };
    add("attached-processing", 1, 5000s, SessionTier::attached);
    add("working-idle", 3, 10s, SessionTier::working);
    add("working-approval", 0, 100s, SessionTier::working);
    add("working-processing-recent", 1, 20s, SessionTier::working);
    add("tie-a", 2, 50s, SessionTier::working);
    add("tie-b", 2, 50s, SessionTier::attached);
    for (int i = 0; i < 60; ++i)
        add("d" + std::to_string(i), 3, std::chrono::seconds(4000 + i), SessionTier::detached);

    const auto [active, inactive] = SessionGrouping::group(items);
    // Priority decides first: attached-processing, 5000 s old, precedes tie-a, 50 s old, because 1
    // is below 2. Within priority 1 the more recent entry leads, and the two ties keep the order
    // they were added in.
    EXPECT_EQ(active, (std::vector<std::string>{"working-approval", "working-processing-recent",
                                                "attached-processing", "tie-a", "tie-b", "working-idle"}));
    ASSERT_EQ(inactive.size(), 50u);
    EXPECT_EQ(inactive.front(), "d0");
    EXPECT_EQ(inactive.back(), "d49");
}

TEST(CodexRateLimitsTest, WindowSelection) {
    CodexRateLimits r;
    EXPECT_FALSE(r.hasUsageWindow());
    r.primary = CodexRateLimits::Window{40, 300, std::nullopt};
    r.secondary = CodexRateLimits::Window{10, 10080, std::nullopt};
    EXPECT_TRUE(r.hasUsageWindow());
    EXPECT_EQ(r.longWindow()->usedPercent, 10);
    EXPECT_EQ(r.shortWindow()->usedPercent, 40);
    r.primary->windowMinutes = std::nullopt;  // unknown length counts as short
    EXPECT_EQ(r.shortWindow()->usedPercent, 40);
    // 1441 minutes is just over a day, so both windows are now long; the primary one is returned
    // and no short one is left.
    r.primary->windowMinutes = 1441;
    EXPECT_EQ(r.longWindow()->usedPercent, 40);
    EXPECT_FALSE(r.shortWindow());
    r.secondary->windowMinutes = 1440;
    EXPECT_EQ(r.shortWindow()->usedPercent, 10);
}

}  // namespace
}  // namespace kh
