#pragma once
// The five-bar level meter's motion: on every tick each bar moves toward the input level times
// its weight (with a little jitter), quickly upwards and slowly downwards. Silence keeps a faint
// movement. Bar values are relative heights (1 = the meter's maximum height).

#include <array>
#include <functional>

namespace kh::overlay {

class LevelMeter {
public:
    static constexpr std::array<double, 5> kWeights{0.5, 0.8, 1.0, 0.75, 0.55};

    // `jitter` answers a factor in [0.96, 1.04] per bar and tick; a random one when empty.
    explicit LevelMeter(std::function<double()> jitter = {});

    void tick(double level);
    const std::array<double, 5>& bars() const { return bars_; }
    // Bar heights in points for a meter of `maxHeight`, never below `minBar`.
    std::array<double, 5> heights(double maxHeight, double minBar) const;

private:
    std::function<double()> jitter_;
    std::array<double, 5> bars_{0.12, 0.12, 0.12, 0.12, 0.12};
};

}  // namespace kh::overlay
