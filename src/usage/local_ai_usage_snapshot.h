#pragma once
// Day-by-day token and cost history of the local coding agents, as the usage tool reports it.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kh {

struct LocalAIUsageSnapshot {
    using Time = std::chrono::system_clock::time_point;

    struct Agent {
        std::string id;  // "claude" or "codex"
        std::int64_t tokens = 0;
        double estimatedCost = 0;
        std::vector<std::string> unpricedModels;
        std::int64_t inputTokens = 0;
        std::int64_t outputTokens = 0;
        std::int64_t cacheCreationTokens = 0;
        std::int64_t cacheReadTokens = 0;
        bool operator==(const Agent&) const = default;
    };

    struct Day {
        Time date;                  // local midnight of the calendar day
        std::vector<Agent> agents;  // ascending by id
        bool operator==(const Day&) const = default;
    };

    std::vector<Day> days;  // oldest first
    Time capturedAt;

    bool operator==(const LocalAIUsageSnapshot&) const = default;
};

}  // namespace kh
