/*
 * Drives the meter from a repeating clock timer whose id doubles as the running state.
 */
#include "ui/overlay/level_meter_ticker.h"

#include "base/clock.h"

namespace kh::overlay {

LevelMeterTicker::LevelMeterTicker(Clock& clock, std::function<double()> level, std::function<void()> moved)
    : clock_(clock), level_(std::move(level)), moved_(std::move(moved)) {}

LevelMeterTicker::~LevelMeterTicker() {
    // The timer's callback captures `this`, so it must not outlive the ticker.
    setRunning(false);
}

void LevelMeterTicker::setRunning(bool running) {
    if (running && !timer_) {
        meter_ = LevelMeter();
        timer_ = clock_.repeating(Millis{33}, [this] {
            meter_.tick(level_());
            if (moved_) moved_();
        });
    } else if (!running && timer_) {
        clock_.cancel(timer_);
        // Zero means no timer: running() turns false and the next start is accepted.
        timer_ = 0;
    }
}

}  // namespace kh::overlay
