#pragma once
// Codex quota figures of one report: up to two rolling windows.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kh {

struct CodexRateLimits {
    using Time = std::chrono::system_clock::time_point;

    struct Window {
        double usedPercent = 0;  // as reported, not clamped
        std::optional<std::int64_t> windowMinutes;
        std::optional<Time> resetsAt;
        bool operator==(const Window&) const = default;
    };

    std::optional<Window> primary;
    std::optional<Window> secondary;
    std::optional<std::string> planType;
    Time capturedAt{};
    std::optional<std::string> accountId;

    bool operator==(const CodexRateLimits&) const = default;

    bool hasUsageWindow() const { return primary || secondary; }
    // First window longer than one day.
    std::optional<Window> longWindow() const {
        for (const auto* w : {&primary, &secondary})
            if (*w && (*w)->windowMinutes && *(*w)->windowMinutes > 1440) return **w;
        return std::nullopt;
    }
    // First window of at most one day, or of unknown length.
    std::optional<Window> shortWindow() const {
        for (const auto* w : {&primary, &secondary})
            if (*w && (!(*w)->windowMinutes || *(*w)->windowMinutes <= 1440)) return **w;
        return std::nullopt;
    }
};

}  // namespace kh
