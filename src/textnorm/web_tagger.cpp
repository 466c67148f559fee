/*
 * Rewrites a spelled-out address as one joined string. Each possible start is matched against the
 * lead, then two scans bound the name and the ending, and a candidate is appended only when both
 * hold at least one letter.
 */
#include "textnorm/web_tagger.h"

#include "textnorm/taggers.h"

#include <string>
#include <string_view>

namespace kh::itn::Electronic {
namespace {

constexpr std::u32string_view kLead = U"w w w 点";
constexpr std::u32string_view kSeparator = U" 点 ";

bool isAsciiLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

// The letters of characters [from, to), blanks dropped.
std::string lettersOf(const CharSeq& chars, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t k = from; k < to; ++k) {
        // The cast to char loses nothing because tag passes only ranges it has already found to
        // consist of ASCII letters and blanks.
        if (chars[k] != U' ') s.push_back(static_cast<char>(chars[k]));
    }
    return s;
}

}  // namespace

void tag(const CharSeq& chars, const ChineseITNConfig& /*config*/, Candidates& out) {
    const std::size_t n = chars.size();
    for (std::size_t i = 0; i + kLead.size() <= n; ++i) {
        if (chars[i] != U'w' || !chars.matchesAt(i, kLead)) continue;
        std::size_t a = i + kLead.size();
        if (a < n && chars[a] == U' ') ++a;
        // The name: letters and blanks up to the first " 点 ".
        std::size_t k = a;
        // The separator is tested first because its leading blank would otherwise count as part of
        // the name. In "w w w 点 a b 点 c o m", a is 8 and k stops at 11.
        while (k < n && !chars.matchesAt(k, kSeparator) && (isAsciiLetter(chars[k]) || chars[k] == U' '))
            ++k;
        if (k == a || !chars.matchesAt(k, kSeparator)) continue;
        const std::size_t endingStart = k + kSeparator.size();
        std::size_t end = endingStart;
        while (end < n && (isAsciiLetter(chars[end]) || chars[end] == U' '))
            ++end;
        const std::string name = lettersOf(chars, a, k);
        const std::string ending = lettersOf(chars, endingStart, end);
        // A name or an ending of blanks alone would write "www..com".
        if (name.empty() || ending.empty()) continue;
        out.push_back(Candidate{static_cast<int>(i), static_cast<int>(end), "www." + name + "." + ending,
                                kWeightElectronic, "electronic"});
    }
}

}  // namespace kh::itn::Electronic
