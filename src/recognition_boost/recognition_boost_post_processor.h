#pragma once
// Learned-correction rewriting: finds the learned readings of active records in a recognised
// text (exactly, or within one edit for longer readings), replaces them with the learned words,
// repairs spacing, reports the words used and writes one debug-log line.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "recognition_boost/boost_types.h"

namespace kh {

struct RecognitionBoostPostProcessor {
    using OnUse = std::function<void(const std::vector<std::string>&)>;

    struct Match {
        std::size_t start = 0;  // character range [start, end)
        std::size_t end = 0;
        std::string replacement;
        std::string hotword;
        double score = 0;
        std::size_t order = 0;
    };

    static std::string apply(std::string_view text, const std::vector<StoredRecognitionHotword>& hotwords,
                             const OnUse& onUse = {});

    // Building blocks, public for tests.
    static std::vector<StoredRecognitionHotword> filterReverseConflicts(
        const std::vector<StoredRecognitionHotword>& records);
    static bool isTechnicalWord(std::string_view word);
    static bool isCJKPhrase(std::string_view word);
    // For tests: single steps of the matching.
    static std::vector<Match> choose(const std::vector<Match>& matches);
    static std::string normalizeSpaces(std::string_view text);
    static double levenshteinRatio(const std::vector<std::string>& a, const std::vector<std::string>& b);
};

}  // namespace kh
