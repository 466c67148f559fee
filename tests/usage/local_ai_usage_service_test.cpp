/*
 * Checks how the usage service words its errors, picks the first day to ask for, and decodes the
 * JSON reports of several agents into one snapshot. parse() takes pairs of agent id and report
 * text and gives either a snapshot or an error. Rows are merged by day and agent, and models with
 * no known cost are listed. One malformed report of a known agent fails the whole result.
 */
#include "usage/local_ai_usage_service.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

namespace kh {
namespace {

namespace fs = std::filesystem;
using ErrorKind = LocalAIUsageError::Kind;
using Time = LocalAIUsageService::Time;
using Agent = LocalAIUsageSnapshot::Agent;

Time at(const char* iso) {
    return Time(std::chrono::milliseconds(QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch()));
}

// startOfDay gives the first valid moment of the date, which matters in time zones where a clock
// change skips midnight.
Time localMidnight(int y, int m, int d) {
    return Time(std::chrono::milliseconds(QDate(y, m, d).startOfDay(Qt::LocalTime).toMSecsSinceEpoch()));
}

TEST(LocalAIUsageServiceTest, HelperFailedMessageCarriesTheDetail) {
    EXPECT_EQ((LocalAIUsageError{ErrorKind::helperFailed, "exit 2"}.message()),
              "读取本地 AI 用量失败：exit 2");
    EXPECT_EQ((LocalAIUsageError{ErrorKind::helperTimedOut, {}}.message()),
              "读取本地 AI 用量超时，请稍后重试。");
}

TEST(LocalAIUsageServiceTest, SinceDate) {
    // Noon UTC falls on the same date in zones from UTC-12 to just under UTC+12, so the expected
    // days hold on nearly any machine.
    const Time now = at("2026-12-15T12:00:00Z");
    // Today counts as one of the days: 15 in December and 15 in November make the first one 16
    // November.
    EXPECT_EQ(LocalAIUsageService::sinceDate(30, now), "20261116");
    for (int days : {1, 0, -5})
        EXPECT_EQ(LocalAIUsageService::sinceDate(days, now), "20261215") << days;
    // Fifteen days of March plus one reach 28 February, as 2026 is not a leap year.
    EXPECT_EQ(LocalAIUsageService::sinceDate(16, at("2026-03-15T12:00:00Z")), "20260228");
}

// ---- report decoding ----

LocalAIUsageSnapshot parseOk(const std::vector<std::pair<std::string, std::string>>& sources) {
    const auto r = LocalAIUsageService::parse(sources, Time{});
    EXPECT_TRUE(r.snapshot);
    // EXPECT does not stop on failure, so a missing snapshot becomes an empty one here instead of
    // an invalid access.
    return r.snapshot.value_or(LocalAIUsageSnapshot{});
}

TEST(LocalAIUsageServiceTest, ParseMergesDaysAndAgents) {
    const auto s = parseOk({
        {"codex",
         R"({"daily":[{"date":"2026-12-02","totalTokens":5,"models":{"m-b":{"inputTokens":1,"outputTokens":2,"cacheCreationTokens":0,"cacheReadTokens":2},"m-a":{"inputTokens":0,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0}}}]})"},
        {"Claude", R"({"daily":[{"date":"2026-12-02","totalTokens":10,"totalCost":1.5,"costUSD":2.0},
                               {"date":"Dec 1, 2026","totalTokens":3},
                               {"date":"2026-12-01","totalTokens":-4,"costUSD":-0.4,"extra":{"ignored":true}}]})"},
        {"gemini", "not even JSON"},
    });
    // The gemini text is not JSON and still does no harm: a source with an unknown id is left out
    // without its report failing the parse.
    ASSERT_EQ(s.days.size(), 2u);
    EXPECT_EQ(s.days[0].date, localMidnight(2026, 12, 1));
    // Negative figures do not get through: the row with -4 tokens and a cost of -0.4 leaves 0 for
    // both.
    EXPECT_EQ(s.days[0].agents, (std::vector<Agent>{{"claude", 0, 0, {}, 0, 0, 0, 0}}));
    ASSERT_EQ(s.days[1].agents.size(), 2u);
    // totalCost takes precedence over costUSD, so the cost is 1.5 and not 2.0. The id is put in
    // lower case.
    EXPECT_EQ(s.days[1].agents[0], (Agent{"claude", 10, 1.5, {}, 0, 0, 0, 0}));
    // Codex gave no cost, so its models are all unpriced, in name order, even m-a without tokens.
    // Claude comes first although codex was passed in first.
    EXPECT_EQ(s.days[1].agents[1], (Agent{"codex", 5, 0, {"m-a", "m-b"}, 1, 2, 0, 2}));
}

TEST(LocalAIUsageServiceTest, ParseUnpricedModelsFromBreakdowns) {
    const auto s = parseOk({{"claude", R"({"daily":[{"date":"2026-12-02","totalTokens":40,"totalCost":0.7,
        "modelsUsed":["z","a"],
        "modelBreakdowns":[
          {"modelName":"m1","cost":0,"inputTokens":10,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0},
          {"modelName":"m1","cost":0,"inputTokens":1,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0},
          {"modelName":"<synthetic>","cost":0,"inputTokens":0,"outputTokens":5,"cacheCreationTokens":0,"cacheReadTokens":0},
          {"modelName":"m0","cost":0,"inputTokens":0,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0},
          {"modelName":"paid","cost":0.7,"inputTokens":1,"outputTokens":2,"cacheCreationTokens":3,"cacheReadTokens":4}]}]})"}});
    ASSERT_EQ(s.days.size(), 1u);
    // A model is unpriced when it has tokens but cost 0. m1 qualifies twice and is listed once, m0
    // has no tokens, and <synthetic> is left out by name, though its 5 output tokens count: input
    // is 10 + 1 + 1 = 12, output 5 + 2 = 7. As breakdowns exist, z and a from modelsUsed are not
    // listed.
    EXPECT_EQ(s.days[0].agents[0], (Agent{"claude", 40, 0.7, {"m1"}, 12, 7, 3, 4}));
    // Without breakdowns and without cost, the listed model names are unpriced, in their order.
    const auto t = parseOk(
        {{"claude",
          R"({"daily":[{"date":"2026-12-02","totalTokens":1,"modelsUsed":["z","a"],"modelBreakdowns":[]}]})"}});
    EXPECT_EQ(t.days[0].agents[0].unpricedModels, (std::vector<std::string>{"z", "a"}));
    // Reports without rows are a success with no days, not an error.
    EXPECT_TRUE(parseOk({{"claude", R"({"daily":[]})"}, {"codex", R"({"daily":[]})"}}).days.empty());
}

TEST(LocalAIUsageServiceTest, ParseRejectsWrongTypesAnywhere) {
    // Types are strict down to nested members: 1.5 is no token count, and a breakdown needs its
    // cost. The row dated "not a day" fails on a count above the signed 64-bit range, so a bad
    // date does not exempt a row from the checks. Text after the closing brace is refused too.
    const char* bad[] = {
        "",
        "[]",
        R"({"daily":{}})",
        R"({"daily":[{"date":"2026-12-02"}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":1.5}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":"1"}]})",
        R"({"daily":[{"date":20261202,"totalTokens":1}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":1,"totalCost":"0.1"}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":1,"modelsUsed":[1]}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":1,"models":{"m":{"inputTokens":1}}}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":1,"modelBreakdowns":[{"modelName":"m","inputTokens":1,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0}]}]})",
        R"({"daily":[{"date":"not a day","totalTokens":18446744073709551615}]})",
        R"({"daily":[]} trailing)",
    };
    for (const char* report : bad) {
        // The claude report is valid, so an error here shows that one bad source rejects the
        // result as a whole and leaves no partial snapshot.
        const auto r = LocalAIUsageService::parse({{"claude", R"({"daily":[]})"}, {"codex", report}}, Time{});
        ASSERT_TRUE(r.error) << report;
        EXPECT_EQ(r.error->kind, ErrorKind::invalidOutput) << report;
    }
}

}  // namespace
}  // namespace kh
