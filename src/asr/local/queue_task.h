#pragma once
// Runs a function on a serial queue and lets a coroutine await its result; the coroutine resumes
// on its own thread's event loop.

#include "base/serial_queue.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>

#include <memory>
#include <type_traits>

namespace kh {

template <typename T, typename Fn>
QFuture<T> postForResult(SerialQueue& queue, Fn fn) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    queue.post([promise, fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<T>) {
            fn();
        } else {
            promise->addResult(fn());
        }
        promise->finish();
    });
    return future;
}

template <typename T>
QCoro::Task<T> awaitFuture(QFuture<T> future) {
    if constexpr (std::is_void_v<T>) {
        co_await future;
    } else {
        co_return co_await future;
    }
}

// Not a coroutine itself: the function is handed to the queue before anything is awaited. In a
// coroutine, build the future in a statement of its own rather than awaiting a lambda temporary.
template <typename Fn>
auto onQueue(SerialQueue& queue, Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>> {
    using T = std::invoke_result_t<Fn>;
    return awaitFuture<T>(postForResult<T>(queue, std::move(fn)));
}

}  // namespace kh
