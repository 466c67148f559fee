#pragma once
// One calendar day of one agent in the daily usage report, in the shape the usage figures are
// read from (the report of the pinned tools, or the same figures computed in-process).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kh {

struct UsageModelCounts {
    std::int64_t inputTokens = 0, outputTokens = 0, cacheCreationTokens = 0, cacheReadTokens = 0;
    bool operator==(const UsageModelCounts&) const = default;
};

struct UsageModelBreakdown {
    std::string modelName;
    double cost = 0;
    UsageModelCounts counts;
    bool operator==(const UsageModelBreakdown&) const = default;
};

struct UsageDayRow {
    std::string date;  // yyyy-MM-dd, the local calendar day
    std::int64_t totalTokens = 0;
    std::optional<double> totalCost;
    std::optional<double> costUSD;  // read when totalCost is absent
    std::optional<std::vector<std::string>> modelsUsed;
    std::optional<std::vector<UsageModelBreakdown>> modelBreakdowns;              // with cost
    std::optional<std::vector<std::pair<std::string, UsageModelCounts>>> models;  // without cost
    bool operator==(const UsageDayRow&) const = default;
};

}  // namespace kh
