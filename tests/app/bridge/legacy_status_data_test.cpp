// The legacy status frame data: the primary session, the exclusive form, the session list and the
// usage figures with their limits.

#include "app/bridge/legacy_status_data.h"

#include "bridge_test_sessions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kh {
namespace {

using test::numbered;
using test::session;

// Builds the inputs that the tests here hand to legacyStatusData, whose returned frame data is
// then compared field by field. Sessions from both lists go into the store by id, but only the
// first list counts as active, and its front element becomes the current session. A test then
// overrides single inputs, such as the approval wait or the exclusive id, before the call, so each
// expectation can be traced to one change.
LegacyStatusInputs storeOf(const std::vector<HookSession>& active,
                           const std::vector<HookSession>& others = {}) {
    LegacyStatusInputs in;
    for (const auto* list : {&active, &others})
        for (const auto& s : *list)
            in.sessions[s.id] = s;
    in.activeSessions = active;
    if (!active.empty()) in.activeSession = active.front();
    // The colour is the last digit of the id, so "s3" gives 3 and a listed entry's colour shows
    // which session it came from. This needs a non-empty id that ends in a digit.
    in.colorIndex = [](const std::string& id, std::optional<std::int64_t>) -> std::uint8_t {
        return static_cast<std::uint8_t>(id.back() - '0');
    };
    return in;
}

// Keeps the list order, so comparing the result checks the positions as well as which sessions are
// listed.
std::vector<std::string> names(const ClaudeStatus& s) {
    std::vector<std::string> out;
    for (const auto& e : s.sessions)
        out.push_back(e.name);
    return out;
}

TEST(LegacyStatusDataTest, NoSessionStillCarriesUsage) {
    LegacyStatusInputs in = storeOf({});
    ClaudeUsageStats stats;
    stats.sessionUsedPercent = 42.9;
    in.stats = stats;
    const ClaudeStatus s = legacyStatusData(in);
    // 255 stands for "none" here and in exclusiveIndex; the phase codes of real sessions run from
    // 0 to 5.
    EXPECT_EQ(s.phase, 255);
    EXPECT_EQ(s.sessionCount, 0);
    EXPECT_EQ(s.projectName, "");
    EXPECT_EQ(s.toolName, "");
    EXPECT_TRUE(s.sessions.empty());
    EXPECT_EQ(s.exclusiveIndex, 255);
    EXPECT_EQ(s.usagePercent, 42);
}

TEST(LegacyStatusDataTest, FreeModeListsFiveAndPrefersTheApprovalWait) {
    auto active = numbered("s", 7);
    active[3].phase = SessionPhase::waitingForApproval({});
    active[3].lastTool = "Bash";
    LegacyStatusInputs in = storeOf(active);
    in.pendingApproval = active[3];
    const ClaudeStatus s = legacyStatusData(in);
    EXPECT_EQ(names(s), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4"}));
    EXPECT_EQ(s.sessions[3].phase, 3);
    EXPECT_EQ(s.sessions[3].colorIndex, 3);
    // The count covers all seven active sessions, although the list stops at five.
    EXPECT_EQ(s.sessionCount, 7);
    EXPECT_EQ(s.phase, 3);
    EXPECT_EQ(s.projectName, "s3");
    EXPECT_EQ(s.toolName, "Bash");
    EXPECT_EQ(s.colorIndex, 3);
    EXPECT_EQ(s.exclusiveIndex, 255);

    // Without an approval wait the store's current session is the primary one.
    in.pendingApproval.reset();
    // active[1] is not the front of the list, so "s1" can only come from activeSession and not
    // from the list order.
    in.activeSession = active[1];
    EXPECT_EQ(legacyStatusData(in).projectName, "s1");
    EXPECT_EQ(legacyStatusData(in).toolName, "");
}

TEST(LegacyStatusDataTest, ExclusiveForm) {
    const auto active = numbered("s", 8);
    // "s6" lies outside the first five, so selecting it moves it to the front and pushes "s4" out,
    // while the others keep their order.
    struct Case {
        std::string selected;
        bool ended;
        std::vector<std::string> listed;
        int exclusive;
        std::string primary;
    } cases[] = {
        {"s6", false, {"s6", "s0", "s1", "s2", "s3"}, 0, "s6"},
        {"s6", true, {"s0", "s1", "s2", "s3", "s4"}, 255, "s0"},            // ended: the free form
        {"codex-cli:9", false, {"s0", "s1", "s2", "s3", "s4"}, 255, "s0"},  // not in the hook store
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected + (c.ended ? " ended" : ""));
        LegacyStatusInputs in = storeOf(active);
        // Only the store's entry ends; activeSessions stays as storeOf filled it, which is why the
        // count is still 8.
        if (c.ended) in.sessions[c.selected].phase = SessionPhase::ended();
        in.exclusiveSessionId = c.selected;
        const ClaudeStatus s = legacyStatusData(in);
        EXPECT_EQ(names(s), c.listed);
        EXPECT_EQ(s.exclusiveIndex, c.exclusive);
        EXPECT_EQ(s.projectName, c.primary);
        EXPECT_EQ(s.sessionCount, 8);
    }
}

TEST(LegacyStatusDataTest, UsageFiguresAreCutAndLimited) {
    // Fractions are dropped, not rounded (42.9 gives 42), and the result stays within 0 to 100;
    // NaN counts as 0 and infinity as 100.
    struct Case {
        double percent;
        int expected;
    } percents[] = {{123.7, 100},
                    {42.9, 42},
                    {100.0, 100},
                    {0.4, 0},
                    {-3, 0},
                    {std::nan(""), 0},
                    {std::numeric_limits<double>::infinity(), 100}};
    for (const auto& c : percents)
        EXPECT_EQ(legacyPercent(c.percent), c.expected) << c.percent;

    LegacyStatusInputs in = storeOf({});
    ClaudeUsageStats stats;
    stats.contextUsedPercent = 55.5;
    // Tokens are reported in whole thousands: 1,234,567 becomes 1234, and 70,000,000 becomes
    // 70,000, which is then held at 65535. Line counts are not scaled, only limited to 0 to 65535.
    stats.inputTokens = 1'234'567;
    stats.outputTokens = 70'000'000;
    stats.linesAdded = 70'000;
    stats.linesRemoved = -5;
    in.stats = stats;
    const ClaudeStatus s = legacyStatusData(in);
    EXPECT_EQ(s.contextPercent, 55);
    EXPECT_EQ(s.tokenIn, 1234);
    EXPECT_EQ(s.tokenOut, 65535);
    EXPECT_EQ(s.linesAdded, 65535);
    EXPECT_EQ(s.linesRemoved, 0);
}

// The codes are written as literal numbers so that renumbering a phase fails here.
TEST(LegacyStatusDataTest, PhaseCodes) {
    EXPECT_EQ(legacyPhaseCode(SessionPhase::idle()), 0);
    EXPECT_EQ(legacyPhaseCode(SessionPhase::processing()), 1);
    EXPECT_EQ(legacyPhaseCode(SessionPhase::waitingForInput()), 2);
    EXPECT_EQ(legacyPhaseCode(SessionPhase::waitingForApproval({})), 3);
    EXPECT_EQ(legacyPhaseCode(SessionPhase::compacting()), 4);
    EXPECT_EQ(legacyPhaseCode(SessionPhase::ended()), 5);
}

}  // namespace
}  // namespace kh
