#pragma once
// Helpers shared by the normaliser tests: run chosen taggers through the lattice, and find the
// candidate a tagger proposes over a whole text.

#include "textnorm/chinese_itn.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kh::test {

using TagFn = std::function<void(const itn::CharSeq&, const ChineseITNConfig&, itn::Candidates&)>;

inline std::string runTaggers(const std::string& text, const ChineseITNConfig& config,
                              const std::vector<TagFn>& taggers) {
    const itn::CharSeq chars(text);
    itn::Candidates candidates;
    for (const auto& t : taggers)
        t(chars, config, candidates);
    return Lattice::bestPath(chars, candidates);
}

// Output of the first candidate that covers the whole text (optionally with the given source).
inline std::optional<std::string> wholeCandidate(const TagFn& tagger, const std::string& text,
                                                 const ChineseITNConfig& config,
                                                 std::string_view source = {}) {
    const itn::CharSeq chars(text);
    itn::Candidates candidates;
    tagger(chars, config, candidates);
    for (const auto& c : candidates)
        if (c.startIdx == 0 && c.endIdx == static_cast<int>(chars.size()) &&
            (source.empty() || c.source == source))
            return c.output;
    return std::nullopt;
}

// Every candidate a tagger proposes, checked by `check`, and the first one spanning the whole text.
inline std::optional<itn::Candidate> wholeTextCandidate(
    const TagFn& tagger, const std::string& text, const ChineseITNConfig& config,
    const std::function<void(const itn::Candidate&, int size)>& check) {
    const itn::CharSeq chars(text);
    itn::Candidates out;
    tagger(chars, config, out);
    const int size = static_cast<int>(chars.size());
    for (const auto& c : out) {
        check(c, size);
        if (c.startIdx == 0 && c.endIdx == size) return c;
    }
    return std::nullopt;
}

// A whole-text candidate with the expected output and source; a null output expects none.
inline void expectWholeTextCandidate(const std::optional<itn::Candidate>& cand, const char* output,
                                     const char* source) {
    if (output == nullptr) {
        EXPECT_FALSE(cand.has_value()) << cand->output;
        return;
    }
    ASSERT_TRUE(cand.has_value());
    EXPECT_EQ(cand->output, output);
    EXPECT_EQ(cand->source, source);
}

inline ChineseITNConfig with(std::function<void(ChineseITNConfig&)> change) {
    ChineseITNConfig c = ChineseITNConfig::defaultConfig();
    change(c);
    return c;
}

}  // namespace kh::test
