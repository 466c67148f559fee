#pragma once
// Cooperative cancellation for coroutines: check `cancelled()` after every co_await and stop
// touching state once it is true. Generation counters serve the same purpose for "superseded" tasks.

#include <atomic>
#include <cstdint>
#include <memory>

namespace kh {

class CancelToken {
public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true, std::memory_order_release); }
    bool cancelled() const { return flag_->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// A task captures `gen.current()` when it starts and compares after each await: a newer start wins.
class Generation {
public:
    std::uint64_t next() { return ++value_; }
    std::uint64_t current() const { return value_; }
    bool isCurrent(std::uint64_t g) const { return g == value_; }

private:
    std::uint64_t value_ = 0;
};

}  // namespace kh
