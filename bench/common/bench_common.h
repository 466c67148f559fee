#pragma once
// Small helpers of the benchmark programs.

#include <chrono>
#include <fstream>

namespace kh::bench {

// The machine's one-minute load average, printed beside figures taken on a busy machine.
inline double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

inline double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace kh::bench
