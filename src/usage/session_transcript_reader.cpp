/*
 * Turns a transcript path into a snapshot and avoids rereading a file whose size and modification
 * time are unchanged. refresh() extracts the snapshot from the end of the file, corrects its first
 * timestamp from the head, and adds a cost computed over a larger tail. Snapshots, costs and first
 * timestamps have separate caches under the resolved path. One mutex guards them all: the public
 * methods take it, and the private helpers rely on it being held, so they must not lock it again.
 */
#include "usage/session_transcript_reader.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/dir_listing.h"

#include <system_error>

namespace kh {

namespace fs = std::filesystem;

namespace {

// The transcript's path with symbolic links resolved (as far as they exist).
fs::path resolvedUrl(const std::string& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    // If resolving fails, the path as given still serves as the key. Otherwise a link and its
    // target share one cache entry.
    return ec ? fs::path(path) : resolved;
}

}  // namespace

SessionTranscriptReader::SessionTranscriptReader(const Clock& clock) : clock_(clock) {}

std::optional<TranscriptSnapshot> SessionTranscriptReader::refresh(
    const std::optional<std::string>& transcriptPath, const PricingCatalog& pricing) {
    if (!transcriptPath || transcriptPath->empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    const fs::path url = resolvedUrl(*transcriptPath);
    const auto status = statPath(url.string(), /*followLinks=*/true);
    if (!status) return std::nullopt;
    const Time mtime = status->modifiedAt;
    const std::uint64_t fileSize = status->size;

    // Pricing is not part of this check, so after a catalogue change an unchanged file keeps its
    // old cost until invalidateCostCache() is called.
    if (const auto it = cache_.find(url);
        it != cache_.end() && it->second.mtime == mtime && it->second.size == fileSize)
        return it->second.snapshot;

    std::optional<TranscriptTailChunk> chunk;
    try {
        chunk = ClaudeTranscriptTailReader::readTail(url, kSnapshotTailBytes);
    } catch (const std::system_error& e) {
        DebugLog::log("readTail failed for " + url.filename().string() + ": " + e.code().message());
        return std::nullopt;
    }
    if (!chunk) return std::nullopt;

    TranscriptSnapshot snapshot = extractSnapshot(chunk->lines);
    snapshot.transcriptMtime = mtime;
    // The tail only knows the earliest time within its own window. The head gives the start of the
    // whole file; if it yields none, the tail's value stays.
    if (auto first = resolveFirstTimestamp(url, fileSize)) snapshot.firstTimestamp = first;
    if (auto cost = computeCostIfNeeded(url, fileSize, pricing)) {
        snapshot.totalCostUSD = cost->cost;
        snapshot.costIsPartial = cost->isPartial;
        snapshot.totalInputTokens = cost->inputTokens;
        snapshot.totalCacheCreationTokens = cost->cacheCreationTokens;
        snapshot.totalCacheReadTokens = cost->cacheReadTokens;
        snapshot.totalOutputTokens = cost->outputTokens;
    }
    // Stores the time and size reported with the bytes read, not those of the earlier stat, so an
    // append between the two steps does not leave the entry marked with the older state.
    cache_[url] = CacheEntry{chunk->mtime, chunk->fileSize, snapshot};
    return snapshot;
}

std::optional<SessionTranscriptReader::Time> SessionTranscriptReader::resolveFirstTimestamp(
    const fs::path& url, std::uint64_t fileSize) {
    // Appending leaves the head as it was, so an entry stays valid while the file is at least as
    // large as when it was captured.
    if (const auto it = firstTimestampCache_.find(url); it != firstTimestampCache_.end()) {
        if (it->second.capturedSize > fileSize)
            firstTimestampCache_.erase(it);  // the file shrank: it was rewritten
        else
            return it->second.resolved;
    }
    std::optional<TranscriptTailChunk> head;
    try {
        head = ClaudeTranscriptTailReader::readHead(url, kFirstTimestampHeadBytes);
    } catch (const std::system_error& e) {
        DebugLog::log("readHead failed for " + url.filename().string() + ": " + e.code().message());
        // A failed read is not cached, so the next refresh tries again.
        return std::nullopt;
    }
    if (!head) return std::nullopt;
    const auto first = extractFirstTimestamp(head->lines);
    firstTimestampCache_[url] = FirstTimestampEntry{first, fileSize};
    return first;
}

std::optional<SessionTranscriptReader::CostAggregate> SessionTranscriptReader::computeCostIfNeeded(
    const fs::path& url, std::uint64_t fileSize, const PricingCatalog& pricing) {
    const Time now = clock_.now();
    // Both conditions must hold: growth forces a new computation at once, and a rewrite of equal
    // size is noticed once the lifetime has passed.
    if (const auto it = costCache_.find(url); it != costCache_.end() && it->second.size == fileSize &&
                                              now - it->second.computedAt < kCostCacheLifetime)
        return it->second.aggregate;
    std::optional<TranscriptTailChunk> tail;
    try {
        tail = ClaudeTranscriptTailReader::readTail(url, kCostTailBytes);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    CostAggregate aggregate = tail ? computeCost(tail->lines, pricing) : CostAggregate{};
    // The cost tail is 5 MiB, so a 6 MiB file is priced from its last 5 MiB and marked partial.
    aggregate.isPartial = fileSize > kCostTailBytes;
    costCache_[url] = CostCacheEntry{fileSize, aggregate, now};
    warnAboutUnknownModels(aggregate.unknownModels);
    return aggregate;
}

void SessionTranscriptReader::warnAboutUnknownModels(const std::vector<std::string>& models) {
    // insert() reports true only for a new name, so each model is logged once per reader; the
    // invalidate methods do not reset this.
    for (const auto& model : models)
        if (warnedUnknownModels_.insert(model).second)
            DebugLog::log("pricing: unknown model '" + model +
                          "' — cost will be skipped for this model until pricing catalog is updated");
}

void SessionTranscriptReader::invalidate(const std::optional<std::string>& transcriptPath) {
    if (!transcriptPath || transcriptPath->empty()) return;
    std::lock_guard lock(mutex_);
    const fs::path url = resolvedUrl(*transcriptPath);
    cache_.erase(url);
    costCache_.erase(url);
    firstTimestampCache_.erase(url);
}

void SessionTranscriptReader::invalidateCostCache() {
    std::lock_guard lock(mutex_);
    costCache_.clear();
    // Snapshots carry a copy of the cost, so clearing the costs alone would leave old figures in
    // use. First timestamps do not depend on prices and stay.
    cache_.clear();
}

}  // namespace kh
