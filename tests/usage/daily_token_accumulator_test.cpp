/*
 * Turns running token counts of agent sessions into totals per agent and local day, and checks
 * that arithmetic and its file. Every reading is compared with the last one kept for the same
 * agent and session, and a rise is added to the day the injected clock shows. The tests feed
 * readings through record(), move FakeClock on and look at todayTokens() and totals(). Reopening
 * the same file stands for a restart, so both the day totals and the last readings have to be in
 * it.
 */
#include "usage/daily_token_accumulator.h"
#include "base/clock.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;

// Days are keyed by local date, so the clock is set in local time too; the expected keys then hold
// in whatever time zone the tests run.
WallTime localTime(int y, int m, int d, int h, int min) {
    return WallTime(std::chrono::milliseconds(
        QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime).toMSecsSinceEpoch()));
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DailyTokenAccumulatorTest, IncreasesAcrossMidnightAndARestart) {
    test::TempDir dir;
    const fs::path file = dir.path() / DailyTokenAccumulator::kFileName;
    // Ten minutes before midnight, so the later step of 15 minutes crosses into 16 December.
    FakeClock clock(localTime(2026, 12, 15, 23, 50));
    {
        DailyTokenAccumulator acc(file, clock);
        acc.record("claude", "s1", 50'000);  // first reading: baseline only
        EXPECT_EQ(acc.todayTokens("claude"), 0);
        acc.record("claude", "s1", 50'700);
        EXPECT_EQ(acc.todayTokens("claude"), 700);
        acc.record("claude", "s2", 10);
        acc.record("claude", "s2", 110);  // a second session adds to the same day
        acc.record("codex", "s1", 5);     // same id, other agent: its own baseline
        // 700 from s1 plus 110 - 10 = 100 from s2.
        EXPECT_EQ(acc.todayTokens("claude"), 800);
        EXPECT_EQ(acc.todayTokens("codex"), 0);
        EXPECT_EQ(acc.todayTokens("gemini"), 0);

        // The same count again writes nothing.
        fs::remove(file);
        // With the file gone, any write by this call would show up as a new file.
        acc.record("claude", "s1", 50'700);
        EXPECT_FALSE(fs::exists(file));

        // Drop, then rise: only the rise counts.
        acc.record("claude", "s1", 0);
        // The drop to 0 takes nothing away and becomes the new baseline, so this adds 3,000 - 0 to
        // the 800 from before.
        acc.record("claude", "s1", 3'000);
        EXPECT_EQ(acc.todayTokens("claude"), 3'800);

        clock.advance(std::chrono::minutes(15));  // 00:05 the next day
        EXPECT_EQ(acc.todayTokens("claude"), 0);
        // The baseline of 3,000 survives midnight: 3,100 - 3,000 = 100 goes to the new day, and
        // the old day keeps its 3,800.
        acc.record("claude", "s1", 3'100);
        EXPECT_EQ(acc.todayTokens("claude"), 100);
        EXPECT_EQ(acc.totals().buckets.at("claude").at("2026-12-15"), 3'800);
    }
    // A restart reloads totals and baselines: 3,100 → 3,600 while stopped adds 500.
    DailyTokenAccumulator again(file, clock);
    // The file removed above must have been written again by the later readings, or this would be
    // 0.
    EXPECT_EQ(again.todayTokens("claude"), 100);
    again.record("claude", "s1", 3'600);
    EXPECT_EQ(again.todayTokens("claude"), 600);
    // Baselines are keyed by agent and session joined with a bar, which keeps codex's s1 apart
    // from claude's.
    EXPECT_EQ(again.totals().last.at("codex|s1"), 5);
}

TEST(DailyTokenAccumulatorTest, PrunesBeforeTheCutoffOfThatAgentOnly) {
    test::TempDir dir;
    const fs::path file = dir.path() / DailyTokenAccumulator::kFileName;
    std::ofstream(file) << R"({"buckets":{"claude":{"2026-11-14":1,"2026-11-15":2},"codex":{"2026-11-01":3}},
                              "last":{"claude|s":10}})";
    FakeClock clock(localTime(2026, 12, 15, 12, 0));
    DailyTokenAccumulator acc(file, clock);
    acc.record("claude", "s", 10);  // unchanged: nothing pruned
    EXPECT_EQ(acc.totals().buckets.at("claude").size(), 2u);
    // A rise triggers pruning. Thirty days before 15 December is 15 November: that day stays and
    // 14 November goes. The codex entry of 1 November is older still but remains, because the rise
    // was claude's.
    acc.record("claude", "s", 11);
    EXPECT_EQ(acc.totals().buckets.at("claude"),
              (std::map<std::string, std::int64_t>{{"2026-11-15", 2}, {"2026-12-15", 1}}));
    EXPECT_EQ(acc.totals().buckets.at("codex").size(), 1u);
    EXPECT_NE(readAll(file).find("\"2026-11-15\":2"), std::string::npos);
}

TEST(DailyTokenAccumulatorTest, UnreadableFilesStartEmpty) {
    test::TempDir dir;
    const fs::path file = dir.path() / "t.json";
    FakeClock clock;
    // The first text lacks "last" and the third holds a count as a string. Either one discards the
    // whole file rather than loading the part that is readable.
    for (const char* text :
         {R"({"buckets":{}})", "not json", R"({"buckets":{"claude":{"d":"1"}},"last":{}})", "[]"}) {
        std::ofstream(file) << text;
        DailyTokenAccumulator acc(file, clock);
        EXPECT_EQ(acc.totals(), DailyTokenTotals{}) << text;
    }
    // A missing folder: the write fails quietly and the totals stay in memory.
    DailyTokenAccumulator acc(dir.path() / "missing/t.json", clock);
    acc.record("claude", "s", 1);
    acc.record("claude", "s", 2);
    EXPECT_EQ(acc.todayTokens("claude"), 1);
}

}  // namespace
}  // namespace kh
