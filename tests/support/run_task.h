#pragma once
// Runs a coroutine to completion from a test (QCoro::waitFor alone would keep waiting when the
// task ends with an exception): either with its outcome captured, or rethrowing what it threw;
// and reading what a captured failure was.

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

// What `read` gives of the exception in `e` when that is an E (or derived from one); none when
// `e` is empty or holds something else.
template <typename E, typename Read>
auto readErrorAs(const std::exception_ptr& e, Read read)
    -> std::optional<std::invoke_result_t<Read, const E&>> {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const E& error) {
        return read(error);
    } catch (...) {
    }
    return std::nullopt;
}

// Runs a task to its end and gives its value, or rethrows what it threw.
template <typename T>
T runTask(QCoro::Task<T> task) {
    auto outcome = run(std::move(task));
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

}  // namespace kh::test
