#pragma once
// Reads Claude Code transcripts into TranscriptSnapshots: the pure line functions (snapshot,
// first timestamp, latest prompt, cost) and the reader that caches per transcript file.

#include "usage/pricing.h"
#include "usage/transcript_files.h"
#include "usage/transcript_snapshot.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kh {

class Clock;

namespace ClaudeModelCatalog {
// Context window in tokens, by exact id, by family (date stamp and "-latest" removed), or 200,000
// for any "claude-…-4-…" id; nothing otherwise.
std::optional<std::int64_t> contextLimit(const std::optional<std::string>& modelId);
}  // namespace ClaudeModelCatalog

// The catalogue id under which a transcript's model id is priced, or empty.
std::string normalizeModelId(const std::string& modelId, const PricingCatalog& pricing);

class SessionTranscriptReader {
public:
    using Time = std::chrono::system_clock::time_point;

    static constexpr std::uint64_t kSnapshotTailBytes = 0x10000;
    static constexpr std::uint64_t kFirstTimestampHeadBytes = 4096;
    static constexpr std::uint64_t kCostTailBytes = 0x500000;
    static constexpr std::chrono::seconds kCostCacheLifetime{5};

    struct CostAggregate {
        double cost = 0;
        bool isPartial = false;
        std::int64_t inputTokens = 0;
        std::int64_t cacheCreationTokens = 0;
        std::int64_t cacheCreation5mTokens = 0;
        std::int64_t cacheCreation1hTokens = 0;
        std::int64_t cacheReadTokens = 0;
        std::int64_t outputTokens = 0;
        std::vector<std::string> unknownModels;  // sorted, distinct
        bool operator==(const CostAggregate&) const = default;
    };

    static TranscriptSnapshot extractSnapshot(const std::vector<std::string>& lines);
    static std::optional<Time> extractFirstTimestamp(const std::vector<std::string>& lines);
    static std::optional<std::string> latestPromptText(const std::vector<std::string>& lines);
    static CostAggregate computeCost(const std::vector<std::string>& lines, const PricingCatalog& pricing);

    // One reader per process; every call is serialised, and blocking: call it off the main thread.
    explicit SessionTranscriptReader(const Clock& clock);

    std::optional<TranscriptSnapshot> refresh(const std::optional<std::string>& transcriptPath,
                                              const PricingCatalog& pricing);
    void invalidate(const std::optional<std::string>& transcriptPath);
    // Forgets every cost and every snapshot, so the next refresh prices again.
    void invalidateCostCache();

private:
    struct CacheEntry {
        Time mtime;
        std::uint64_t size = 0;
        TranscriptSnapshot snapshot;
    };
    struct CostCacheEntry {
        std::uint64_t size = 0;
        CostAggregate aggregate;
        Time computedAt;
    };
    struct FirstTimestampEntry {
        std::optional<Time> resolved;  // empty: the head holds none
        std::uint64_t capturedSize = 0;
    };

    std::optional<Time> resolveFirstTimestamp(const std::filesystem::path& url, std::uint64_t fileSize);
    std::optional<CostAggregate> computeCostIfNeeded(const std::filesystem::path& url, std::uint64_t fileSize,
                                                     const PricingCatalog& pricing);
    void warnAboutUnknownModels(const std::vector<std::string>& models);

    const Clock& clock_;
    std::mutex mutex_;
    std::map<std::filesystem::path, CacheEntry> cache_;
    std::map<std::filesystem::path, CostCacheEntry> costCache_;
    std::set<std::string> warnedUnknownModels_;
    std::map<std::filesystem::path, FirstTimestampEntry> firstTimestampCache_;
};

}  // namespace kh
