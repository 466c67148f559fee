#pragma once
// Runs a coroutine to completion and rethrows what it threw (QCoro::waitFor alone would keep
// waiting when the task ends with an exception).

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace kh::test {

template <class T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> captureOutcome(QCoro::Task<T> task) {
    try {
        T value = co_await std::move(task);
        co_return std::make_pair(std::optional<T>(std::move(value)), std::exception_ptr{});
    } catch (...) {
        co_return std::make_pair(std::optional<T>{}, std::current_exception());
    }
}

template <class T>
T runTask(QCoro::Task<T> task) {
    auto [value, error] = QCoro::waitFor(captureOutcome(std::move(task)));
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

}  // namespace kh::test
