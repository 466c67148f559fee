// The local usage card over the real local usage manager and its built-in reader, on fixture
// Claude Code and Codex logs in a temporary HOME: the today, yesterday and 30-day rows equal the
// sums of the pinned report tools' daily JSON (tools/ccusage, when installed) and of the reader's
// own days; an unpriced model shows "价格不可用"; a second show within 60 s reads nothing, the
// button does.

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cstdlib>

#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/usage/usage_fixture.h"
#include "ui/usage/usage_format.h"
#include "ui/usage/usage_overview_model.h"
#include "usage/ccusage_reference.h"
#include "usage/usage_corpus.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::localTime;

// "cost · tokens tokens" as the card writes a spend row.
std::string spend(std::optional<double> cost, std::int64_t tokens) {
    return (cost ? AIProviderQuotaCard::currency(*cost) : std::string("价格不可用")) + " · " +
           AIProviderQuotaCard::compact(tokens) + " tokens";
}

// Tokens and cost of the snapshot's days from `first` to `last` (local days), as the card sums them.
std::pair<std::int64_t, std::optional<double>> sum(const LocalAIUsageSnapshot& s, WallTime first,
                                                   WallTime last) {
    std::int64_t tokens = 0;
    std::optional<double> cost = 0.0;
    for (const auto& day : s.days) {
        if (day.date < first || day.date > last) continue;
        for (const auto& agent : day.agents)
            tokens += agent.tokens;
        const auto c = day.estimatedCost();
        cost = cost && c ? std::optional<double>(*cost + *c) : std::nullopt;
    }
    return {tokens, cost};
}

TEST(LocalUsageLogsTest, CardFiguresEqualTheDailyReports) {
    test::ChineseInterface chinese;
    test::TempHome home;
    const char* configured = std::getenv("CLAUDE_CONFIG_DIR");
    const std::optional<std::string> saved =
        configured ? std::optional<std::string>(configured) : std::nullopt;
    ::unsetenv("CLAUDE_CONFIG_DIR");
    ::unsetenv("CODEX_HOME");
    test::UsageCorpus::write(
        home.file(".claude/projects/-tmp-p/s1.jsonl"),
        R"({"type":"assistant","timestamp":"2026-12-01T12:00:00.000Z","requestId":"r0","message":{"id":"m0","model":"claude-opus-4-20250514","usage":{"input_tokens":5000,"output_tokens":700}}}
{"type":"assistant","timestamp":"2026-12-15T12:00:00.000Z","requestId":"r1","message":{"id":"m1","model":"claude-sonnet-4-20250514","usage":{"input_tokens":100000,"output_tokens":5000,"cache_creation_input_tokens":1000,"cache_read_input_tokens":20000}}}
{"type":"assistant","timestamp":"2026-12-15T12:30:00.000Z","requestId":"r2","message":{"id":"m2","model":"my-unknown-model","usage":{"input_tokens":70,"output_tokens":30}}}
)");
    test::UsageCorpus::write(
        home.file(".codex/sessions/2026/12/14/rollout-2026-12-14T12-00-00-abc.jsonl"),
        R"({"timestamp":"2026-12-14T12:00:00.000Z","type":"session_meta","payload":{"id":"abc","cwd":"/tmp/p"}}
{"timestamp":"2026-12-14T12:00:01.000Z","type":"turn_context","payload":{"model":"gpt-5"}}
{"timestamp":"2026-12-14T12:00:02.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":12000,"cached_input_tokens":2000,"output_tokens":3000,"reasoning_output_tokens":0,"total_tokens":15000},"last_token_usage":{"input_tokens":12000,"cached_input_tokens":2000,"output_tokens":3000,"reasoning_output_tokens":0,"total_tokens":15000}}}}
)");
    FakeClock clock(localTime(2026, 12, 15, 18));
    LocalAIUsageManager manager(clock, home.path() / "cache" / "local-ai-usage-v2.json");
    UsageOverviewModel section([] { return std::vector<AIProviderCardPresentation>{}; }, &manager, clock);
    section.shown();
    ASSERT_TRUE(test::waitUntil([&] { return !manager.isRefreshing(); }, 60s));
    ASSERT_TRUE(manager.snapshot()) << "state " << int(manager.state().kind) << " "
                                    << manager.state().message;
    const LocalAIUsageSnapshot ours = *manager.snapshot();
    const WallTime capturedAt = ours.capturedAt;

    const LocalUsageCardModel& card = *section.localCard();
    QStringList rows;
    for (const QVariant& row : card.spendRows())
        rows << row.toMap()["valueText"].toString();
    ASSERT_EQ(rows.size(), 3);
    const WallTime today = localTime(2026, 12, 15), yesterday = localTime(2026, 12, 14);
    const auto expectRows = [&](const LocalAIUsageSnapshot& s, const char* whose) {
        const auto [t1, c1] = sum(s, today, today);
        const auto [y1, yc] = sum(s, yesterday, yesterday);
        const auto [m1, mc] = sum(s, localTime(2026, 11, 16), today);
        EXPECT_EQ(rows[0].toStdString(), spend(c1, t1)) << whose;
        EXPECT_EQ(rows[1].toStdString(), spend(yc, y1)) << whose;
        EXPECT_EQ(rows[2].toStdString(), spend(mc, m1)) << whose;
    };
    expectRows(ours, "the reader's days");
    EXPECT_EQ(rows[0].toStdString(), spend(std::nullopt, 126100));  // the unknown model of today
    EXPECT_EQ(card.headerText(), "价格不可用");
    EXPECT_EQ(card.unpricedText(), "以下模型价格不可用：my-unknown-model");

    // A second show within a minute reads nothing; the button does.
    clock.advance(20s);
    section.hidden();
    section.shown();
    EXPECT_FALSE(manager.isRefreshing());
    EXPECT_EQ(manager.snapshot()->capturedAt, capturedAt);
    section.refreshNow();
    ASSERT_TRUE(test::waitUntil([&] { return !manager.isRefreshing(); }, 60s));
    EXPECT_EQ(manager.snapshot()->capturedAt, clock.now());

    if (saved) ::setenv("CLAUDE_CONFIG_DIR", saved->c_str(), 1);
    if (!test::ccusageInstalled())
        GTEST_SKIP() << "node or the pinned ccusage is not installed (scripts/setup)";
    const std::string zone = QTimeZone::systemTimeZoneId().toStdString();
    const std::string since = LocalAIUsageService::sinceDate(30, capturedAt);
    const auto theirs =
        LocalAIUsageService::parse({{"claude", test::ccusageDaily("claude", home.path(), zone, since)},
                                    {"codex", test::ccusageDaily("codex", home.path(), zone, since)}},
                                   capturedAt);
    ASSERT_TRUE(theirs.snapshot);
    expectRows(*theirs.snapshot, "the tools' daily reports");
}

}  // namespace
}  // namespace kh
