#pragma once
// The learned-correction rules the store applies to its decoded content: expiry, immediate
// activation, merging an extraction, ranking of active words and marking use. Pure: the time is
// always passed in.

#include <cstddef>
#include <string>
#include <vector>

#include "recognition_boost/boost_types.h"

namespace kh::rb_rules {

inline constexpr std::int64_t kExpirySeconds = 7'776'000;  // 90 days
inline constexpr std::size_t kMaxRevisions = 100;

// Removes expired words (strictly older than now - 90 days); returns how many were removed.
std::size_t removeExpiredHotwords(RecognitionBoostFile& content, TimePoint now);

bool activatesImmediately(const std::string& word, const std::vector<std::string>& readings);

// Merges the extraction and the revision into content (expiry must already have run).
void merge(RecognitionBoostFile& content, const RecognitionBoostExtraction& extraction,
           const RecognitionBoostPendingRevision& revision, const std::string& revisedText, TimePoint now);

// Active words ranked (count, last use, last seen; stable), case-insensitive duplicates removed,
// at most `limit` (a negative limit means no limit).
std::vector<StoredRecognitionHotword> rankedActive(const std::vector<StoredRecognitionHotword>& words,
                                                   long limit);

// Sets lastUsedAt on active words named (ignoring case); returns whether any changed.
bool markUsed(RecognitionBoostFile& content, const std::vector<std::string>& words, TimePoint date);

}  // namespace kh::rb_rules
