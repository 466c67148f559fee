#pragma once
// Day-by-day token and cost history of the local coding agents, as the usage tool reports it.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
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
        // Sum of the agents' costs; absent when any agent lists an unpriced model.
        std::optional<double> estimatedCost() const;
    };

    struct AgentTotals {
        std::int64_t inputTokens = 0;
        std::int64_t outputTokens = 0;
        std::int64_t cacheCreationTokens = 0;
        std::int64_t cacheReadTokens = 0;
        std::optional<double> estimatedCost;
        std::vector<std::string> unpricedModels;
        bool operator==(const AgentTotals&) const = default;
    };

    struct Total {
        std::int64_t tokens = 0;
        std::optional<double> cost;
        bool operator==(const Total&) const = default;
    };

    std::vector<Day> days;  // oldest first
    Time capturedAt;

    bool operator==(const LocalAIUsageSnapshot&) const = default;

    // Windows of `days` local calendar days ending with the day of `endingAt` (at least one day).
    std::optional<Day> day(Time at) const;
    AgentTotals totals(const std::string& agentId, Time endingAt, int days) const;
    Total total(Time endingAt, int days) const;
    // Tokens per day, oldest first, max(days, 2) values, the end day last.
    std::vector<double> tokenTrend(Time endingAt, int days) const;
    // A copy holding only the agents whose ids (any case) are in `agentIds`; empty days stay.
    LocalAIUsageSnapshot limited(const std::set<std::string>& agentIds) const;
    // At least one day with a non-zero token sum.
    bool hasTokens() const;
};

// Cache-file form: times as seconds since 2001-01-01 00:00:00 UTC; every key required on reading.
nlohmann::json toJson(const LocalAIUsageSnapshot& snapshot);
std::optional<LocalAIUsageSnapshot> localAIUsageSnapshotFromJson(const nlohmann::json& value);

}  // namespace kh
