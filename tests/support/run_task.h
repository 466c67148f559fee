#pragma once
// Runs a coroutine to completion from a test (QCoro::waitFor alone would keep waiting when the
// task ends with an exception): either with its outcome captured, or rethrowing what it threw.

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kh::test {

// What a task ended with: its value (true for a task without one), or what it threw.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task) {
    Outcome<T> o;
    try {
        o.value = co_await task;
    } catch (...) {
        o.error = std::current_exception();
    }
    co_return o;
}

inline QCoro::Task<Outcome<bool>> capture(QCoro::Task<void> task) {
    Outcome<bool> o;
    try {
        co_await task;
        o.value = true;
    } catch (...) {
        o.error = std::current_exception();
    }
    co_return o;
}

// Runs a task to its end and gives its Outcome.
template <typename T>
auto run(QCoro::Task<T> task) {
    return QCoro::waitFor(capture(std::move(task)));
}

// Runs a task to its end and gives its value, or rethrows what it threw.
template <typename T>
T runTask(QCoro::Task<T> task) {
    auto outcome = run(std::move(task));
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

}  // namespace kh::test
