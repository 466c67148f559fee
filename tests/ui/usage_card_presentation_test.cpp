// The usage card records of the status tab: windows, counts, the API totals looked up under the
// local usage tool's agent id, the waiting flag, and yesterday shortly after midnight.

#include "ui/status/usage_card_presentation.h"

#include <gtest/gtest.h>
#include <QDateTime>

#include "agents/monitors/claude_code_provider.h"
#include "ui/status_fixture.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;
using Kind = LocalAIUsageManager::State::Kind;

// Built from local calendar fields, because the snapshot's days are local days: the same instant
// could belong to another day in another time zone.
Time localTime(int y, int mo, int d, int h, int mi) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
    return Time(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}
Time midnight(int y, int mo, int d) {
    return localTime(y, mo, d, 0, 0);
}

// A provider whose public fields are what its overrides return, so a test changes one field and
// builds the card again. The short name matters most: the card id, the window ids and the agent
// looked up in the snapshot depend on it.
class ApiProvider final : public AgentProvider {
public:
    std::string name = "CC";
    AgentUsageSnapshot snapshot;
    AgentBillingMode billing = AgentBillingMode::api({});
    std::vector<HookSession> active, inactive;
    std::string shortName() const override { return name; }
    std::string displayName() const override { return "Claude Code"; }
    std::string iconAssetName() const override { return "ClaudeCodeIcon"; }
    AgentBillingMode billingMode() const override { return billing; }
    AgentUsageSnapshot usage() const override { return snapshot; }
    std::vector<HookSession> activeSessions() const override { return active; }
    std::vector<HookSession> inactiveSessions() const override { return inactive; }
    std::optional<AgentBillingMode::Badge> identityBadge() const override { return std::nullopt; }
    std::optional<std::string> identityBadgeHelp() const override { return std::nullopt; }
};

// A day with a single agent whose total equals its input tokens, so sums can be checked on one
// number.
LocalAIUsageSnapshot::Day day(Time date, const std::string& agent, std::int64_t input) {
    LocalAIUsageSnapshot::Agent a;
    a.id = agent;
    a.inputTokens = input;
    a.tokens = input;
    return {date, {a}};
}

TEST(UsageCardPresentationTest, WindowsCountsAndIds) {
    ApiProvider p;
    // With a subscription the waiting flag comes from the provider's own usage and no API totals
    // are made; with API billing the flag follows the manager's state, as the next test shows.
    p.billing = AgentBillingMode::subscription("max");
    p.snapshot.weekPercent = 40;
    p.snapshot.awaitingFirstData = true;
    p.active = {test::session("a", Time{}), test::session("b", Time{})};
    p.inactive = {test::session("c", Time{}), test::session("d", Time{}), test::session("e", Time{})};
    // The card takes a pointer to an optional snapshot and the manager's state. The empty optional
    // stands for a manager that has read nothing yet.
    const std::optional<LocalAIUsageSnapshot> none;
    auto card = UsageCardPresentation::providerCardPresentation(p, {&none, Kind::available}, Time{});
    // The card id is the short name in lower case, while the window ids keep its case: "CC" gives
    // "cc" and "CC-long".
    EXPECT_EQ(card.id, "cc");
    // Only the week's percentage is set, so there is one window. A missing percentage leaves its
    // window out instead of showing it as zero.
    ASSERT_EQ(card.windows.size(), 1u);
    EXPECT_EQ(card.windows[0].id, "CC-long");
    EXPECT_EQ(card.activeSessionCount, 2);
    // The total covers active and inactive sessions: 2 + 3 = 5.
    EXPECT_EQ(card.totalSessionCount, 5);
    EXPECT_FALSE(card.apiUsage);
    EXPECT_TRUE(card.awaitingFirstData) << "subscription: the usage's own flag";
    EXPECT_FALSE(card.usesSystemIcon);

    // The reverse case: today's percentage alone gives just the short window, and with neither
    // value the list is empty.
    p.snapshot.todayPercent = 12.5;
    p.snapshot.weekPercent.reset();
    card = UsageCardPresentation::providerCardPresentation(p, {&none, Kind::available}, Time{});
    ASSERT_EQ(card.windows.size(), 1u);
    EXPECT_EQ(card.windows[0].id, "CC-short");
    p.snapshot.todayPercent.reset();
    EXPECT_TRUE(
        UsageCardPresentation::providerCardPresentation(p, {&none, Kind::available}, Time{}).windows.empty());

    MockCodexProvider mock;
    EXPECT_TRUE(
        UsageCardPresentation::providerCardPresentation(mock, {&none, Kind::idle}, Time{}).usesSystemIcon);
}

TEST(UsageCardPresentationTest, ApiTotalsAndTheWaitingFlag) {
    ApiProvider p;
    std::optional<LocalAIUsageSnapshot> none;
    // Without a snapshot the card waits only while a read may still bring one, that is in idle and
    // loading. Failed, empty and available are finished states, so waiting would never end there.
    const struct {
        Kind state;
        bool waiting;
    } states[] = {{Kind::idle, true},
                  {Kind::loading, true},
                  {Kind::failed, false},
                  {Kind::empty, false},
                  {Kind::available, false}};
    for (const auto& c : states) {
        const auto card = UsageCardPresentation::providerCardPresentation(p, {&none, c.state}, Time{});
        EXPECT_FALSE(card.apiUsage);
        EXPECT_EQ(card.awaitingFirstData, c.waiting) << int(c.state);
    }

    // Shortly after midnight: today is the new day alone, yesterday the whole previous day.
    LocalAIUsageSnapshot snapshot;
    // The codex entry on the 10th must not leak into Claude's sums: yesterday is 20 and not 27,
    // and thirty days are 100 + 20 + 3 = 123 and not 130.
    snapshot.days = {day(midnight(2026, 3, 9), "claude", 100), day(midnight(2026, 3, 10), "claude", 20),
                     day(midnight(2026, 3, 10), "codex", 7), day(midnight(2026, 3, 11), "claude", 3)};
    // Five minutes into the 11th. Days are cut at local midnight, so today holds just the 3 tokens
    // of the new day, and the 20 of the 10th count in full as yesterday.
    snapshot.capturedAt = localTime(2026, 3, 11, 0, 5);
    std::optional<LocalAIUsageSnapshot> some = snapshot;
    // The state is loading, yet a snapshot is there: its totals are shown during the new read and
    // the card does not wait.
    const auto card =
        UsageCardPresentation::providerCardPresentation(p, {&some, Kind::loading}, snapshot.capturedAt);
    ASSERT_TRUE(card.apiUsage);
    EXPECT_EQ(card.apiUsage->today.inputTokens, 3) << "looked up under \"claude\"";
    EXPECT_EQ(card.apiUsage->yesterday.inputTokens, 20);
    EXPECT_EQ(card.apiUsage->thirtyDays.inputTokens, 123);
    EXPECT_EQ(card.apiUsage->updatedAt, snapshot.capturedAt);
    EXPECT_FALSE(card.awaitingFirstData);

    // The card still gets its API totals. They are compared with what the snapshot itself returns
    // for "gemini", so the test does not fix how an absent agent is represented.
    p.name = "Gemini";  // an agent the snapshot has no entry for
    const auto other =
        UsageCardPresentation::providerCardPresentation(p, {&some, Kind::available}, snapshot.capturedAt);
    ASSERT_TRUE(other.apiUsage);
    EXPECT_EQ(other.apiUsage->thirtyDays, snapshot.totals("gemini", snapshot.capturedAt, 30));
}

}  // namespace
}  // namespace kh
