#pragma once
// The nine usage counters of the current clock hour, kept in the settings store so they survive
// restarts: "analyticsHourlyStats.bucket" names the hour ("2025-03-01T08", Asia/Shanghai time) and
// "analyticsHourlyStats.<counter>" holds each count. Main thread only (read-add-write unlocked).

#include "base/clock.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kh {

class SettingsStore;

class HourlyStats {
public:
    static constexpr std::string_view prefix = "analyticsHourlyStats.";
    // The counter names, in the order of the hourly event's properties.
    static const std::array<std::string, 9>& counterNames();
    static bool isCounter(std::string_view key);
    // "%04d-%02d-%02dT%02d" of `t` in Asia/Shanghai (the system's zone when that one is unknown).
    static std::string hourBucket(WallTime t);

    // One finished hour as it is reported.
    struct Hour {
        std::string bucket;
        std::vector<std::pair<std::string, std::int64_t>> counters;  // all nine, in order
        bool anyAboveZero() const;
    };

    explicit HourlyStats(SettingsStore& settings);

    std::optional<std::string> storedBucket() const;
    // A bucket is stored and it is not the hour of `now`.
    bool isDue(WallTime now) const;
    // Stores the bucket of `now` when none is stored, then adds `delta` to the counter (saturating
    // at the ends of the 64-bit range). Unknown names change nothing.
    void add(std::string_view key, std::int64_t delta, WallTime now);
    // Reads the stored hour and removes it (the bucket and all nine counters); absent when no
    // bucket is stored.
    std::optional<Hour> take();
    // Removes the bucket and all nine counters.
    void clear();

private:
    static std::string keyOf(std::string_view name);
    SettingsStore& settings_;
};

}  // namespace kh
