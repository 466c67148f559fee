#pragma once
// Numeral knowledge shared by every tagger: digit characters, the numeral run set, signs, the
// reading of spoken numbers with 十 百 千 万 亿, bare digit strings, and the spoken ranges
// (三五, 三四十, 十一二 ...) with their formatter. All operations are pure over constant tables.
//
// Texts are passed as std::u32string_view with one code point per character, as produced by
// CharSeq::view(from, to); results are UTF-8.

#include "textnorm/char_seq.h"
#include "textnorm/chinese_itn_config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh::itn {

// digitMap: the ASCII digit ('0'..'9') of a spoken or written digit character (零〇洞 一幺壹
// 二两兩贰貳 三叁參 四肆 五伍 六陆陸 七柒拐 八捌 九玖), or 0 when c is not one.
char digitOf(char32_t c);
inline bool isDigitChar(char32_t c) { return digitOf(c) != 0; }  // digitChars
// The numeral run set: digit characters except 參 and 陸, plus 十 百 千 万 亿 萬 億.
bool isNumeralChar(char32_t c);
inline bool isDecimalPoint(char32_t c) { return c == U'点' || c == U'點'; }
// True when every character is a digit character (false for an empty text).
bool allDigitChars(std::u32string_view s);
// Each digit character through digitMap (characters that are not digits are skipped).
std::string digitsOf(std::u32string_view s);

// Cardinal.signMap read at pos: "正负" ±, "负的" -, "正" +, "负" -. Two characters are tried
// first (when they fit), then one. length 0 and an empty value when there is no sign.
struct Sign {
    std::string_view value;
    std::size_t length = 0;
};
Sign readSign(const CharSeq& chars, std::size_t pos);

// Numbers longer than this many characters are never read (a guard against pathological input;
// no real spoken number comes near it).
inline constexpr std::size_t kMaxNumberChars = 32;

namespace Cardinal {
// Value of a spoken number with units (「三百五」 350, 「两万三」 23000, 「一亿五千万」 150000000).
std::optional<std::int64_t> positionalValue(std::u32string_view s);
// Written form: dotted digits (「一九二点一六八点一点一」 192.168.1.1), digit strings of 3-11 or
// 18 characters digit by digit, a single character unchanged, else with 亿/万 kept, else mid-万,
// else the positional value.
std::optional<std::string> parse(std::u32string_view s, bool enableMillion);
// Integer value: digit strings of 1, 3, 4, 5, 11 or 18 characters read in decimal, else the
// positional value.
std::optional<std::int64_t> parseToInt(std::u32string_view s);
std::optional<std::string> parseKeepingTenThousandSuffix(std::u32string_view s, bool enableMillion);
std::optional<std::string> parseMidWanSeparator(std::u32string_view s);
std::optional<std::string> parseDottedDigits(std::u32string_view s);
// More than one character and the last is 亿, 億 or 兆.
bool endsWithBareYiOrZhao(std::u32string_view s);
// Digit characters cut into pieces of 11, 18, 5, 4 or 3 joined by blanks; needs two pieces.
std::optional<std::string> splitIntoValidCardinals(std::u32string_view digits);
}  // namespace Cardinal

namespace SpecialCardinal {
// One row of the spoken approximate range table: 「三五」 "3~5" / "3-5".
struct RangePair {
    std::u32string_view key;
    std::string_view tildeValue;
    std::string_view dashValue;
};
// The 40 rows in table order.
const std::vector<RangePair>& tildePairs();
// Lookups by key (no value when the key is not in the table).
std::optional<std::string_view> tildeValue(std::u32string_view key);
std::optional<std::string_view> dashValue(std::u32string_view key);
// The keys, longest first (stable).
const std::vector<std::u32string_view>& tildeKeysLongestFirst();
// True for 一 二 三 四 五 六 七 八 九 两.
bool isRangeDigit(char32_t c);
// "left-right" written with the configured connector, the shorter right end completed from the
// left one (「1990-95」 → 1990到1995); other texts get every "-" replaced by the connector.
std::string formatDashRange(std::string_view text, const ChineseITNConfig& config);
// Spoken ranges inside a longer number starting at pos: 「十一二」 (3, "", 一二),
// 「三十五六」 (4, 三, 五六), 「一百二三十」 (5, 一, 二三十).
struct DashForm {
    std::size_t consumed = 0;
    std::u32string_view prefix;  // empty or the head digit character
    std::u32string_view key;     // a key of the range table
};
std::vector<DashForm> dashFormsAtPos(const CharSeq& chars, std::size_t pos);
}  // namespace SpecialCardinal

}  // namespace kh::itn
