#pragma once
// Correction learning: sentence splitting, similarity, sentence pairing, the choice of what to
// extract from a recognised text and its revision, and handing the result to the store.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recognition_boost/boost_types.h"

namespace kh {

class RecognitionBoostStore;

struct RecognitionSentencePair {
    std::string asr;
    std::string revised;
    double score = 0;
    bool operator==(const RecognitionSentencePair&) const = default;
};

struct RecognitionBoostSimilarity {
    static double score(std::string_view a, std::string_view b);
    static std::string normalize(std::string_view text);
    static std::size_t levenshtein(const std::vector<std::string>& a, const std::vector<std::string>& b);
};

struct RecognitionBoostSentenceMatcher {
    static std::vector<std::string> split(std::string_view text);
    static std::vector<RecognitionSentencePair> pairs(std::string_view asr, std::string_view revised);
};

struct RecognitionBoostLearner {
    using ShouldMerge = std::function<bool(const std::string&, const std::string&)>;

    // Learns from one revision; with no store given, the shared one.
    static void learn(const std::string& id, const std::vector<RecognitionBoostSegment>& segments,
                      TimePoint createdAt, const std::string& revisedText, const std::string& sid,
                      const std::string& source, const ShouldMerge& shouldMerge = {},
                      RecognitionBoostStore* store = nullptr);
    static std::optional<RecognitionBoostExtraction> extraction(std::string_view asr,
                                                                std::string_view revised);
    static std::optional<RecognitionBoostExtraction> sentenceExtraction(std::string_view asr,
                                                                        std::string_view revised);
    static std::optional<RecognitionBoostExtraction> mergedExtraction(
        const std::vector<RecognitionSentencePair>& pairs);
};

}  // namespace kh
