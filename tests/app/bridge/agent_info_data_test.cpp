// The agent-information rows: reset encodings, percentages, counts, billing, and the daily token
// accumulator fed from the sessions' cumulative counts.

#include "app/bridge/agent_info_data.h"

#include "bridge_test_sessions.h"
#include "support/temp_home.h"
#include "usage/daily_token_accumulator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::kT0;
using test::numbered;
using test::session;

// Replaces any snapshot the session had with a fresh one. A nullopt count stays absent instead of
// becoming zero, so tests can tell the two apart.
HookSession withTokens(HookSession s, std::optional<std::int64_t> in, std::optional<std::int64_t> out,
                       std::optional<std::int64_t> create, std::optional<std::int64_t> read) {
    s.transcriptSnapshot = TranscriptSnapshot{};
    s.transcriptSnapshot->totalInputTokens = in;
    s.transcriptSnapshot->totalOutputTokens = out;
    s.transcriptSnapshot->totalCacheCreationTokens = create;
    s.transcriptSnapshot->totalCacheReadTokens = read;
    return s;
}

// Member order matters: the accumulator takes its path from dir and is given clock, so both must
// be built before it and destroyed after it.
struct Fixture {
    test::TempDir dir;
    FakeClock clock{kT0};
    DailyTokenAccumulator tokens{dir.path() / "tokens.json", clock};
};

// Claude hours round up: 2 h 10 min gives 3, exactly 2 h stays 2 and one second gives 1. A past
// reset gives 0. 400 h is capped at 255, the same byte that a missing reset time gives.
TEST(AgentInfoDataTest, ResetEncodings) {
    EXPECT_EQ(claudeResetHours(kT0 + 2h + 10min, kT0), 3);
    EXPECT_EQ(claudeResetHours(kT0 + 2h, kT0), 2);
    EXPECT_EQ(claudeResetHours(kT0 + 1s, kT0), 1);
    EXPECT_EQ(claudeResetHours(kT0 - 5min, kT0), 0);
    EXPECT_EQ(claudeResetHours(kT0 + 400h, kT0), 255);
    EXPECT_EQ(claudeResetHours(std::nullopt, kT0), 255);
    EXPECT_EQ(codexResetHours(kT0 + 150h, kT0), 150);
    EXPECT_EQ(codexResetHours(kT0 + 200h, kT0), 200);
    // 150 and 200 pass as plain hours, but 230 gives 210, so a byte above 200 must not be read as
    // an hour count.
    EXPECT_EQ(codexResetHours(kT0 + 230h, kT0), 210);
    EXPECT_EQ(codexResetHours(kT0 + 1500h, kT0), 255);
    EXPECT_EQ(codexResetHours(kT0 - 1h, kT0), 0);
    EXPECT_EQ(codexResetHours(std::nullopt, kT0), 255);
}

// Recording tokens does not depend on a row being sent: both calls return no rows, yet the
// accumulator has seen both readings.
TEST(AgentInfoDataTest, UnknownBillingAndNoCodexSendNoRowsButRecordTokens) {
    Fixture f;
    AgentInfoInputs in;
    in.hookActive = {withTokens(session("a"), 100, 50, std::nullopt, std::nullopt)};
    in.claude = ClaudeUsageFacts{std::nullopt, AgentBillingMode::Kind::unknown};
    EXPECT_TRUE(agentInfoRows(in, kT0, f.tokens).empty());
    in.hookActive = {withTokens(session("a"), 300, 50, 7, std::nullopt)};
    EXPECT_TRUE(agentInfoRows(in, kT0, f.tokens).empty());
    // The first reading, 100 + 50 = 150, is only the base. The second is 300 + 50 + 7 = 357, so
    // today grows by 357 - 150 = 207.
    EXPECT_EQ(f.tokens.todayTokens("claude"), 207);
}

TEST(AgentInfoDataTest, ClaudeRow) {
    Fixture f;
    AgentInfoInputs in;
    in.hookActive = numbered("a", 300);
    in.hookInactive = numbered("i", 2);
    in.claude = ClaudeUsageFacts{std::nullopt, AgentBillingMode::Kind::subscription};
    auto rows = agentInfoRows(in, kT0, f.tokens);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].agentId, 0);
    // Without stats the Claude percentages are 0 while the reset is 255. The Codex row differs:
    // its missing percentages are 255.
    EXPECT_EQ(rows[0].usage5hPct, 0);
    EXPECT_EQ(rows[0].usage7dPct, 0);
    EXPECT_EQ(rows[0].resetInHours, 255);
    EXPECT_EQ(rows[0].activeCount, 255);
    EXPECT_EQ(rows[0].totalCount, 255);
    EXPECT_EQ(rows[0].billingMode, 0);
    // The cap at 255 belongs to the row bytes only; agentCounts keeps the full 300 active and 300
    // + 2 = 302 total.
    EXPECT_EQ(agentCounts(in), (AgentCounts{300, 302, 0}));

    ClaudeUsageStats stats;
    // Percentages drop their fraction, so 87.9 gives 87 and not 88, and 312 is capped at 255.
    stats.sessionUsedPercent = 87.9;
    stats.weekUsedPercent = 312;
    stats.sessionResetsAt = kT0 + 2h + 10min;
    in.claude = ClaudeUsageFacts{stats, AgentBillingMode::Kind::api};
    in.hookActive = numbered("a", 2);
    rows = agentInfoRows(in, kT0, f.tokens);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].usage5hPct, 87);
    EXPECT_EQ(rows[0].usage7dPct, 255);
    EXPECT_EQ(rows[0].resetInHours, 3);
    EXPECT_EQ(rows[0].activeCount, 2);
    // The two inactive sessions set at the top are still in the inputs, hence 2 + 2.
    EXPECT_EQ(rows[0].totalCount, 4);
    EXPECT_EQ(rows[0].billingMode, 1);
    // NaN compares false with everything, so a plain range clamp can let it through, and
    // converting it to an integer is undefined behaviour. It has to end up as 0 like a negative
    // value.
    for (double bad : {-1.0, std::nan("")})
        EXPECT_EQ(percentByte(bad), 0);
}

TEST(AgentInfoDataTest, CodexRow) {
    Fixture f;
    AgentInfoInputs in;
    CodexAgentFacts codex;
    codex.installed = true;
    // This first reading of 10 + 10 = 20 becomes the base for the growth checked further down.
    codex.active = {withTokens(session("codex-cli:1"), 10, 10, std::nullopt, std::nullopt)};
    codex.inactive = numbered("codex-old", 2);
    in.codex = codex;
    auto rows = agentInfoRows(in, kT0, f.tokens);
    ASSERT_EQ(rows.size(), 1u);  // no usage manager: no Claude Code row
    EXPECT_EQ(rows[0].agentId, 1);
    EXPECT_EQ(rows[0].usage5hPct, 255);
    EXPECT_EQ(rows[0].usage7dPct, 255);
    EXPECT_EQ(rows[0].resetInHours, 255);
    EXPECT_EQ(rows[0].activeCount, 1);
    EXPECT_EQ(rows[0].totalCount, 3);
    EXPECT_EQ(rows[0].billingMode, 0);

    // Growth of a session's cumulative count adds to today; the first reading only sets its base.
    codex.active = {withTokens(session("codex-cli:1"), 10, 40, 5, 1)};
    // Only the long window is filled in; it supplies both the 7-day percentage and the reset byte,
    // 230 h giving 210 as in ResetEncodings.
    codex.longWindow = CodexRateLimits::Window{87.9, 10080, kT0 + 230h};
    codex.apiBilling = true;
    in.codex = codex;
    in.claude = ClaudeUsageFacts{std::nullopt, AgentBillingMode::Kind::subscription};
    rows = agentInfoRows(in, kT0, f.tokens);
    ASSERT_EQ(rows.size(), 2u);
    // The Claude row comes first when both are present, so the Codex row moves from index 0 to 1.
    // Find a row by agentId, not by position.
    EXPECT_EQ(rows[0].agentId, 0);
    EXPECT_EQ(rows[1].usage7dPct, 87);
    EXPECT_EQ(rows[1].resetInHours, 210);
    EXPECT_EQ(rows[1].billingMode, 1);
    // The new total is 10 + 40 + 5 + 1 = 56, less the base of 20.
    EXPECT_EQ(rows[1].dailyTokens, 36u);

    // Not installed: no Codex row, and its tokens are not recorded.
    codex.installed = false;
    // Had this reading of 1046 been recorded, today would have grown by 990; it stays at 36.
    codex.active = {withTokens(session("codex-cli:1"), 1000, 40, 5, 1)};
    in.codex = codex;
    rows = agentInfoRows(in, kT0, f.tokens);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(f.tokens.todayTokens("codex"), 36);
}

// An absent count adds nothing, so 1 and 3 with two gaps give 4, and a session without a snapshot
// gives 0.
TEST(AgentInfoDataTest, CumulativeTokensSumThePresentTotals) {
    EXPECT_EQ(cumulativeTokens(session("a")), 0);
    EXPECT_EQ(cumulativeTokens(withTokens(session("a"), 1, std::nullopt, 3, std::nullopt)), 4);
    EXPECT_EQ(cumulativeTokens(withTokens(session("a"), 1, 2, 3, 4)), 10);
    // Adding 2 to the largest int64 would be signed overflow, which is undefined, so the sum has
    // to stop at the maximum.
    EXPECT_EQ(cumulativeTokens(withTokens(session("a"), std::numeric_limits<std::int64_t>::max(), 2, 3, 4)),
              std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace kh
