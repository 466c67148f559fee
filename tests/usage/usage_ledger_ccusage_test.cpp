// The in-process daily report against the pinned report tools on the same generated history, in
// several time zones: per day and per model, token for token; costs where both price alike.

#include "usage/usage_ledger.h"

#include "support/run_task.h"
#include "support/temp_home.h"
#include "usage/ccusage_reference.h"
#include "usage/local_ai_usage_service.h"
#include "usage/usage_corpus.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

namespace kh {
namespace {

namespace fs = std::filesystem;

// The tolerance grows with the larger value but is at least 1e-9, so costs under 1 are compared
// absolutely: 2000 allows a difference of 2e-6, while 0.25 allows 1e-9. Sums added up in a
// different order still match.
bool near(double a, double b) {
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// Gives UTC midnight two days before `since`, in milliseconds: 20261208 becomes 2026-12-06T00:00Z.
// The spare days cover zones ahead of UTC. At +13:45, 8 December starts at 10:15 UTC on the 7th,
// so a cut at UTC midnight of the 8th would lose records of that local day.
std::int64_t keepFrom(const std::string& since) {
    const QDate first = QDate::fromString(QString::fromStdString(since), QStringLiteral("yyyyMMdd"));
    return QDateTime(first.addDays(-2), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
}

UsageLedger::Roots rootsOf(const fs::path& home) {
    return {{home / ".claude/projects"}, {home / ".codex/sessions"}};
}

// Compares the rows of one agent; `withCost` when both sides price every model alike.
void expectSameRows(const std::vector<UsageDayRow>& ours, const std::vector<UsageDayRow>& theirs,
                    const std::string& what) {
    // The loop indexes both lists by the same position, so the sizes must agree first. A failed
    // ASSERT leaves only this helper; the calling test goes on with its next comparison.
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const UsageDayRow& a = ours[i];
        const UsageDayRow& b = theirs[i];
        const std::string where = what + " " + b.date;
        EXPECT_EQ(a.date, b.date) << where;
        EXPECT_EQ(a.totalTokens, b.totalTokens) << where;
        // A row may carry its cost in either field. totalCost wins, and a row with neither counts
        // as 0, so a missing cost equals a zero one.
        const double costA = a.totalCost ? *a.totalCost : a.costUSD.value_or(0);
        const double costB = b.totalCost ? *b.totalCost : b.costUSD.value_or(0);
        EXPECT_TRUE(near(costA, costB)) << where << ": " << costA << " vs " << costB;
        // Checked only when the tool's row has a breakdown; one that only our row has is not
        // reported. Keying by model name makes the order of the entries irrelevant.
        if (b.modelBreakdowns) {
            ASSERT_TRUE(a.modelBreakdowns) << where;
            std::map<std::string, UsageModelBreakdown> ma, mb;
            for (const auto& m : *a.modelBreakdowns)
                ma[m.modelName] = m;
            for (const auto& m : *b.modelBreakdowns)
                mb[m.modelName] = m;
            ASSERT_EQ(ma.size(), mb.size()) << where;
            for (const auto& [name, m] : mb) {
                // Has to come before ma[name], which would insert an empty entry for a missing
                // name. With equal sizes, finding each of their names in ours proves that both
                // sides name the same models.
                ASSERT_TRUE(ma.count(name)) << where << " " << name;
                EXPECT_EQ(ma[name].counts, m.counts) << where << " " << name;
                EXPECT_TRUE(near(ma[name].cost, m.cost))
                    << where << " " << name << ": " << ma[name].cost << " vs " << m.cost;
            }
        }
        // Compared as sets, so neither order nor repeated names matter.
        if (b.modelsUsed) {
            ASSERT_TRUE(a.modelsUsed) << where;
            EXPECT_EQ(std::set<std::string>(a.modelsUsed->begin(), a.modelsUsed->end()),
                      std::set<std::string>(b.modelsUsed->begin(), b.modelsUsed->end()))
                << where;
        }
        // Unlike the two fields above, this one must be present on both sides or on neither.
        EXPECT_EQ(a.models.has_value(), b.models.has_value()) << where;
        if (a.models && b.models) {
            EXPECT_EQ(*a.models, *b.models) << where;
        }
    }
}

// Days and agents are matched by position, so their order counts as part of the result. The
// capture time is not compared.
void expectSameSnapshot(const LocalAIUsageSnapshot& ours, const LocalAIUsageSnapshot& theirs,
                        const std::string& what) {
    ASSERT_EQ(ours.days.size(), theirs.days.size()) << what;
    for (std::size_t d = 0; d < ours.days.size(); ++d) {
        EXPECT_EQ(ours.days[d].date, theirs.days[d].date) << what;
        ASSERT_EQ(ours.days[d].agents.size(), theirs.days[d].agents.size()) << what;
        for (std::size_t i = 0; i < ours.days[d].agents.size(); ++i) {
            // Copies, because the costs are cleared below. Once both are 0, a single exact
            // comparison covers the remaining fields, and the cost keeps its tolerance.
            auto a = ours.days[d].agents[i];
            auto b = theirs.days[d].agents[i];
            EXPECT_TRUE(near(a.estimatedCost, b.estimatedCost)) << what << " day " << d << " " << a.id;
            a.estimatedCost = b.estimatedCost = 0;
            EXPECT_EQ(a, b) << what << " day " << d << " " << a.id;
        }
    }
}

TEST(UsageLedgerCcusageTest, GeneratedHistoryMatchesTheToolsInSeveralTimeZones) {
    if (!test::ccusageInstalled())
        GTEST_SKIP() << "node or the pinned ccusage is not installed (scripts/setup)";
    test::TempDir dir;
    const test::UsageCorpus corpus{dir.path()};
    // The session counts decide which variants occur. With ten Codex sessions, 1, 4 and 7 have
    // cumulative figures only, 4 and 9 have no turn context, and 3 and 7 end in a torn line. Fewer
    // than five would leave out the case without a turn context.
    corpus.writeClaude(12, 7);
    corpus.writeCodex(10, 11);
    const std::string since = "20261208";
    UsageLedger ledger;
    const auto stats = ledger.refresh(rootsOf(dir.path()), keepFrom(since));
    // Shows that the broken lines of the corpus were really met, so the matches below include
    // skipping them.
    EXPECT_GT(stats.malformedLines, 0u);
    const PricingCatalog catalog = PricingCatalog::bundledDefaults();
    for (const std::string zone : {"UTC", "Asia/Kolkata", "America/Los_Angeles", "Pacific/Chatham"}) {
        // The history is read once, above; zone, first day and prices are given only here. One
        // refreshed ledger therefore has to serve all four zones, each with its own day edges.
        const auto ours = ledger.report(zone, std::stoi(since), catalog);
        const std::string claudeJson = test::ccusageDaily("claude", dir.path(), zone, since);
        const std::string codexJson = test::ccusageDaily("codex", dir.path(), zone, since);
        const auto claude = LocalAIUsageService::parseReport(claudeJson);
        const auto codex = LocalAIUsageService::parseReport(codexJson);
        ASSERT_TRUE(claude) << claudeJson;
        ASSERT_TRUE(codex) << codexJson;
        // Two empty reports would compare as equal, so each tool must have found something.
        ASSERT_FALSE(claude->empty());
        ASSERT_FALSE(codex->empty());
        expectSameRows(ours.claude, *claude, "claude " + zone);
        expectSameRows(ours.codex, *codex, "codex " + zone);
        const auto theirs = LocalAIUsageService::parse({{"claude", claudeJson}, {"codex", codexJson}}, {});
        ASSERT_TRUE(theirs.snapshot);
        // The rows matched above; this checks the next step too, with our rows and the tools' JSON
        // each turned into a snapshot by its own entry point.
        expectSameSnapshot(
            LocalAIUsageService::snapshotFromRows({{"claude", ours.claude}, {"codex", ours.codex}}, {}),
            *theirs.snapshot, zone);
    }
}

// The fixture the service was first checked on: the same figures as the tools gave.
TEST(UsageLedgerCcusageTest, FixtureFiguresThroughTheService) {
    test::TempHome home;
    // The value is copied into a string before the variable is unset, since the pointer from
    // getenv need not stay valid after that.
    const char* configured = std::getenv("CLAUDE_CONFIG_DIR");
    const std::optional<std::string> saved =
        configured ? std::optional<std::string>(configured) : std::nullopt;
    ::unsetenv("CLAUDE_CONFIG_DIR");
    // On 10 December the records add up to 100+50+10+20 = 180 and 1000+500 = 1500 tokens, the 1680
    // expected below.
    test::UsageCorpus::write(
        home.file(".claude/projects/-tmp-p/s1.jsonl"),
        R"({"type":"assistant","timestamp":"2026-12-10T12:00:00.000Z","requestId":"r1","message":{"id":"m1","model":"claude-sonnet-4-20250514","usage":{"input_tokens":100,"output_tokens":50,"cache_creation_input_tokens":10,"cache_read_input_tokens":20}}}
{"type":"assistant","timestamp":"2026-12-10T12:30:00.000Z","requestId":"r2","message":{"id":"m2","model":"claude-opus-4-20250514","usage":{"input_tokens":1000,"output_tokens":500,"cache_creation_input_tokens":0,"cache_read_input_tokens":0}}}
{"type":"assistant","timestamp":"2026-12-11T12:00:00.000Z","requestId":"r3","message":{"id":"m3","model":"my-unknown-model","usage":{"input_tokens":7,"output_tokens":3}}}
{"type":"assistant","timestamp":"2026-11-01T12:00:00.000Z","requestId":"r0","message":{"id":"m0","model":"claude-opus-4-20250514","usage":{"input_tokens":5,"output_tokens":5}}}
)");
    // The 1200 input tokens include the 200 cached ones, so the total is 1200+300 = 1500.
    test::UsageCorpus::write(
        home.file(".codex/sessions/2026/12/11/rollout-2026-12-11T12-00-00-abc.jsonl"),
        R"({"timestamp":"2026-12-11T12:00:00.000Z","type":"session_meta","payload":{"id":"abc","cwd":"/tmp/p"}}
{"timestamp":"2026-12-11T12:00:01.000Z","type":"turn_context","payload":{"model":"gpt-5"}}
{"timestamp":"2026-12-11T12:00:02.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1200,"cached_input_tokens":200,"output_tokens":300,"reasoning_output_tokens":0,"total_tokens":1500},"last_token_usage":{"input_tokens":1200,"cached_input_tokens":200,"output_tokens":300,"reasoning_output_tokens":0,"total_tokens":1500}}}}
)");
    // A fixed time keeps the 30-day window from moving with the day the test is run.
    const auto now = LocalAIUsageService::Time(std::chrono::milliseconds(
        QDateTime::fromString("2026-12-15T12:00:00Z", Qt::ISODate).toMSecsSinceEpoch()));
    LocalAIUsageService::Options options;
    options.timeZoneId = "UTC";
    LocalAIUsageService service(options);
    const auto result = test::runTask(service.fetch(30, now));
    ASSERT_TRUE(result.snapshot);
    const auto& s = *result.snapshot;
    EXPECT_EQ(s.capturedAt, now);
    ASSERT_EQ(s.days.size(), 2u);  // November is before the first day asked for
    const auto& c10 = s.days[0].agents.at(0);
    EXPECT_EQ(c10.id, "claude");
    EXPECT_EQ(c10.tokens, 1680);
    EXPECT_EQ(c10.inputTokens, 1100);
    EXPECT_EQ(c10.outputTokens, 550);
    EXPECT_EQ(c10.cacheCreationTokens, 10);
    EXPECT_EQ(c10.cacheReadTokens, 20);
    // Only a lower bound; the exact cost is compared with the tools at the end, if they are
    // installed.
    EXPECT_GT(c10.estimatedCost, 0.05);
    EXPECT_TRUE(c10.unpricedModels.empty());
    ASSERT_EQ(s.days[1].agents.size(), 2u);
    // The only Claude record of this day names a model without a price: it is listed here and adds
    // nothing to the cost.
    EXPECT_EQ(s.days[1].agents[0].unpricedModels, std::vector<std::string>{"my-unknown-model"});
    EXPECT_EQ(s.days[1].agents[0].estimatedCost, 0);
    const auto& codex = s.days[1].agents[1];
    EXPECT_EQ(codex.id, "codex");
    EXPECT_EQ(codex.tokens, 1500);
    EXPECT_EQ(codex.inputTokens, 1000);  // cached input counted apart
    EXPECT_EQ(codex.cacheReadTokens, 200);
    EXPECT_EQ(codex.outputTokens, 300);
    EXPECT_GT(codex.estimatedCost, 0);
    EXPECT_TRUE(codex.unpricedModels.empty());

    // Put back before the early return below, which would otherwise leave later tests in this
    // process without the variable.
    if (saved) ::setenv("CLAUDE_CONFIG_DIR", saved->c_str(), 1);
    // Returns instead of skipping: the fixed figures above have already been checked and hold
    // without the tools.
    if (!test::ccusageInstalled()) return;
    // Derived from the same 30 days and the same `now` as the fetch, so that the tools are asked
    // for the matching window.
    const std::string since = LocalAIUsageService::sinceDate(30, now);
    const auto theirs =
        LocalAIUsageService::parse({{"claude", test::ccusageDaily("claude", home.path(), "UTC", since)},
                                    {"codex", test::ccusageDaily("codex", home.path(), "UTC", since)}},
                                   now);
    ASSERT_TRUE(theirs.snapshot);
    expectSameSnapshot(s, *theirs.snapshot, "fixture");
}

}  // namespace
}  // namespace kh
