#pragma once
// Helper operations of the arithmetic tagger (the tag entry is declared in taggers.h).
// Spoken arithmetic: 三加五等于八 -> 3+5=8, 负三乘二 -> -3×2, 十到二十 -> 10到20.

#include "textnorm/char_seq.h"
#include "textnorm/chinese_itn_config.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kh::itn::MathNormalize {

struct MathNumber {
    std::size_t endIdx = 0;
    std::string output;
    std::u32string_view raw;
};

// The longest prefix of the numeral run at start that can be written (a lone digit always as
// its ASCII digit); no value when none can.
std::optional<MathNumber> matchMathNumber(const CharSeq& chars, std::size_t start,
                                          const ChineseITNConfig& config);
// The same with rangeNumberOutput as the writer (operands of 到).
std::optional<MathNumber> matchRangeNumber(const CharSeq& chars, std::size_t start,
                                           const ChineseITNConfig& config);
// A range end: a lone digit stays spoken unless enable0To9; 三万 -> 三万 / 3万; else Cardinal.parse.
std::optional<std::string> rangeNumberOutput(std::u32string_view numeral, const ChineseITNConfig& config);

// Expressions with more operations than this are cut into several candidates (a guard against
// pathological input: the scan starts at every position).
inline constexpr int kMaxOperations = 64;

}  // namespace kh::itn::MathNormalize
