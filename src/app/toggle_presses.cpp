#include "app/toggle_presses.h"

#include <string>
#include <utility>

#include "base/debug_log.h"

namespace kh {

TogglePresses::TogglePresses(Clock& clock, std::function<void()> toggle)
    : clock_(clock), toggle_(std::move(toggle)) {}

TogglePresses::~TogglePresses() {
    if (pending_) clock_.cancel(pending_);
}

void TogglePresses::request() {
    const MonoTime now = clock_.monotonic();
    const auto previous = std::exchange(latest_, now);
    if (pending_) {
        // The late request is followed at once by this one: a held key repeating, not a new press.
        clock_.cancel(pending_);
        pending_ = 0;
        DebugLog::log("[instance] toggle ignored: the key is held and repeats the command");
    }
    const auto gap = previous ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *previous)
                              : std::chrono::milliseconds::max();
    if (gap < kRepeatWindow) {
        DebugLog::log("[instance] toggle ignored: " + std::to_string(gap.count()) +
                      " ms after the previous request (a held key repeats)");
        return;
    }
    if (gap > kLongestRepeatDelay) {
        if (toggle_) toggle_();
        return;
    }
    pending_ = clock_.singleShot(kRepeatPace, [this] {
        pending_ = 0;
        if (toggle_) toggle_();
    });
}

}  // namespace kh
