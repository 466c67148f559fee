// Quota reports: reading a report, the snapshot and history files, the account check with its
// tombstone, and the daily peaks, on a temporary Codex home and data folder with a fake clock.

#include "agents/monitors/codex_rate_limits.h"
#include "base/json_util.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Time = CodexRateLimits::Time;
using namespace std::chrono_literals;

// Follows a quota report from JSON to disk. Parsing copes with loose input, encoding and decoding
// define the stored form, and the store decides whether a report replaces the one it holds. An
// update also compares the account in auth.json with the saved one and, when they differ, clears
// snapshot and history together; under a subscription an accepted report feeds the peak of the
// day. The store tests share one fixture whose folders, clock and billing flag they change between
// calls.
TEST(CodexRateLimitsParse, WindowsAndFallbacks) {
    const Time t{std::chrono::seconds{1000}};
    // Keys are read in both spellings, usedPercent and used_percent, and an empty plan_type gives
    // way to planType.
    auto r = parseCodexRateLimits(
        json::parse(R"({"primary":{"usedPercent":12,"windowMinutes":1440,"resetsAt":1700000000},
        "secondary":{"used_percent":"9"},"plan_type":"","planType":"plus"})"),
        t);
    ASSERT_TRUE(r.primary);
    EXPECT_EQ(r.primary->usedPercent, 12);
    EXPECT_EQ(r.primary->windowMinutes, 1440);
    EXPECT_EQ(r.primary->resetsAt, Time{std::chrono::seconds{1700000000}});
    EXPECT_FALSE(r.secondary);  // a percent that is no number: no window
    EXPECT_EQ(r.planType, "plus");
    EXPECT_EQ(r.capturedAt, t);
    EXPECT_FALSE(r.accountId);
    EXPECT_TRUE(r.shortWindow());  // 1440 is short
    EXPECT_FALSE(r.longWindow());

    // 1441 minutes is one past the 24 h that still count as short. A reset may be a float: 1.5e9
    // is taken, while 1e300 is dropped and its window stays.
    r = parseCodexRateLimits(
        json::parse(R"({"primary":{"used_percent":1,"window_minutes":1441,"resets_at":1.5e9},
        "secondary":{"used_percent":2,"resets_at":1e300}})"),
        t);
    EXPECT_EQ(r.longWindow()->usedPercent, 1);
    EXPECT_EQ(r.shortWindow()->usedPercent, 2);  // unknown length counts as short
    EXPECT_EQ(r.primary->resetsAt, Time{std::chrono::seconds{1'500'000'000}});
    EXPECT_FALSE(r.secondary->resetsAt);  // beyond any sensible time
    EXPECT_FALSE(r.planType);

    // An array or an empty object in place of a window gives no window and does not throw.
    EXPECT_FALSE(parseCodexRateLimits(json::parse(R"({"primary":[],"secondary":{}})"), t).hasUsageWindow());
}

TEST(CodexRateLimitsFile, RoundTripAndRequiredKeys) {
    CodexRateLimits r;
    r.primary = CodexRateLimits::Window{12.5, 300, Time{std::chrono::seconds{1'750'000'000}}};
    r.planType = "pro";
    // A quarter of a second is exact in binary, so the decoded time can be compared for equality.
    r.capturedAt = Time{std::chrono::seconds{1'750'000'100}} + 250ms;
    r.accountId = "acct";
    const json encoded = encodeCodexRateLimits(r);
    // Stored as Unix seconds less 978307200 with the fraction kept: 1750000100.25 becomes
    // 771692900.25.
    EXPECT_DOUBLE_EQ(encoded["capturedAt"].get<double>(), 1'750'000'100.25 - 978'307'200);
    EXPECT_FALSE(encoded.contains("secondary"));
    EXPECT_EQ(decodeCodexRateLimits(encoded), r);
    // The capture time is required, and a window that is present must have its percent, or the
    // whole snapshot is refused. A snapshot with no window at all must decode, since a tombstone
    // is saved in that form.
    EXPECT_FALSE(decodeCodexRateLimits(json::parse(R"({"primary":{"usedPercent":1}})")));
    EXPECT_FALSE(decodeCodexRateLimits(json::parse(R"({"capturedAt":1,"primary":{"windowMinutes":1}})")));
    EXPECT_TRUE(decodeCodexRateLimits(json::parse(R"({"capturedAt":1})")));
}

class CodexRateLimitStoreTest : public ::testing::Test {
protected:
    test::TempDir codexHome;
    test::TempDir data;
    FakeClock clock{Time{std::chrono::seconds{1'750'000'000}}};
    bool subscription = true;
    // Declared last because it is built from the folders and the clock above. The predicate reads
    // the flag when called, so a test can switch the billing midway.
    CodexRateLimitStore store{clock,
                              {data.path(), codexHome.path(), [this](const auto&) { return subscription; }}};

    void writeAuth(const std::string& text) { std::ofstream(codexHome.path() / "auth.json") << text; }
    // A missing or broken file gives a discarded value instead of an exception.
    json readJson(const char* name) {
        std::ifstream in(data.path() / name);
        return json::parse(in, nullptr, false);
    }
    // The window goes into primary whatever its length; the default of 300 minutes makes it a
    // short one.
    CodexRateLimits report(double percent, Time at, std::optional<std::int64_t> minutes = 300) {
        CodexRateLimits r;
        r.primary = CodexRateLimits::Window{percent, minutes, std::nullopt};
        r.capturedAt = at;
        r.planType = "pro";
        return r;
    }
};

TEST_F(CodexRateLimitStoreTest, AccountIds) {
    EXPECT_FALSE(codexCurrentAccountId(codexHome.path()));
    // The account id wins over the key when both are present.
    writeAuth(R"({"tokens":{"account_id":"acct-1"},"OPENAI_API_KEY":"sk-x"})");
    EXPECT_EQ(codexCurrentAccountId(codexHome.path()), "acct-1");
    // An empty account id counts as none. The key then stands in as "apikey:" plus its SHA-256 in
    // hex, so the id does not contain the key itself.
    writeAuth(R"({"tokens":{"account_id":""},"OPENAI_API_KEY":"sk-test"})");
    // sha256("sk-test")
    EXPECT_EQ(codexCurrentAccountId(codexHome.path()),
              "apikey:f3af7bb614730af118afc38a25c00043e46b7a276b6436223c1c60bb1e50e796");
    writeAuth("[1]");
    EXPECT_FALSE(codexCurrentAccountId(codexHome.path()));
    writeAuth("{broken");
    EXPECT_FALSE(codexCurrentAccountId(codexHome.path()));
}

TEST_F(CodexRateLimitStoreTest, NewerReportsReplaceOlderOrEqualOnesDoNot) {
    const Time t0 = clock.now();
    // The result tells whether the held snapshot changed; with no report and no account there is
    // nothing to change.
    EXPECT_FALSE(store.updateLatestRateLimits(std::nullopt, t0));
    EXPECT_TRUE(store.updateLatestRateLimits(report(10, t0), t0));
    EXPECT_FALSE(store.latestRateLimits()->accountId);  // no auth.json: saved without an account
    EXPECT_FALSE(readJson(CodexRateLimitStore::kSnapshotFile).contains("accountId"));
    EXPECT_FALSE(store.updateLatestRateLimits(report(20, t0), t0));  // same time
    EXPECT_FALSE(store.updateLatestRateLimits(report(20, t0 - 1s), t0));
    EXPECT_EQ(store.latestRateLimits()->primary->usedPercent, 10);
    // Five seconds newer, but a report without a window does not replace figures.
    EXPECT_FALSE(store.updateLatestRateLimits(CodexRateLimits{.capturedAt = t0 + 5s}, t0));  // no window
    EXPECT_TRUE(store.updateLatestRateLimits(report(30, t0 + 1s), t0));
    EXPECT_EQ(store.latestRateLimits()->primary->usedPercent, 30);

    // Across a restart: the stored report is loaded and an equal one does not replace it.
    CodexRateLimitStore again{clock, {data.path(), codexHome.path(), {}}};
    again.loadUsageSnapshot();
    ASSERT_TRUE(again.latestRateLimits());
    EXPECT_EQ(*again.latestRateLimits(), *store.latestRateLimits());
    EXPECT_FALSE(again.updateLatestRateLimits(report(99, t0 + 1s), t0));
}

TEST_F(CodexRateLimitStoreTest, AccountChangeTombstonesSnapshotAndHistory) {
    test::LogCapture log;
    const Time t0 = clock.now();
    writeAuth(R"({"tokens":{"account_id":"one"}})");
    store.updateLatestRateLimits(report(40, t0), t0);
    EXPECT_EQ(store.latestRateLimits()->accountId, "one");
    ASSERT_TRUE(fs::exists(data.path() / CodexRateLimitStore::kHistoryFile));
    EXPECT_EQ(store.dailyPeaks().size(), 1u);

    writeAuth(R"({"tokens":{"account_id":"two"}})");
    // The account is checked even when there is no report, so a switch of login clears the old
    // figures at once.
    EXPECT_TRUE(store.updateLatestRateLimits(std::nullopt, t0 + 10s));
    EXPECT_TRUE(log.contains("[CodexSession] codex account changed — tombstoning usage snapshot/history"));
    EXPECT_FALSE(fs::exists(data.path() / CodexRateLimitStore::kHistoryFile));
    EXPECT_TRUE(store.dailyPeaks().empty());
    // The tombstone has no windows but carries the new account and the time of the update. It is
    // also written to the file, so a restart does not bring back the figures of account "one".
    const auto tomb = *store.latestRateLimits();
    EXPECT_FALSE(tomb.hasUsageWindow());
    EXPECT_EQ(tomb.accountId, "two");
    EXPECT_EQ(tomb.capturedAt, t0 + 10s);
    EXPECT_EQ(decodeCodexRateLimits(readJson(CodexRateLimitStore::kSnapshotFile)), tomb);

    // The next report replaces the tombstone whatever its time, with the new account.
    EXPECT_TRUE(store.updateLatestRateLimits(report(5, t0 - 1h), t0 + 20s));
    EXPECT_EQ(store.latestRateLimits()->accountId, "two");
    EXPECT_EQ(store.latestRateLimits()->primary->usedPercent, 5);
    // Unchanged account: no second tombstone.
    EXPECT_FALSE(store.updateLatestRateLimits(std::nullopt, t0 + 30s));
}

TEST_F(CodexRateLimitStoreTest, SnapshotWithoutAccountIsTombstonedOnceAnAccountIsKnown) {
    const Time t0 = clock.now();
    // With no auth.json yet, the 40 percent are saved without an account. Once the key gives an
    // id, they cannot be tied to it and are cleared like those of another account.
    store.updateLatestRateLimits(report(40, t0), t0);
    writeAuth(R"({"OPENAI_API_KEY":"sk-x"})");
    store.updateLatestRateLimits(std::nullopt, t0 + 1s);
    EXPECT_FALSE(store.latestRateLimits()->hasUsageWindow());
    EXPECT_TRUE(store.latestRateLimits()->accountId->starts_with("apikey:"));
}

TEST_F(CodexRateLimitStoreTest, DailyPeaksOnlyUnderSubscription) {
    const Time t0 = clock.now();
    const std::string today = codexDayKey(t0);
    // Here primary is the long window and secondary the short one: length decides which is which,
    // not position.
    CodexRateLimits both = report(0, t0, 10080);
    both.secondary = CodexRateLimits::Window{55, 300, std::nullopt};
    store.updateLatestRateLimits(both, t0);
    EXPECT_EQ(store.dailyPeaks().at(today), 55);  // the short window

    // One second newer, or the report would be refused. Of two long windows the first counts, so
    // 70 is recorded although 90 is higher.
    CodexRateLimits twoLong = report(70, t0 + 1s, 10080);
    twoLong.secondary = CodexRateLimits::Window{90, 10080, std::nullopt};
    store.updateLatestRateLimits(twoLong, t0);
    EXPECT_EQ(store.dailyPeaks().at(today), 70);  // no short window: the long one, primary first

    subscription = false;
    store.updateLatestRateLimits(report(99, t0 + 2s), t0);
    EXPECT_EQ(store.dailyPeaks().at(today), 70);
}

TEST_F(CodexRateLimitStoreTest, RecordingPeaksAndTheSevenDayTrend) {
    store.recordDailyPeak(std::nullopt);
    EXPECT_FALSE(fs::exists(data.path() / CodexRateLimitStore::kHistoryFile));
    // A negative value is ignored like a missing one, but 0 below is recorded: a day at 0 is not a
    // day without data.
    store.recordDailyPeak(-1);
    EXPECT_TRUE(store.dailyPeaks().empty());
    store.recordDailyPeak(0);
    EXPECT_EQ(store.dailyPeaks().size(), 1u);
    store.recordDailyPeak(30);
    const auto before = fs::last_write_time(data.path() / CodexRateLimitStore::kHistoryFile);
    // Moving the time back an hour makes a rewrite visible even if it fell into the same timestamp
    // tick.
    fs::last_write_time(data.path() / CodexRateLimitStore::kHistoryFile, before - 1h);
    store.recordDailyPeak(20);  // lower: the file is not touched
    EXPECT_EQ(fs::last_write_time(data.path() / CodexRateLimitStore::kHistoryFile), before - 1h);
    EXPECT_EQ(store.dailyPeaks().at(codexDayKey(clock.now())), 30);

    // A history of 40 days keeps the last 31 after the next recorded peak.
    json history = json::object();
    // The day i days back holds the value i, so each value tells its day.
    for (int i = 0; i < 40; ++i)
        history[codexDayKey(clock.now() - std::chrono::hours(24 * i))] = i;
    std::ofstream(data.path() / CodexRateLimitStore::kHistoryFile) << history.dump();
    store.loadDailyPeaks();
    EXPECT_EQ(store.dailyPeaks().size(), 40u);
    // Oldest first: index 0 is six days ago (6), index 6 is today (0).
    const auto week = store.last7DayPeaks();
    EXPECT_EQ(week[6], 0);
    EXPECT_EQ(week[0], 6);
    // The new day makes 41 entries, which are cut to 31, and the former today moves from index 6
    // to 5.
    clock.advance(24h);
    store.recordDailyPeak(1);
    EXPECT_EQ(store.dailyPeaks().size(), 31u);
    EXPECT_EQ(readJson(CodexRateLimitStore::kHistoryFile).size(), 31u);
    const auto next = store.last7DayPeaks();
    EXPECT_EQ(next[6], 1);
    EXPECT_EQ(next[5], 0);

    // A history that is not an object of numbers is ignored.
    std::ofstream(data.path() / CodexRateLimitStore::kHistoryFile) << R"({"2025-01-01":"x"})";
    // A failed load leaves the 31 days in memory as they were.
    store.loadDailyPeaks();
    EXPECT_EQ(store.dailyPeaks().size(), 31u);
}

}  // namespace
}  // namespace kh
