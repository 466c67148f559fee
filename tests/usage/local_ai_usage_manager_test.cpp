/*
 * Exercises the sums over a usage snapshot, its cached JSON form, and the manager that fetches,
 * caches and polls such snapshots. The aggregation tests work on the fixed three-day sample(). The
 * manager tests pass in a fetch function from FakeService, which counts its calls and returns that
 * sample, an error, or an answer held back by a timer. FakeClock decides whether a snapshot is
 * still fresh and drives polling, while QCoro::waitFor runs a refresh to its end. The fetch
 * function points back to its FakeService, so the service has to outlive the manager.
 */
#include "usage/local_ai_usage_manager.h"
#include "base/clock.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDate>
#include <QDateTime>
#include <QTimer>

#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using Snapshot = LocalAIUsageSnapshot;
using Agent = Snapshot::Agent;
using StateKind = LocalAIUsageManager::State::Kind;

WallTime localDay(int y, int m, int d, int h = 0) {
    return WallTime(
        std::chrono::milliseconds(QDateTime(QDate(y, m, d), QTime(h, 0), Qt::LocalTime).toMSecsSinceEpoch()));
}

// The same number goes into the token total and the input count, so sums of inputTokens below can
// be read as token totals.
Agent agent(const char* id, std::int64_t tokens, double cost, std::vector<std::string> unpriced = {}) {
    return Agent{id, tokens, cost, std::move(unpriced), tokens, 0, 0, 0};
}

// The days ascend with a gap from the 10th to the 13th. The 9th is the first day of a seven-day
// window ending on the 15th, which tests that edge. Claude's last day has an unpriced model, so
// its cost of 0 means unknown.
Snapshot sample() {
    Snapshot s;
    s.capturedAt = localDay(2026, 12, 15, 12);
    s.days = {{localDay(2026, 12, 9), {agent("claude", 100, 1.0)}},
              {localDay(2026, 12, 14), {agent("claude", 10, 1.25), agent("codex", 5, 0.5)}},
              {localDay(2026, 12, 15), {agent("claude", 1, 0, {"m-x"}), agent("codex", 2, 0.25, {})}}};
    return s;
}

TEST(LocalAIUsageSnapshotTest, Aggregations) {
    const Snapshot s = sample();
    const WallTime end = localDay(2026, 12, 15, 18);
    EXPECT_EQ(s.days[1].estimatedCost(), 1.75);
    // One unpriced model makes the cost of the whole day unknown, not 0.25. A day without agents
    // costs a known 0.
    EXPECT_FALSE(s.days[2].estimatedCost());
    EXPECT_EQ((Snapshot::Day{localDay(2026, 12, 1), {}}).estimatedCost(), 0.0);

    // Agent ids match without regard to case, and the hour of the end time does not matter: two
    // days ending on the 14th cover the 13th and 14th.
    const auto claude2 = s.totals("Claude", localDay(2026, 12, 14, 9), 2);
    EXPECT_EQ(claude2.inputTokens, 10);
    EXPECT_EQ(claude2.estimatedCost, 1.25);
    // The 9th to the 15th gives 100 + 10 + 1 = 111. The unpriced model on the 15th removes the
    // cost of the full range.
    const auto claude7 = s.totals("claude", end, 7);
    EXPECT_EQ(claude7.inputTokens, 111);
    EXPECT_FALSE(claude7.estimatedCost);
    EXPECT_EQ(claude7.unpricedModels, std::vector<std::string>{"m-x"});
    EXPECT_EQ(s.totals("claude", end, 6).inputTokens, 11);  // 12-09 is outside six days
    EXPECT_EQ(s.totals("gemini", end, 30), (Snapshot::AgentTotals{0, 0, 0, 0, 0.0, {}}));

    // Zero days counts as one, so this is the 15th alone: 1 + 2 = 3 tokens, with no cost because
    // of m-x.
    EXPECT_EQ(s.total(end, 0), (Snapshot::Total{3, std::nullopt}));
    EXPECT_EQ(s.total(localDay(2026, 12, 14), 1), (Snapshot::Total{15, 1.75}));
    EXPECT_EQ(Snapshot{}.total(end, 30), (Snapshot::Total{0, 0.0}));

    // The trend runs from oldest to newest with 0 for days that have no entry. A request for one
    // day still gives two points, here the 14th and 15th.
    EXPECT_EQ(s.tokenTrend(end, 1), (std::vector<double>{15, 3}));
    EXPECT_EQ(s.tokenTrend(localDay(2026, 12, 9), 7), (std::vector<double>{0, 0, 0, 0, 0, 0, 100}));
    EXPECT_EQ(s.day(localDay(2026, 12, 14, 23))->agents.size(), 2u);
    EXPECT_FALSE(s.day(localDay(2026, 12, 13)));

    // Filtering removes agents, not days, so the 9th stays in the list with nothing in it.
    const Snapshot onlyCodex = s.limited({"CODEX"});
    ASSERT_EQ(onlyCodex.days.size(), 3u);
    EXPECT_TRUE(onlyCodex.days[0].agents.empty());
    EXPECT_EQ(onlyCodex.days[2].agents, (std::vector<Agent>{agent("codex", 2, 0.25)}));
    EXPECT_TRUE(s.hasTokens());
    EXPECT_FALSE((Snapshot{{{localDay(2026, 12, 1), {agent("claude", 0, 0)}}}, {}}).hasTokens());
}

TEST(LocalAIUsageSnapshotTest, CacheForm) {
    const Snapshot s = sample();
    const auto json = toJson(s);
    EXPECT_DOUBLE_EQ(json["capturedAt"].get<double>(),
                     std::chrono::duration<double>(s.capturedAt.time_since_epoch()).count() - 978307200.0);
    EXPECT_EQ(localAIUsageSnapshotFromJson(nlohmann::json::parse(json.dump())), s);
    auto broken = json;
    broken["days"][0]["agents"][0].erase("cacheReadTokens");
    EXPECT_FALSE(localAIUsageSnapshotFromJson(broken));
    broken = json;
    broken["capturedAt"] = "yesterday";
    EXPECT_FALSE(localAIUsageSnapshotFromJson(broken));
}

struct FakeService {
    int calls = 0;
    std::optional<LocalAIUsageError> failWith;
    QTimer* gate = nullptr;  // when set, each fetch waits for it to fire
    LocalAIUsageManager::Fetch fetch() {
        // This lambda is a coroutine, and its captured pointer lives in the lambda object, not in
        // the coroutine frame. The object must therefore stay alive while a call is suspended at
        // the gate.
        return [this](int days, WallTime now) -> QCoro::Task<LocalAIUsageFetch> {
            ++calls;
            EXPECT_EQ(days, 30);
            if (gate) co_await qCoro(gate).waitForTimeout();
            if (failWith) co_return LocalAIUsageFetch{std::nullopt, failWith};
            Snapshot s = sample();
            s.capturedAt = now;
            co_return LocalAIUsageFetch{s, std::nullopt};
        };
    }
};

TEST(LocalAIUsageManagerTest, StatesAndCache) {
    test::TempDir dir;
    // The folder "sub" does not exist yet; the later check for the cache file shows that saving
    // creates it.
    const fs::path cache = dir.path() / "sub" / LocalAIUsageManager::kCacheFileName;
    FakeClock clock(localDay(2026, 12, 15, 12));
    FakeService service;
    service.failWith = LocalAIUsageError{LocalAIUsageError::Kind::helperMissing, {}};
    LocalAIUsageManager manager(clock, cache, service.fetch());
    EXPECT_EQ(manager.state().kind, StateKind::idle);
    QCoro::waitFor(manager.refresh(false));
    EXPECT_EQ(manager.state(), (LocalAIUsageManager::State{StateKind::failed, service.failWith->message()}));
    EXPECT_FALSE(manager.snapshot());

    service.failWith.reset();
    // The clock has not moved since the failure, yet an unforced refresh fetches again: a failed
    // attempt does not count as fresh.
    QCoro::waitFor(manager.refresh(false));
    EXPECT_EQ(manager.state().kind, StateKind::available);
    ASSERT_TRUE(manager.snapshot());
    EXPECT_TRUE(fs::exists(cache));

    service.failWith = LocalAIUsageError{LocalAIUsageError::Kind::helperTimedOut, {}};
    QCoro::waitFor(manager.refresh(true));
    EXPECT_EQ(manager.state().kind, StateKind::available);  // a later failure keeps the snapshot
    EXPECT_EQ(manager.snapshot()->capturedAt, clock.now());

    // A restart shows the cached snapshot at once, without the agents we do not know.
    auto json = toJson(*manager.snapshot());
    // The first day has claude as its single agent, so renaming it leaves that day empty after the
    // unknown id is dropped.
    json["days"][0]["agents"][0]["id"] = "gemini";
    std::ofstream(cache) << json.dump();
    LocalAIUsageManager restarted(clock, cache, service.fetch());
    ASSERT_TRUE(restarted.snapshot());
    EXPECT_TRUE(restarted.snapshot()->days[0].agents.empty());
    EXPECT_EQ(restarted.snapshot()->days[1], manager.snapshot()->days[1]);
    EXPECT_EQ(restarted.state().kind, StateKind::available);

    // Without "capturedAt" the cache does not decode and the manager starts idle. With it and no
    // days, the next file is a valid snapshot with no usage, which is the separate state empty.
    std::ofstream(cache) << "{\"days\":[]}";
    EXPECT_EQ(LocalAIUsageManager(clock, cache, service.fetch()).state().kind, StateKind::idle);
    std::ofstream(cache) << "{\"days\":[],\"capturedAt\":0}";
    EXPECT_EQ(LocalAIUsageManager(clock, cache, service.fetch()).state().kind, StateKind::empty);
}

TEST(LocalAIUsageManagerTest, FreshnessOverlapAndPolling) {
    test::TempDir dir;
    FakeClock clock(localDay(2026, 12, 15, 12));
    FakeService service;
    LocalAIUsageManager manager(clock, dir.path() / "c.json", service.fetch());
    QCoro::waitFor(manager.refresh(false));
    ASSERT_EQ(service.calls, 1);
    clock.advance(std::chrono::seconds(30));
    QCoro::waitFor(manager.refresh(false));
    EXPECT_EQ(service.calls, 1);  // fresh
    QCoro::waitFor(manager.refresh(true));
    EXPECT_EQ(service.calls, 2);
    // The forced refresh restarted the age, so the snapshot is now 61 s old and no longer fresh,
    // while 30 s was.
    clock.advance(std::chrono::seconds(61));
    QCoro::waitFor(manager.refresh(false));
    EXPECT_EQ(service.calls, 3);

    // A refresh while one runs returns at once.
    QTimer gate;
    gate.setSingleShot(true);
    gate.start(std::chrono::hours(1));
    service.gate = &gate;
    // A QCoro task runs at once up to its first suspension, so the fetch has been counted and is
    // waiting at the gate when this returns.
    auto first = manager.refresh(true);
    EXPECT_TRUE(manager.isRefreshing());
    // If this call waited for the running refresh, it would hang for the gate's full hour.
    QCoro::waitFor(manager.refresh(true));
    EXPECT_EQ(service.calls, 4);
    // Restarting the timer with 0 lets it fire on the next turn of the event loop, which waitFor
    // below provides.
    gate.start(0);
    QCoro::waitFor(std::move(first));
    EXPECT_FALSE(manager.isRefreshing());
    service.gate = nullptr;

    // Polling: one refresh at start, then one per 300 s; a second start adds no timer.
    manager.startPolling();
    manager.startPolling();
    EXPECT_EQ(service.calls, 4);  // the snapshot is still fresh
    // The count is checked with no event loop turn in between: advance() itself runs the due poll,
    // and with the gate cleared the fetch ends without suspending.
    clock.advance(std::chrono::seconds(300));
    EXPECT_EQ(service.calls, 5);
    clock.advance(std::chrono::seconds(300));
    EXPECT_EQ(service.calls, 6);
}

}  // namespace
}  // namespace kh
