#pragma once
// What the transcript reader knows about one agent session. Header-only so that the session
// model can hold it without linking the usage library.

#include "usage/subagent_info.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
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

    // How full the context window is, in whole percent: the last request's prompt tokens over
    // the window's limit, rounded down, at most 100 (a prompt at or over the limit is 100, one of
    // no tokens 0); absent unless both counts are known and the limit is positive. Worked out in
    // integers, so that no count, however large, overflows and 29 of 100 is 29. The session cards
    // and the device's session list both show this number.
    std::optional<std::int64_t> contextPercent() const {
        if (!contextPromptTokens || !contextLimitTokens || *contextLimitTokens <= 0) return std::nullopt;
        const std::int64_t prompt = *contextPromptTokens;
        const std::int64_t limit = *contextLimitTokens;
        if (prompt <= 0) return 0;
        if (prompt >= limit) return 100;
        // Below the limit the quotient is under 100; a product beyond 64 bits is taken in
        // extended precision.
        const std::int64_t percent = prompt <= std::numeric_limits<std::int64_t>::max() / 100
                                         ? prompt * 100 / limit
                                         : static_cast<std::int64_t>(static_cast<long double>(prompt) * 100 /
                                                                     static_cast<long double>(limit));
        return std::clamp<std::int64_t>(percent, 0, 100);
    }
};

}  // namespace kh
