#pragma once
// Time for the whole system: wall time, monotonic time and timers. Production code asks a Clock;
// tests hand in a FakeClock and advance virtual time, so long timers fire without waiting.

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

namespace kh {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;
using TimerId = std::uint64_t;

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual MonoTime monotonic() const = 0;
    // Timers fire on the thread that owns the clock (the main thread for the system clock).
    virtual TimerId singleShot(Millis delay, std::function<void()> fn) = 0;
    virtual TimerId repeating(Millis interval, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;

    // The process-wide clock: the system clock unless a test installed another one.
    static Clock& instance();
    // For tests: installs another clock.
    static void setInstance(Clock* clock);  // nullptr restores the system clock
};

// Awaitable sleep on a clock: `co_await sleepFor(clock, 20ms);` resumes on the clock's thread.
class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Millis delay) : clock_(clock), delay_(delay) {}
    bool await_ready() const noexcept { return delay_.count() <= 0; }
    void await_suspend(std::coroutine_handle<> h) {
        clock_.singleShot(delay_, [h]() mutable { h.resume(); });
    }
    void await_resume() const noexcept {}

private:
    Clock& clock_;
    Millis delay_;
};
inline SleepAwaiter sleepFor(Clock& clock, Millis delay) {
    return {clock, delay};
}

// QTimer-based clock on the calling thread's event loop.
std::unique_ptr<Clock> makeSystemClock();

// Virtual time for tests: nothing fires until advance() is called.
class FakeClock final : public Clock {
public:
    explicit FakeClock(WallTime start = WallTime{std::chrono::seconds{1'750'000'000}});
    ~FakeClock() override;
    WallTime now() const override;
    MonoTime monotonic() const override;
    TimerId singleShot(Millis delay, std::function<void()> fn) override;
    TimerId repeating(Millis interval, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    // Moves virtual time forward, firing every due timer in deadline order (ties in creation order).
    void advance(Millis by);
    // For tests: jumps the wall clock only (monotonic time is untouched).
    void setWall(WallTime t);
    std::size_t pendingTimers() const;  // For tests: timers not yet fired or cancelled

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kh
