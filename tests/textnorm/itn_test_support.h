#pragma once
// Helpers shared by the normaliser tests: run chosen taggers through the lattice, and find the
// candidate a tagger proposes over a whole text.

#include "textnorm/chinese_itn.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kh::test {

using TagFn = std::function<void(const itn::CharSeq&, const ChineseITNConfig&, itn::Candidates&)>;

inline std::string runTaggers(const std::string& text, const ChineseITNConfig& config, const std::vector<TagFn>& taggers) {
    const itn::CharSeq chars(text);
    itn::Candidates candidates;
    for (const auto& t : taggers) t(chars, config, candidates);
    return Lattice::bestPath(chars, candidates);
}

// Output of the first candidate that covers the whole text (optionally with the given source).
inline std::optional<std::string> wholeCandidate(const TagFn& tagger, const std::string& text,
                                                 const ChineseITNConfig& config, std::string_view source = {}) {
    const itn::CharSeq chars(text);
    itn::Candidates candidates;
    tagger(chars, config, candidates);
    for (const auto& c : candidates)
        if (c.startIdx == 0 && c.endIdx == static_cast<int>(chars.size()) && (source.empty() || c.source == source))
            return c.output;
    return std::nullopt;
}

inline ChineseITNConfig with(std::function<void(ChineseITNConfig&)> change) {
    ChineseITNConfig c = ChineseITNConfig::defaultConfig();
    change(c);
    return c;
}

}  // namespace kh::test
