#pragma once
// A call made at most once per pace on a Clock: every `request()` while one is pending joins it,
// so a burst of changes costs one call, `pace` after the first of them. Destroying the PacedCall
// cancels a pending call, so an owner can hold one as a member and call into itself.

#include <functional>
#include <optional>

#include "base/clock.h"

namespace kh {

class PacedCall {
public:
    PacedCall(Clock& clock, Millis pace, std::function<void()> fn);
    ~PacedCall();
    PacedCall(const PacedCall&) = delete;
    PacedCall& operator=(const PacedCall&) = delete;

    // Calls `fn` `pace` from now, unless a call is pending already. A request made while `fn`
    // runs starts the next pace.
    void request();
    bool pending() const { return timer_.has_value(); }

private:
    Clock& clock_;
    Millis pace_;
    std::function<void()> fn_;
    std::optional<TimerId> timer_;
};

}  // namespace kh
