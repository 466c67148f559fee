#pragma once
// Token diff of a recognised text against the text the user revised it into, and the hotword
// candidates, readings, deletions, replacements and additions found in the changes. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recognition_boost/boost_types.h"

namespace kh {

struct RecognitionBoostExtractor {
    enum class OpTag { equal, replace, insert, del };
    struct Opcode {
        OpTag tag;
        std::size_t i1, i2, j1, j2;
        bool operator==(const Opcode&) const = default;
    };

    static inline constexpr std::size_t kMaxCells = 250'000;

    static RecognitionBoostExtraction extract(std::string_view asr, std::string_view revised);

    // Building blocks, public for tests.
    static std::vector<std::string> tokenize(std::string_view text);
    static std::vector<Opcode> opcodes(const std::vector<std::string>& a, const std::vector<std::string>& b);
    static std::string clean(std::string_view text);
    static bool isTightReplacementPair(std::string_view wrong, std::string_view correct);
    static std::vector<std::string> candidatesFrom(std::string_view text, bool allowChinese,
                                                   const std::optional<std::string>& reading);
    static bool isLatinToken(std::string_view token);
    static bool isLikelyProperNoun(std::string_view text, bool allowChinese,
                                   const std::optional<std::string>& reading);
    static bool isLikelyChineseHotword(std::string_view text, const std::optional<std::string>& reading);
    static std::string stripChineseFillerSuffix(std::string_view text);
    static std::vector<std::string> dedupePhrases(const std::vector<std::string>& phrases);
};

}  // namespace kh
