/*
 * Eases five bars toward a weighted, jittered level: tick() moves the stored bars, and heights()
 * scales them to points without changing them.
 */
#include "ui/overlay/level_meter.h"

#include <algorithm>
#include <memory>
#include <random>

namespace kh::overlay {

LevelMeter::LevelMeter(std::function<double()> jitter) : jitter_(std::move(jitter)) {
    if (!jitter_) {
        // Held by pointer so that copies of the function go on drawing from one sequence.
        auto engine = std::make_shared<std::mt19937>(std::random_device{}());
        jitter_ = [engine] { return std::uniform_real_distribution<double>(0.96, 1.04)(*engine); };
    }
}

void LevelMeter::tick(double level) {
    const double base = std::max(level, 0.08);
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        const double target = jitter_() * base * kWeights[i];
        // A bar at 0.12 with target 1 rises to 0.472 in one tick; one at 1 with target 0.1 falls
        // only to 0.865.
        const double rate = bars_[i] < target ? 0.4 : 0.15;
        bars_[i] += rate * (target - bars_[i]);
    }
}

std::array<double, 5> LevelMeter::heights(double maxHeight, double minBar) const {
    std::array<double, 5> out{};
    for (std::size_t i = 0; i < bars_.size(); ++i)
        out[i] = std::max(minBar, bars_[i] * maxHeight);
    return out;
}

}  // namespace kh::overlay
