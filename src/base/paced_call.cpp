/*
 * Runs a function once per burst of requests, with timer_ marking a pending call.
 */
#include "base/paced_call.h"

namespace kh {

PacedCall::PacedCall(Clock& clock, Millis pace, std::function<void()> fn)
    : clock_(clock), pace_(pace), fn_(std::move(fn)) {}

PacedCall::~PacedCall() {
    if (timer_) clock_.cancel(*timer_);
}

void PacedCall::request() {
    if (timer_) return;
    timer_ = clock_.singleShot(pace_, [this] {
        // Cleared first, or a request made inside fn_ would be dropped.
        timer_.reset();
        fn_();
    });
}

}  // namespace kh
