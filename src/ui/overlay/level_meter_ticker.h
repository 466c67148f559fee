#pragma once
// Moves a level meter 30 times a second while it runs: every tick feeds it the current input
// level and reports that the bars moved. Each start begins from a resting meter; stopping cancels
// the timer, and so does destruction.

#include "ui/overlay/level_meter.h"

#include <cstdint>
#include <functional>

namespace kh {
class Clock;
}

namespace kh::overlay {

class LevelMeterTicker {
public:
    LevelMeterTicker(Clock& clock, std::function<double()> level, std::function<void()> moved);
    ~LevelMeterTicker();
    LevelMeterTicker(const LevelMeterTicker&) = delete;
    LevelMeterTicker& operator=(const LevelMeterTicker&) = delete;

    // Starts or stops the motion; a repeated call with the same value changes nothing.
    void setRunning(bool running);
    bool running() const { return timer_ != 0; }
    LevelMeter& meter() { return meter_; }
    const LevelMeter& meter() const { return meter_; }

private:
    Clock& clock_;
    std::function<double()> level_;
    std::function<void()> moved_;
    LevelMeter meter_;
    std::uint64_t timer_ = 0;  // the clock's timer while running
};

}  // namespace kh::overlay
