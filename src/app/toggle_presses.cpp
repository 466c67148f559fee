#include "app/toggle_presses.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/debug_log.h"

namespace kh {

namespace {

std::string millis(std::chrono::steady_clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

TogglePresses::TogglePresses(Clock& clock, std::function<void()> toggle, std::function<bool()> requestWaiting)
    : clock_(clock), toggle_(std::move(toggle)), requestWaiting_(std::move(requestWaiting)) {}

TogglePresses::~TogglePresses() {
    if (pending_) clock_.cancel(pending_);
}

void TogglePresses::request(std::optional<MonoTime> started) {
    const MonoTime now = clock_.monotonic();
    const MonoTime at = std::min(started.value_or(now), now);
    if (pending_) {
        const auto apart = at > *latest_ ? at - *latest_ : *latest_ - at;
        if (apart <= kRepeatPace) {
            // A run started right after the late one (or right before it, overtaken on its way
            // here): a held key repeating, not a new press.
            clock_.cancel(pending_);
            pending_ = 0;
            DebugLog::log("[instance] toggle ignored: the key is held and repeats the command");
        } else if (at > *latest_) {
            // Nothing started within the repeat pace after the late run: it was a press.
            toggleLate();
        }
        // A run started well before the late one belongs to a press already counted: it says
        // nothing about the late one, which is still decided by what starts after it.
    }
    if (latest_ && at <= *latest_) {
        DebugLog::log("[instance] toggle ignored: started " + millis(*latest_ - at) +
                      " ms before a run already seen (a held key repeats)");
        return;
    }
    const auto previous = std::exchange(latest_, at);
    const auto gap = previous ? at - *previous : std::chrono::steady_clock::duration::max();
    if (gap < kRepeatWindow) {
        DebugLog::log("[instance] toggle ignored: started " + millis(gap) +
                      " ms after the previous run (a held key repeats)");
        return;
    }
    if (gap > kLongestRepeatDelay) {
        if (toggle_) toggle_();
        return;
    }
    lateArrived_ = now;
    pending_ = clock_.singleShot(kRepeatPace, [this] { decideLate(); });
}

void TogglePresses::decideLate() {
    pending_ = 0;
    // A request already here but not yet handed over may be the repeat that shows the key is held.
    if (requestWaiting_ && requestWaiting_() && clock_.monotonic() - lateArrived_ < kLongestDecisionWait) {
        pending_ = clock_.singleShot(kWaitingRecheck, [this] { decideLate(); });
        return;
    }
    if (toggle_) toggle_();
}

void TogglePresses::toggleLate() {
    clock_.cancel(pending_);
    pending_ = 0;
    if (toggle_) toggle_();
}

}  // namespace kh
