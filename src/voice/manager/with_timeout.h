#pragma once
// The time-out race: an asynchronous operation against a sleep of `seconds`; whichever ends
// first decides. The operation's result or error passes through; a limit that passes first
// throws ASRError timeout ("语音识别超时 (15s)" whatever the limit), and a cancellation of the
// caller's task throws TaskCancelled. The race really bounds the caller: it returns at the
// limit even when the operation ignores cancellation. The losing sleep is cancelled; a losing
// operation is left to end on its own (its frame, and whatever it captured, stays alive until
// it does), so the caller closes whatever the operation works on.

#include "asr/asr_error.h"
#include "base/clock.h"
#include "voice/manager/task_control.h"

#include <QCoro/QCoroTask>

#include <cmath>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kh {

namespace detail {

template <typename T>
struct RaceState {
    bool settled = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    Clock* clock = nullptr;
    TimerId timer = 0;
    TaskHandle caller;
    std::uint64_t wakeId = 0;

    void settle(std::optional<T> v, std::exception_ptr e) {
        if (settled) return;
        settled = true;
        value = std::move(v);
        error = e;
        if (timer != 0 && clock) clock->cancel(timer);
        if (caller) caller->removeOnCancel(wakeId);
        if (auto w = std::exchange(waiter, nullptr)) w.resume();
    }
};

template <typename T>
QCoro::Task<void> runRaceOperation(std::shared_ptr<RaceState<T>> state,
                                   std::function<QCoro::Task<T>()> operation) {
    try {
        T result = co_await operation();
        state->settle(std::move(result), nullptr);
    } catch (...) {
        state->settle(std::nullopt, std::current_exception());
    }
}

template <typename T>
struct RaceAwaiter {
    std::shared_ptr<RaceState<T>> state;
    bool await_ready() const noexcept { return state->settled; }
    void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
    T await_resume() {
        if (state->error) std::rethrow_exception(state->error);
        return std::move(*state->value);
    }
};

}  // namespace detail

template <typename T>
QCoro::Task<T> withTimeout(Clock& clock, double seconds, std::function<QCoro::Task<T>()> operation,
                           TaskHandle caller = nullptr) {
    auto state = std::make_shared<detail::RaceState<T>>();
    state->clock = &clock;
    state->caller = caller;
    if (caller && caller->cancelled()) throw TaskCancelled();
    // The sleeping side: whole milliseconds of the limit (a fraction below 1 ms is dropped).
    const double ms = std::isfinite(seconds) && seconds > 0 ? std::floor(seconds * 1000.0) : 0.0;
    std::weak_ptr<detail::RaceState<T>> weak = state;
    state->timer = clock.singleShot(Millis(static_cast<std::int64_t>(ms)), [weak] {
        if (auto s = weak.lock()) {
            s->timer = 0;
            s->settle(std::nullopt, std::make_exception_ptr(ASRError(ASRError::Kind::timeout)));
        }
    });
    if (caller) {
        state->wakeId = caller->onCancel([weak] {
            if (auto s = weak.lock()) s->settle(std::nullopt, std::make_exception_ptr(TaskCancelled()));
        });
    }
    // The operation runs detached: its frame keeps the state (and the operation) alive.
    detail::runRaceOperation<T>(state, std::move(operation));
    // A named awaiter and result: GCC 12 mishandles temporaries of `co_return co_await`.
    detail::RaceAwaiter<T> awaiter{state};
    T result = co_await awaiter;
    co_return result;
}

}  // namespace kh
