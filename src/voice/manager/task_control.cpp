/*
 * Ends waits early for cancelled tasks and tells other tasks when one has ended. Cancelling runs
 * the registered wake-ups once; a sleep arms both a clock timer and such a wake-up, and whichever
 * fires first marks the shared state done, disarms the other and resumes the coroutine.
 */
#include "voice/manager/task_control.h"

namespace kh {

void TaskControl::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    // Taken out of the member first, so a wake-up that calls onCancel or removeOnCancel does not
    // change the map being walked.
    auto wakes = std::move(wakes_);
    wakes_.clear();
    for (auto& [id, wake] : wakes) {
        if (wake) wake();
    }
}

std::uint64_t TaskControl::onCancel(std::function<void()> wake) {
    const auto id = nextId_++;
    // The id returned here was never stored, so removing it later does nothing.
    if (cancelled_) {
        if (wake) wake();
        return id;
    }
    wakes_.emplace(id, std::move(wake));
    return id;
}

void TaskControl::removeOnCancel(std::uint64_t id) {
    wakes_.erase(id);
}

void TaskControl::finish() {
    if (finished_) return;
    finished_ = true;
    wakes_.clear();
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto h : waiters)
        h.resume();
}

CancellableSleep::CancellableSleep(Clock& clock, Millis delay, TaskHandle control)
    : clock_(clock), delay_(delay), control_(std::move(control)), state_(std::make_shared<State>()) {}

bool CancellableSleep::await_ready() const noexcept {
    if (control_ && control_->cancelled()) return true;  // elapsed stays false
    if (delay_.count() <= 0) {
        state_->elapsed = true;
        return true;
    }
    return false;
}

void CancellableSleep::await_suspend(std::coroutine_handle<> h) {
    auto state = state_;
    Clock* clock = &clock_;
    std::weak_ptr<TaskControl> weakControl = control_;
    state->timer = clock_.singleShot(delay_, [state, h, weakControl]() mutable {
        if (state->done) return;
        state->done = true;
        state->elapsed = true;
        if (auto c = weakControl.lock()) c->removeOnCancel(state->wakeId);
        h.resume();
    });
    if (control_) {
        state->wakeId = control_->onCancel([state, h, clock]() mutable {
            if (state->done) return;
            state->done = true;
            clock->cancel(state->timer);
            h.resume();
        });
    }
}

}  // namespace kh
