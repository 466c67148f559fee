/*
 * Drives timers and coroutine sleeps through two kinds of Clock. The fake one stands still until a
 * test calls advance, so long waits cost nothing and each firing time can be compared exactly. The
 * one from makeSystemClock runs on real time and delivers its callbacks through the Qt event loop,
 * so those tests must spin the loop and can only set bounds on the times. One more test covers the
 * process-wide instance that setInstance swaps.
 */
#include "base/clock.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>

namespace kh {
namespace {

using namespace std::chrono_literals;

// The two advances stop 1 ms short of the deadline and then land on it: 289,999 + 1 = 290,000 ms.
// The extra hour shows that a single shot is dropped once it has fired.
TEST(FakeClock, FiresA290SecondTimerWithoutWaiting) {
    FakeClock clock;
    const WallTime wall0 = clock.now();
    const MonoTime mono0 = clock.monotonic();
    int fired = 0;
    MonoTime firedAt{};
    clock.singleShot(290s, [&] {
        ++fired;
        firedAt = clock.monotonic();
    });
    clock.advance(289'999ms);
    EXPECT_EQ(fired, 0);
    clock.advance(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(firedAt - mono0, 290s);
    EXPECT_EQ(clock.now() - wall0, 290s);
    clock.advance(1h);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The parameter is the length of each advance, so the same firing times must come out however the
// 290 s are sliced.
class FakeClockRepeating : public ::testing::TestWithParam<Millis> {};

TEST_P(FakeClockRepeating, FiveSecondTimerFires58TimesIn290Seconds) {
    FakeClock clock;
    const MonoTime start = clock.monotonic();
    std::vector<Millis> at;
    // The time is read inside the callback. In the run with one 290 s step this holds only if the
    // clock shows each deadline in turn, not the end of the advance.
    clock.repeating(5s, [&] { at.push_back(std::chrono::duration_cast<Millis>(clock.monotonic() - start)); });
    for (Millis done{0}; done < 290s;) {
        // The last step is clamped so the total is exactly 290 s. With 7 s steps, 41 of them reach
        // 287 s and the last one is 3 s.
        Millis step = std::min<Millis>(GetParam(), 290s - done);
        clock.advance(step);
        done += step;
    }
    ASSERT_EQ(at.size(), 58u);
    for (std::size_t i = 0; i < at.size(); ++i)
        EXPECT_EQ(at[i], Millis(5000 * (i + 1)));
    // A repeating timer stays pending after each firing; only cancelling removes it.
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

INSTANTIATE_TEST_SUITE_P(StepSizes, FakeClockRepeating,
                         ::testing::Values(290'000ms, 1ms * 997, 5s, 7s, 100s));

TEST(FakeClock, FiresInDeadlineOrderTiesInCreationOrder) {
    FakeClock clock;
    std::string order;
    clock.singleShot(30ms, [&] { order += 'c'; });
    clock.singleShot(10ms, [&] { order += 'a'; });
    clock.singleShot(20ms, [&] { order += 'b'; });
    clock.singleShot(10ms, [&] { order += 'A'; });
    // The zero and the negative delay are both due at once and therefore tie, so '0' comes before
    // '-' by creation order. A deadline really 5 ms in the past would have put '-' first.
    clock.singleShot(0ms, [&] { order += '0'; });
    clock.singleShot(-5ms, [&] { order += '-'; });
    clock.advance(30ms);
    EXPECT_EQ(order, "0-aAbc");
}

TEST(FakeClock, TimersScheduledDuringCallbacksFireWhenDueWithinTheAdvance) {
    FakeClock clock;
    const MonoTime start = clock.monotonic();
    std::vector<std::pair<char, Millis>> fired;
    auto mark = [&](char c) {
        fired.emplace_back(c, std::chrono::duration_cast<Millis>(clock.monotonic() - start));
    };
    clock.singleShot(10ms, [&] {
        mark('a');
        // A delay set inside a callback counts from that timer's own deadline: 10 + 15 = 25 ms for
        // 'b', and 25 + 100 = 125 ms for 'x'. 'z' is created after 'b' but is due at 10 ms, so it
        // fires first.
        clock.singleShot(15ms, [&] {
            mark('b');
            clock.singleShot(100ms, [&] { mark('x'); });  // due at 125 ms: outside
        });
        clock.singleShot(0ms, [&] { mark('z'); });
    });
    clock.advance(50ms);
    const std::vector<std::pair<char, Millis>> expected = {{'a', 10ms}, {'z', 10ms}, {'b', 25ms}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.monotonic() - start, 50ms);
    // 50 + 75 = 125 ms, exactly the deadline of 'x'.
    clock.advance(75ms);
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired.back(), std::make_pair('x', Millis(125)));
}

TEST(FakeClock, CancelStopsSingleAndRepeatingTimers) {
    FakeClock clock;
    int single = 0, repeat = 0, selfCancel = 0;
    TimerId s = clock.singleShot(1s, [&] { ++single; });
    TimerId r = clock.repeating(1s, [&] { ++repeat; });
    // Declared before the timer is made because the callback captures it by reference. The
    // callback first runs inside advance, when the id has already been assigned.
    TimerId self = 0;
    self = clock.repeating(1s, [&] {
        if (++selfCancel == 3) clock.cancel(self);
    });
    clock.cancel(s);
    // Ticks fall at 1 s and 2 s, so both repeating counters stand at 2 here. The third tick of the
    // self-cancelling timer comes in the later advance and removes it from within its own
    // callback.
    clock.advance(2500ms);
    EXPECT_EQ(single, 0);
    EXPECT_EQ(repeat, 2);
    clock.cancel(r);
    clock.cancel(r);       // twice is harmless
    clock.cancel(999999);  // unknown id is harmless
    clock.advance(10s);
    EXPECT_EQ(repeat, 2);
    EXPECT_EQ(selfCancel, 3);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(FakeClock, SetWallMovesOnlyTheWallClock) {
    FakeClock clock(WallTime{std::chrono::seconds{1'000}});
    EXPECT_EQ(clock.now(), WallTime{std::chrono::seconds{1'000}});
    const MonoTime mono = clock.monotonic();
    int fired = 0;
    clock.singleShot(10s, [&] { ++fired; });
    // Deadlines follow the monotonic clock, so a wall jump of almost five million seconds neither
    // fires nor delays the 10 s timer. Later advances move the wall on from its new value.
    clock.setWall(WallTime{std::chrono::seconds{5'000'000}});
    EXPECT_EQ(clock.monotonic(), mono);
    EXPECT_EQ(fired, 0);
    clock.advance(10s);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock.now(), WallTime{std::chrono::seconds{5'000'010}});
}

// The coroutine frame keeps references, so the clock and the vector must outlive the task. Each
// number pushed marks how far the body has run.
QCoro::Task<int> sleeper(Clock& clock, std::vector<int>& steps) {
    steps.push_back(1);
    co_await sleepFor(clock, 290s);
    steps.push_back(2);
    co_await sleepFor(clock, 0ms);  // ready at once
    steps.push_back(3);
    co_await sleepFor(clock, 5s);
    steps.push_back(4);
    co_return 42;
}

TEST(FakeClock, SleepForCoroutineResumesOnAdvance) {
    FakeClock clock;
    std::vector<int> steps;
    // The task starts eagerly: the body runs up to its first sleep before the call returns, so
    // step 1 is already there.
    QCoro::Task<int> task = sleeper(clock, steps);
    EXPECT_EQ(steps, (std::vector<int>{1}));
    clock.advance(289s);
    EXPECT_EQ(steps, (std::vector<int>{1}));
    clock.advance(1s);
    // Steps 2 and 3 arrive in the same advance because the zero sleep between them does not wait
    // for another one.
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
    clock.advance(5s);
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(task.isReady());
    EXPECT_EQ(QCoro::waitFor(std::move(task)), 42);
}

TEST(ClockInstance, InstalledClockIsUsedUntilRemoved) {
    Clock& system = Clock::instance();
    {
        FakeClock fake;
        Clock::setInstance(&fake);
        EXPECT_EQ(&Clock::instance(), &fake);
        Clock::setInstance(nullptr);
        EXPECT_EQ(&Clock::instance(), &system);
        // Installed again so that the fake is the current instance when its destructor runs at the
        // end of the scope.
        Clock::setInstance(&fake);
    }  // a destroyed fake uninstalls itself
    EXPECT_EQ(&Clock::instance(), &system);
    const auto diff = system.now() - std::chrono::system_clock::now();
    EXPECT_LT(std::chrono::abs(diff), 5s);
}

// Runs the event loop until `done` or a one-second guard.
template <typename Pred>
bool spinTimersUntil(Pred done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The condition is asked once more, so one that came true in the last round of events still
    // counts as success.
    return done();
}

TEST(SystemClock, SingleShotRepeatingAndCancel) {
    auto clock = makeSystemClock();
    int single = 0, cancelled = 0, repeat = 0;
    const MonoTime start = clock->monotonic();
    MonoTime firedAt{};
    clock->singleShot(20ms, [&] {
        ++single;
        firedAt = clock->monotonic();
    });
    TimerId c = clock->singleShot(10ms, [&] { ++cancelled; });
    clock->cancel(c);
    TimerId r = 0;
    r = clock->repeating(5ms, [&] {
        if (++repeat == 3) clock->cancel(r);
    });
    ASSERT_TRUE(spinTimersUntil([&] { return single == 1 && repeat >= 3; }));
    // Only a lower bound is checked, since a real timer may be late but must not be early.
    EXPECT_GE(firedAt - start, 20ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(repeat, 3);
}

TEST(SystemClock, TimerStartedOnAnotherThreadFiresOnTheClocksThread) {
    auto clock = makeSystemClock();
    std::atomic<bool> fired{false};
    std::atomic<QThread*> firedOn{nullptr};
    std::thread other([&] {
        clock->singleShot(1ms, [&] {
            firedOn = QThread::currentThread();
            fired = true;
        });
        TimerId never = clock->singleShot(1ms, [&] { ADD_FAILURE() << "cancelled timer fired"; });
        clock->cancel(never);
    });
    // The thread has ended before the event loop is spun, so the callback cannot depend on the
    // thread that created the timer still running.
    other.join();
    ASSERT_TRUE(spinTimersUntil([&] { return fired.load(); }));
    EXPECT_EQ(firedOn.load(), QThread::currentThread());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace
}  // namespace kh
