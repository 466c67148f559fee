// The Claude usage manager in virtual time over a private capture folder: polling, applying
// readings, expired windows, billing modes, alerts with their four-hour throttle, daily peaks
// across a month boundary, the stored snapshot across a restart and per-session context figures.

#include "usage/claude_usage_manager.h"

#include "platform/fake/fake_notifier.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <sys/time.h>

#include <atomic>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using BillingKind = AgentBillingMode::Kind;

// A local wall time, so day keys do not depend on the machine's time zone.
WallTime localWallTime(int y, int m, int d, int h, int min = 0) {
    const QDateTime t(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
    return WallTime(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

void writeWithMtime(const fs::path& file, const std::string& text,
                    std::optional<WallTime> mtime = std::nullopt) {
    std::ofstream(file, std::ios::binary) << text;
    if (!mtime) return;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(mtime->time_since_epoch()).count();
    const timeval times[2] = {{s, 0}, {s, 0}};
    ::utimes(file.c_str(), times);
}

ClaudeUsageStats reading(double session, double week = 0) {
    ClaudeUsageStats s;
    s.sessionUsedPercent = session;
    s.weekUsedPercent = week;
    return s;
}

struct Fixture {
    test::TempDir dir;
    FakeClock clock{localWallTime(2026, 3, 31, 12)};
    FakeNotifier notifier;
    std::atomic<int> detections{0};
    AgentBillingMode detected = AgentBillingMode::subscription("max");
    std::unique_ptr<ClaudeUsageManager> manager;

    Fixture() {
        fs::create_directories(captures());
        make();
    }
    fs::path captures() const { return dir.path() / "statusline"; }
    fs::path data() const { return dir.path() / "data"; }
    void make() {
        ClaudeUsageManager::Options o;
        o.clock = &clock;
        o.notifier = &notifier;
        o.captureFolder = captures();
        o.dataFolder = data();
        o.detectBillingMode = [this] {
            ++detections;
            return detected;
        };
        manager.reset();
        manager = std::make_unique<ClaudeUsageManager>(std::move(o));
    }
};

TEST(ClaudeUsageManagerTest, PollingReadsCapturesAndDetectsBillingOnItsSchedule) {
    Fixture f;
    auto& m = *f.manager;
    EXPECT_TRUE(m.awaitingFirstData());
    int statsSignals = 0;
    QObject::connect(&m, &ClaudeUsageManager::statsChanged, [&] { ++statsSignals; });

    m.startPolling();  // empty folder: no reading, still awaiting
    m.waitForIdle();
    EXPECT_FALSE(m.stats());
    EXPECT_TRUE(m.awaitingFirstData());
    EXPECT_EQ(f.detections, 1);
    EXPECT_EQ(m.billingMode(), AgentBillingMode::subscription("max"));

    writeWithMtime(f.captures() / "s1.json",
                   R"({"rate_limits":{"five_hour":{"used_percentage":40}},"cost":{"total_cost_usd":2}})",
                   f.clock.now() - 1min);
    f.clock.advance(10s);
    m.waitForIdle();
    ASSERT_TRUE(m.stats());
    EXPECT_EQ(m.stats()->sessionUsedPercent, 40);
    EXPECT_EQ(m.stats()->totalCostUSD, 2);
    EXPECT_FALSE(m.awaitingFirstData());
    EXPECT_EQ(statsSignals, 1);
    EXPECT_EQ(f.detections, 1);  // the 10 s tick is inside the 60 s throttle

    for (int tick = 0; tick < 5; ++tick) {  // 60 s after the first detection
        f.clock.advance(10s);
        m.waitForIdle();
    }
    EXPECT_EQ(f.detections, 2);
    EXPECT_EQ(statsSignals, 6);  // observers hear every assignment, also an unchanged one
    m.refreshBillingMode(true);
    m.waitForIdle();
    EXPECT_EQ(f.detections, 3);

    // Without captures the last reading stays.
    fs::remove(f.captures() / "s1.json");
    f.clock.advance(10s);
    m.waitForIdle();
    EXPECT_EQ(m.stats()->sessionUsedPercent, 40);
}

TEST(ClaudeUsageManagerTest, AlertsOnlyUnderSubscriptionAndNotifiesAtMostEveryFourHours) {
    Fixture f;
    auto& m = *f.manager;
    m.applyReading(reading(100, 100));  // billing still unknown: no alert, no peak
    EXPECT_FALSE(m.alert());
    EXPECT_TRUE(m.dailyPeaks().empty());

    m.applyBillingMode(AgentBillingMode::subscription("pro"));
    const struct {
        double session, week;
        std::optional<UsageAlert> alert;
    } table[] = {
        {95.0, 0, UsageAlert{UsageAlert::Kind::sessionHigh, 95.0}},
        {94.9, 98.0, UsageAlert{UsageAlert::Kind::weekHigh, 98.0}},
        {96.0, 99.0, UsageAlert{UsageAlert::Kind::sessionHigh, 96.0}},
        {94.9, 97.9, std::nullopt},
    };
    for (const auto& row : table) {
        m.applyReading(reading(row.session, row.week));
        EXPECT_EQ(m.alert(), row.alert) << row.session << " " << row.week;
    }
    ASSERT_EQ(f.notifier.posted.size(), 1u);  // all four within the cool-down
    EXPECT_EQ(f.notifier.posted[0].title, "Claude Code 用量告警");
    EXPECT_EQ(f.notifier.posted[0].body, "当前会话用量已达 95%");
    EXPECT_TRUE(f.notifier.posted[0].sound);

    f.clock.advance(3h);
    m.applyReading(reading(97));
    EXPECT_EQ(f.notifier.posted.size(), 1u);
    f.clock.advance(1h);
    m.applyReading(reading(97, 99));
    ASSERT_EQ(f.notifier.posted.size(), 2u);
    EXPECT_EQ(f.notifier.posted[1].body, "当前会话用量已达 97%");

    m.applyBillingMode(AgentBillingMode::api({"API", std::nullopt}));
    m.applyReading(reading(100));
    EXPECT_FALSE(m.alert());
    EXPECT_EQ(m.dailyPeaks().at("2026-03-31"), 97);  // API readings record no peak
}

TEST(ClaudeUsageManagerTest, ExpiredWindowsReadAsZero) {
    Fixture f;
    auto& m = *f.manager;
    ClaudeUsageStats s = reading(80, 60);
    s.sessionResetsAt = f.clock.now();    // due exactly now: expired
    s.weekResetsAt = f.clock.now() + 1s;  // still running
    m.applyReading(s);
    EXPECT_EQ(m.stats()->sessionUsedPercent, 0);
    EXPECT_FALSE(m.stats()->sessionResetsAt);
    EXPECT_EQ(m.stats()->weekUsedPercent, 60);
    EXPECT_EQ(m.stats()->weekResetsAt, f.clock.now() + 1s);
}

TEST(ClaudeUsageManagerTest, DailyPeaksKeepAMonthAndSurviveARestart) {
    Fixture f;
    // A history with an entry from before the month: kept in memory until the next write prunes it.
    fs::create_directories(f.data());
    writeWithMtime(f.data() / "usage-history.json", R"({"2026-02-28":50,"2026-03-01":20,"2026-03-30":70})");
    f.make();
    auto& m = *f.manager;
    EXPECT_EQ(m.dailyPeaks().size(), 3u);
    const auto week = m.last7DayPeaks();
    EXPECT_EQ(week[5], 70);  // yesterday
    EXPECT_FALSE(week[6]);   // today
    EXPECT_FALSE(week[0]);

    m.applyBillingMode(AgentBillingMode::subscription(std::nullopt));
    m.applyReading(reading(0));  // 0 beats "no entry" (-1)
    EXPECT_EQ(m.dailyPeaks().at("2026-03-31"), 0);
    EXPECT_FALSE(m.dailyPeaks().count("2026-02-28"));
    EXPECT_TRUE(m.dailyPeaks().count("2026-03-01"));

    const auto history = f.data() / "usage-history.json";
    const auto before = fs::last_write_time(history);
    fs::last_write_time(history, before - 1h);
    m.applyReading(reading(0));  // not greater: the file is not touched
    EXPECT_EQ(fs::last_write_time(history), before - 1h);
    m.applyReading(reading(33.5));

    // A reading applied just after midnight counts for the new day.
    f.clock.advance(12h + 1min);
    m.applyReading(reading(5));
    EXPECT_EQ(m.dailyPeaks().at("2026-04-01"), 5);
    EXPECT_EQ(m.last7DayPeaks()[5], 33.5);

    // Restart: peaks and the last reading come back from disk, shown as stored.
    f.make();
    EXPECT_EQ(f.manager->dailyPeaks().at("2026-03-31"), 33.5);
    EXPECT_EQ(f.manager->dailyPeaks().at("2026-04-01"), 5);
    ASSERT_TRUE(f.manager->stats());
    EXPECT_EQ(f.manager->stats()->sessionUsedPercent, 5);
    EXPECT_FALSE(f.manager->awaitingFirstData());

    // Undecodable files leave the initial values.
    writeWithMtime(f.data() / "usage-history.json", R"({"2026-04-01":"high"})");
    writeWithMtime(f.data() / "usage-snapshot.json", R"({"sessionUsedPercent":1})");
    f.make();
    EXPECT_TRUE(f.manager->dailyPeaks().empty());
    EXPECT_FALSE(f.manager->stats());
    EXPECT_TRUE(f.manager->awaitingFirstData());
}

TEST(ClaudeUsageManagerTest, ContextPercentPerSessionIsCachedByModificationTime) {
    Fixture f;
    auto& m = *f.manager;
    const auto capture = f.captures() / "sess-1.json";
    EXPECT_FALSE(m.contextUsedPercent("sess-1"));
    const WallTime stamp = f.clock.now() - 5min;
    writeWithMtime(capture, R"({"context_window":{"used_percentage":73.9}})", stamp);
    EXPECT_EQ(m.contextUsedPercent("sess-1"), 73);
    // Same modification time: answered from the cache without reading the new contents.
    writeWithMtime(capture, R"({"context_window":{"used_percentage":12}})", stamp);
    EXPECT_EQ(m.contextUsedPercent("sess-1"), 73);
    writeWithMtime(capture, R"({"context_window":{"used_percentage":12}})", stamp + 1s);
    EXPECT_EQ(m.contextUsedPercent("sess-1"), 12);

    // Ids that would leave the capture folder are refused.
    writeWithMtime(f.dir.path() / "outside.json", R"({"context_window":{"used_percentage":50}})");
    for (const char* id : {"../outside", "", "..", "a/b"})
        EXPECT_FALSE(m.contextUsedPercent(id)) << id;
}

}  // namespace
}  // namespace kh
