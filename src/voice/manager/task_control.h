#pragma once
// Handles of the voice manager's main-thread tasks: a cancellation flag that also wakes what the
// task is waiting on (a sleep, a race), and an end signal other tasks can await. A task holds its
// control for its whole run and calls finish() when it ends (FinishGuard does it on every path).

#include "base/clock.h"

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kh {

// What a wait ends with when the task waiting was cancelled.
class TaskCancelled : public std::runtime_error {
public:
    TaskCancelled() : std::runtime_error("cancelled") {}
};

class TaskControl {
public:
    static std::shared_ptr<TaskControl> make() { return std::make_shared<TaskControl>(); }

    bool cancelled() const { return cancelled_; }
    // Sets the flag and runs the wake-ups registered with onCancel (once). Main thread.
    void cancel();
    // Registers a wake-up; returns an id for removeOnCancel. Runs at once when already cancelled.
    std::uint64_t onCancel(std::function<void()> wake);
    void removeOnCancel(std::uint64_t id);

    bool finished() const { return finished_; }
    void finish();  // marks the task ended and resumes every waiter

    // `co_await control->ended();` resumes when the task has ended (at once when it already has).
    struct EndAwaiter {
        TaskControl& control;
        bool await_ready() const noexcept { return control.finished_; }
        void await_suspend(std::coroutine_handle<> h) { control.waiters_.push_back(h); }
        void await_resume() const noexcept {}
    };
    EndAwaiter ended() { return EndAwaiter{*this}; }

private:
    bool cancelled_ = false;
    bool finished_ = false;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::function<void()>> wakes_;
    std::vector<std::coroutine_handle<>> waiters_;
};

using TaskHandle = std::shared_ptr<TaskControl>;

// Calls finish() on the control when the coroutine frame holding it goes away.
class FinishGuard {
public:
    explicit FinishGuard(TaskHandle control) : control_(std::move(control)) {}
    ~FinishGuard() {
        if (control_) control_->finish();
    }
    FinishGuard(const FinishGuard&) = delete;
    FinishGuard& operator=(const FinishGuard&) = delete;

private:
    TaskHandle control_;
};

// A sleep on `clock` that a cancellation of `control` ends at once. Resumes true when the time
// passed, false when it was cut short. A null control sleeps the whole time.
class CancellableSleep {
public:
    CancellableSleep(Clock& clock, Millis delay, TaskHandle control);
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> h);
    bool await_resume() const noexcept { return state_->elapsed; }

private:
    struct State {
        bool done = false;
        bool elapsed = false;
        TimerId timer = 0;
        std::uint64_t wakeId = 0;
    };
    Clock& clock_;
    Millis delay_;
    TaskHandle control_;
    std::shared_ptr<State> state_;
};

inline CancellableSleep sleepUnlessCancelled(Clock& clock, Millis delay, TaskHandle control) {
    return {clock, delay, std::move(control)};
}

}  // namespace kh
