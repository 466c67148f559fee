#pragma once
// Helper operations of the measure tagger (the tag entry is declared in taggers.h).
// Quantities with a unit: 三百米, 三点五公里, 十到二十公里, 每小时六十公里, 十万公里, 一百五个月.

#include "textnorm/chinese_itn_config.h"

#include <optional>
#include <string>
#include <string_view>

namespace kh::itn::Measure {

// The written unit: as spoken in the chinese style, the symbol (if any) in the symbol style;
// no value for a word that is no unit.
// For tests: one step of the tagger.
std::optional<std::string> resolveUnit(std::u32string_view spoken, const ChineseITNConfig& config);
// "" for "°", an empty unit or one starting with a CJK ideograph; " " otherwise.
std::string_view unitSep(std::string_view written);
// "W" for 万/萬, "00M" for 亿/億, "T" for 兆.
std::optional<std::string_view> magnitudePrefixOutput(char32_t c);
std::optional<std::string> parseMeasureNumber(std::u32string_view numeral, const ChineseITNConfig& config);
std::optional<std::string> parseMeasureRangeEndpoint(std::u32string_view numeral,
                                                     const ChineseITNConfig& config);

}  // namespace kh::itn::Measure
