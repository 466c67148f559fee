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

namespace detail {
// Per code point from 〇 (U+3007) to 零 (U+96F6): the ASCII digit of a digit character (or 0),
// with bit 0x80 set for the characters of the numeral run set.
inline constexpr char32_t kNumeralTableFirst = 0x3007;
inline constexpr char32_t kNumeralTableLast = 0x96F6;
struct NumeralTable {
    unsigned char entry[kNumeralTableLast - kNumeralTableFirst + 1] = {};
    constexpr NumeralTable() {
        constexpr struct {
            char digit;
            char32_t chars[5];
        } digits[] = {{'0', {U'零', U'〇', U'洞'}},
                      {'1', {U'一', U'幺', U'壹'}},
                      {'2', {U'二', U'两', U'兩', U'贰', U'貳'}},
                      {'3', {U'三', U'叁', U'參'}},
                      {'4', {U'四', U'肆'}},
                      {'5', {U'五', U'伍'}},
                      {'6', {U'六', U'陆', U'陸'}},
                      {'7', {U'七', U'柒', U'拐'}},
                      {'8', {U'八', U'捌'}},
                      {'9', {U'九', U'玖'}}};
        for (const auto& d : digits)
            for (char32_t c : d.chars)
                if (c) entry[c - kNumeralTableFirst] = static_cast<unsigned char>(d.digit | 0x80);
        entry[U'參' - kNumeralTableFirst] &= 0x7F;
        entry[U'陸' - kNumeralTableFirst] &= 0x7F;
        for (char32_t c : {U'十', U'百', U'千', U'万', U'亿', U'萬', U'億'})
            entry[c - kNumeralTableFirst] |= 0x80;
    }
};
inline constexpr NumeralTable kNumeralTable{};
inline unsigned char numeralEntry(char32_t c) {
    return c < kNumeralTableFirst || c > kNumeralTableLast ? 0 : kNumeralTable.entry[c - kNumeralTableFirst];
}
}  // namespace detail

// digitMap: the ASCII digit ('0'..'9') of a spoken or written digit character (零〇洞 一幺壹
// 二两兩贰貳 三叁參 四肆 五伍 六陆陸 七柒拐 八捌 九玖), or 0 when c is not one.
inline char digitOf(char32_t c) {
    return static_cast<char>(detail::numeralEntry(c) & 0x7F);
}
inline bool isDigitChar(char32_t c) {
    return digitOf(c) != 0;
}  // digitChars
// The numeral run set: digit characters except 參 and 陸, plus 十 百 千 万 亿 萬 億.
inline bool isNumeralChar(char32_t c) {
    return (detail::numeralEntry(c) & 0x80) != 0;
}
inline bool isDecimalPoint(char32_t c) {
    return c == U'点' || c == U'點';
}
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
// no real spoken number comes near it). A spoken digit string is the one exception: the cardinal
// tagger groups a longer one whole where its run begins (the grouping is linear).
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
// For tests: the table, and the dash lookup.
const std::vector<RangePair>& tildePairs();
// Lookups by key (no value when the key is not in the table).
std::optional<std::string_view> tildeValue(std::u32string_view key);
std::optional<std::string_view> dashValue(std::u32string_view key);
// The keys, longest first (stable).
const std::vector<std::u32string_view>& tildeKeysLongestFirst();
// True for 一 二 三 四 五 六 七 八 九 两.
inline bool isRangeDigit(char32_t c) {
    switch (c) {
        case U'一':
        case U'二':
        case U'三':
        case U'四':
        case U'五':
        case U'六':
        case U'七':
        case U'八':
        case U'九':
        case U'两':
            return true;
        default:
            return false;
    }
}
// "left-right" written with the configured connector, the shorter right end completed from the
// left one (「1990-95」 → 1990到1995); other texts get every "-" replaced by the connector.
std::string formatDashRange(std::string_view text, const ChineseITNConfig& config);
// Spoken ranges inside a longer number starting at pos: 「十一二」 (3, "", 一二),
// 「三十五六」 (4, 三, 五六), 「一百二三十」 (5, 一, 二三十), and a number whose last unit is
// followed by a pair of digits (see trailingPairAt).
struct DashForm {
    std::size_t consumed = 0;
    std::u32string_view prefix;  // empty, the head digit character, or the head number
    std::u32string_view key;     // a key of the range table
    std::string dash;            // the range in digits: "11-2", "35-6", "120-30", "520-530"
};
std::vector<DashForm> dashFormsAtPos(const CharSeq& chars, std::size_t pos);
// A number read up to its last 十, 百 or 千 followed by a two-digit key that ends the numeral
// run (or stands before a closing 万/亿): 「五百二三」 520-530, 「三千五六」 3500-3600,
// 「一千五百二三」 1520-1530, 「一百三十五六」 135-136. The pair is the next lower place, never
// a digit added on (「五百二三」 is not 5203). 「三十五六」 is left to the shorter form above.
std::optional<DashForm> trailingPairAt(const CharSeq& chars, std::size_t pos);
// Quick test before dashFormsAtPos: every form begins with 十, or with a range digit followed by
// 十 or 百 or by at least three more numerals.
inline bool mayStartDashForm(const CharSeq& chars, std::size_t pos) {
    if (pos + 1 >= chars.size()) return false;
    if (chars[pos] == U'十') return true;
    if (!isRangeDigit(chars[pos])) return false;
    const char32_t next = chars[pos + 1];
    return next == U'十' || next == U'百' || chars.numeralRunEnd(pos) - pos >= 4;
}
}  // namespace SpecialCardinal

}  // namespace kh::itn
