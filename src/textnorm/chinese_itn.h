#pragma once
// Inverse text normalisation of recognised Chinese speech: spoken numbers, dates, times, money,
// measures and codes become digits and symbols (「三百五十」 → 「350」). Pure functions of the
// text; any thread. Input is UTF-8 (ill-formed sequences are replaced with U+FFFD first); the
// output is always valid UTF-8.

#include "textnorm/chinese_itn_config.h"
#include "textnorm/taggers.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

namespace ChineseITN {
// Whitelist-protected tagging, lattice and (with removeInterjections) filler removal.
std::string normalize(std::string_view text, const ChineseITNConfig& config);
// The text without 呃 and 啊.
std::string removeFillers(std::string_view text);
// The filler characters 呃 and 啊.
bool isFiller(char32_t c);
}  // namespace ChineseITN

namespace Whitelist {
// Fixed phrases that contain numeral characters but are never converted, longest first.
// For tests: the list itself.
const std::vector<std::string>& phrases();
// Shields the phrases (placeholder U+E000, index digits, U+E001), applies body to the shielded
// text and restores them. (`protected` is a keyword, hence the underscore.)
std::string protected_(std::string_view text, const std::function<std::string(std::string_view)>& body);
}  // namespace Whitelist

namespace Lattice {
// The cheapest chain of candidates covering every character once (pass-through characters cost
// 100 each); ties go to the earlier candidate.
std::string bestPath(const itn::CharSeq& chars, const itn::Candidates& candidates);
}  // namespace Lattice

namespace ITNPostProcessor {
// Settings key of the on/off switch.
inline constexpr std::string_view kEnabledKey = "itnPostProcessEnabled";
// The switch from its stored value: the Boolean when it holds one, else true (absent or of any
// other type). `isBool`/`value` describe the stored JSON value; pass isPresent=false when absent.
bool isEnabled(bool isPresent, bool isBool, bool value);
// Joins runs of single spelled letters: 「A P I」 → 「API」.
std::string mergeSpelledLetters(std::string_view text);
}  // namespace ITNPostProcessor

// Text as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view text);

}  // namespace kh
