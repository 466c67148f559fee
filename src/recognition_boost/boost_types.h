/*
 * Defines the records that make up the learned-corrections document and the pieces they are built
 * from. A file holds hotwords and revisions; a revision ties the recognised segments to the
 * revised text and to the extraction. A pending revision has the segments but neither of the
 * latter two. Equality is memberwise and lists compare in order, so the same entries in another
 * order make two records unequal.
 */
#pragma once
// The learned-correction records: what the store keeps, what the extraction produces and what
// a pending revision carries. Plain values compared by all their fields.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kh {

using TimePoint = std::chrono::system_clock::time_point;

enum class RecognitionBoostHotwordState { candidate, active };

struct StoredRecognitionHotword {
    std::string word;
    std::vector<std::string> readings;
    std::int64_t count = 0;
    TimePoint firstSeenAt{};
    TimePoint lastSeenAt{};
    // Empty when no use is recorded; the encoder then omits the key.
    std::optional<TimePoint> lastUsedAt;
    RecognitionBoostHotwordState state = RecognitionBoostHotwordState::candidate;
    bool operator==(const StoredRecognitionHotword&) const = default;
};

// The decoder fills this by position, and both members are strings: swapping them would still
// compile but exchange wrong and correct in decoded data.
struct RecognitionBoostReading {
    std::string wrong;
    std::string correct;
    bool operator==(const RecognitionBoostReading&) const = default;
};

// Also filled by position when decoded, so the member order matters here as well.
struct RecognitionBoostReplacement {
    std::string wrong;
    std::string correct;
    std::vector<std::string> hotwordCandidates;
    bool operator==(const RecognitionBoostReplacement&) const = default;
};

struct RecognitionBoostAddition {
    std::string text;
    std::vector<std::string> hotwordCandidates;
    bool operator==(const RecognitionBoostAddition&) const = default;
};

struct RecognitionBoostExtraction {
    std::vector<std::string> hotwords;
    std::vector<RecognitionBoostReading> readings;
    std::vector<std::string> deletions;
    std::vector<RecognitionBoostReplacement> replacements;
    std::vector<RecognitionBoostAddition> additions;
    // True only when all five lists are empty; a list added to this struct has to be added here
    // too, or an extraction holding just that list would count as empty.
    bool empty() const {
        return hotwords.empty() && readings.empty() && deletions.empty() && replacements.empty() &&
               additions.empty();
    }
    bool operator==(const RecognitionBoostExtraction&) const = default;
};

struct RecognitionBoostSegment {
    std::string id;  // UUID text, upper case
    std::string asrText;
    TimePoint createdAt{};
    bool operator==(const RecognitionBoostSegment&) const = default;
};

struct RecognitionBoostPendingRevision {
    std::string id;
    std::vector<RecognitionBoostSegment> segments;
    TimePoint createdAt{};
    bool operator==(const RecognitionBoostPendingRevision&) const = default;
};

struct StoredRecognitionRevision {
    std::string id;
    TimePoint createdAt{};
    std::vector<RecognitionBoostSegment> segments;
    std::string revisedText;
    RecognitionBoostExtraction extraction;
    bool operator==(const StoredRecognitionRevision&) const = default;
};

struct RecognitionBoostFile {
    // Applies to a file built in memory; decoding overwrites it with the stored number.
    std::int64_t version = 1;
    TimePoint updatedAt{};
    std::vector<StoredRecognitionHotword> hotwords;
    std::vector<StoredRecognitionRevision> revisions;
    bool operator==(const RecognitionBoostFile&) const = default;
};

}  // namespace kh
