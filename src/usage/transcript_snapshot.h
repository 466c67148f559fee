#pragma once
// What the transcript reader knows about one agent session. Header-only so that the session
// model can hold it without linking the usage library.

#include "usage/subagent_info.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kh {

struct TranscriptSnapshot {
    using Time = std::chrono::system_clock::time_point;

    std::optional<std::string> model;
    std::optional<std::int64_t> contextPromptTokens;
    std::optional<std::int64_t> contextLimitTokens;
    std::optional<std::string> gitBranch;
    std::optional<std::string> cliVersion;
    std::optional<std::string> customTitle;
    std::optional<SubagentInfo> activeSubagent;
    std::optional<std::string> serviceTier;
    std::optional<std::string> entrypoint;
    std::optional<std::string> lastPromptText;
    std::optional<Time> firstTimestamp;
    std::optional<Time> lastTimestamp;
    std::optional<Time> transcriptMtime;
    int turnCount = 0;
    int compactCount = 0;
    int deniedToolCount = 0;
    std::optional<double> totalCostUSD;
    bool costIsPartial = false;
    std::optional<std::int64_t> totalInputTokens;
    std::optional<std::int64_t> totalCacheCreationTokens;
    std::optional<std::int64_t> totalCacheReadTokens;
    std::optional<std::int64_t> totalOutputTokens;

    bool operator==(const TranscriptSnapshot&) const = default;

    // Share of cache reads among all input tokens; absent unless all three counts are known and
    // their sum is positive.
    std::optional<double> cacheHitRatio() const {
        if (!totalInputTokens || !totalCacheCreationTokens || !totalCacheReadTokens) return std::nullopt;
        const double sum =
            double(*totalInputTokens) + double(*totalCacheCreationTokens) + double(*totalCacheReadTokens);
        if (sum <= 0) return std::nullopt;
        return double(*totalCacheReadTokens) / sum;
    }
};

}  // namespace kh
