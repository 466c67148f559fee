/*
 * Recognises spoken approximate ranges such as 二三十 or 五百二三 and writes them as two full numbers. A
 * fixed table of digit pairs is built on first use and then only read; the lookups, dashFormsAtPos
 * and tag all draw on it. tag walks the text, matches the table's keys and the longer forms built
 * on them, and adds one candidate per match, so a position can yield several. Forms with a leading
 * digit are first put together in a shortened dash notation, which formatDashRange completes.
 */
#include "base/text_utf8.h"
#include "textnorm/chinese_numerals.h"
#include "textnorm/taggers.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace kh::itn::SpecialCardinal {
namespace {

// The pairs are the source and the lists are views of their keys, sorted for different searches.
// They are filled together in tables() and must stay in step.
struct Tables {
    std::vector<RangePair> pairs;
    std::vector<std::u32string_view> keysLongestFirst;
    std::vector<std::u32string_view> twoCharKeys;    // ascending text order
    std::vector<std::u32string_view> threeCharKeys;  // ascending text order
    // The same three lists split by the key's first character (a range digit, see rangeIndex).
    std::vector<std::u32string_view> tildeByFirst[10];
    std::vector<std::u32string_view> twoByFirst[10];
    std::vector<std::u32string_view> threeByFirst[10];
};

// Position of a range digit in 一二三四五六七八九两, or -1.
int rangeIndex(char32_t c) {
    switch (c) {
        case U'一':
            return 0;
        case U'二':
            return 1;
        case U'三':
            return 2;
        case U'四':
            return 3;
        case U'五':
            return 4;
        case U'六':
            return 5;
        case U'七':
            return 6;
        case U'八':
            return 7;
        case U'九':
            return 8;
        case U'两':
            return 9;
        default:
            return -1;
    }
}

// Narrows a search to the keys that can match at a character. The empty list is static so that a
// reference can be returned for characters that are not range digits.
const std::vector<std::u32string_view>& byFirst(const std::vector<std::u32string_view> (&lists)[10],
                                                char32_t c) {
    static const std::vector<std::u32string_view> kNone;
    const int r = rangeIndex(c);
    return r < 0 ? kNone : lists[r];
}

// A new range needs only a row here, because the lists are derived from the rows. Its key must
// begin with a character rangeIndex knows, since the result is used as an array index without a
// check. Keys of a length other than two or three would reach only the tilde lists.
const Tables& tables() {
    static const Tables t = [] {
        Tables t;
        t.pairs = {
            {U"一二", "1~2", "1-2"},
            {U"二三", "2~3", "2-3"},
            {U"三四", "3~4", "3-4"},
            {U"三五", "3~5", "3-5"},
            {U"四五", "4~5", "4-5"},
            {U"五六", "5~6", "5-6"},
            {U"六七", "6~7", "6-7"},
            {U"七八", "7~8", "7-8"},
            {U"八九", "8~9", "8-9"},
            {U"一二十", "10~20", "10-20"},
            {U"二三十", "20~30", "20-30"},
            {U"三四十", "30~40", "30-40"},
            {U"三五十", "30~50", "30-50"},
            {U"四五十", "40~50", "40-50"},
            {U"五六十", "50~60", "50-60"},
            {U"六七十", "60~70", "60-70"},
            {U"七八十", "70~80", "70-80"},
            {U"八九十", "80~90", "80-90"},
            {U"一二百", "100~200", "100-200"},
            {U"一两百", "100~200", "100-200"},
            {U"二三百", "200~300", "200-300"},
            {U"两三百", "200~300", "200-300"},
            {U"三四百", "300~400", "300-400"},
            {U"三五百", "300~500", "300-500"},
            {U"四五百", "400~500", "400-500"},
            {U"五六百", "500~600", "500-600"},
            {U"六七百", "600~700", "600-700"},
            {U"七八百", "700~800", "700-800"},
            {U"八九百", "800~900", "800-900"},
            {U"一二千", "1000~2000", "1000-2000"},
            {U"一两千", "1000~2000", "1000-2000"},
            {U"二三千", "2000~3000", "2000-3000"},
            {U"两三千", "2000~3000", "2000-3000"},
            {U"三四千", "3000~4000", "3000-4000"},
            {U"三五千", "3000~5000", "3000-5000"},
            {U"四五千", "4000~5000", "4000-5000"},
            {U"五六千", "5000~6000", "5000-6000"},
            {U"六七千", "6000~7000", "6000-7000"},
            {U"七八千", "7000~8000", "7000-8000"},
            {U"八九千", "8000~9000", "8000-9000"},
        };
        for (const auto& p : t.pairs) {
            t.keysLongestFirst.push_back(p.key);
            if (p.key.size() == 2) t.twoCharKeys.push_back(p.key);
            if (p.key.size() == 3) t.threeCharKeys.push_back(p.key);
        }
        // Longer keys go first so that 二三十 is met before its prefix 二三; the stable sort keeps
        // table order among equal lengths.
        std::stable_sort(t.keysLongestFirst.begin(), t.keysLongestFirst.end(),
                         [](auto a, auto b) { return a.size() > b.size(); });
        std::sort(t.twoCharKeys.begin(), t.twoCharKeys.end());
        std::sort(t.threeCharKeys.begin(), t.threeCharKeys.end());
        // Filling from the sorted list keeps each bucket longest first as well.
        for (auto k : t.keysLongestFirst)
            t.tildeByFirst[rangeIndex(k[0])].push_back(k);
        for (auto k : t.twoCharKeys)
            t.twoByFirst[rangeIndex(k[0])].push_back(k);
        for (auto k : t.threeCharKeys)
            t.threeByFirst[rangeIndex(k[0])].push_back(k);
        return t;
    }();
    return t;
}

// Returns null for a pair that is not in the table. Callers that take their key from the table's
// own lists use the result without a check.
const RangePair* find(std::u32string_view key) {
    for (const auto& p : tables().pairs)
        if (p.key == key) return &p;
    return nullptr;
}

// Both the simplified and the traditional form count; tag copies the unit as it stands in the
// text.
bool isGroupUnit(char32_t c) {
    return c == U'万' || c == U'亿' || c == U'萬' || c == U'億';
}

bool isNumericChar(char32_t c) {
    return u_getNumericValue(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE;
}

}  // namespace

const std::vector<RangePair>& tildePairs() {
    return tables().pairs;
}

std::optional<std::string_view> tildeValue(std::u32string_view key) {
    if (const RangePair* p = find(key)) return p->tildeValue;
    return std::nullopt;
}

std::optional<std::string_view> dashValue(std::u32string_view key) {
    if (const RangePair* p = find(key)) return p->dashValue;
    return std::nullopt;
}

const std::vector<std::u32string_view>& tildeKeysLongestFirst() {
    return tables().keysLongestFirst;
}

// Completes a shortened range and puts in the configured connector. When the right side has fewer
// digits, it borrows the missing leading ones from the left: "35-6" gives 35 and 36, and "320-30"
// gives 320 and 330. Sides of equal length, as in "520-530", are used as they are. Text that is
// not a numeric range only has its dashes replaced.
std::string formatDashRange(std::string_view text, const ChineseITNConfig& config) {
    const std::string_view connector = config.rangeConnector();
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        // Decoded to code points so that the sizes compared below count characters, not bytes.
        const std::u32string left = utf8::decode(text.substr(0, dash));
        std::u32string right = utf8::decode(text.substr(dash + 1));
        const bool numeric = !left.empty() && !right.empty() &&
                             std::all_of(left.begin(), left.end(), isNumericChar) &&
                             std::all_of(right.begin(), right.end(), isNumericChar);
        if (numeric) {
            if (right.size() < left.size()) right = left.substr(0, left.size() - right.size()) + right;
            std::string out = toUtf8(left);
            out.append(connector).append(toUtf8(right));
            return out;
        }
    }
    return utf8::replaceAll(text, "-", connector);
}

// Reads a number that ends in a digit pair directly after its last unit. The pair is scaled by a
// tenth of that unit: 五百二三 has base 500 and step 10, giving 520-530, and 一百三十五六 has base 130 and
// step 1, giving 135-136. The pair must be in the table, so 五百三二 gives nothing.
std::optional<DashForm> trailingPairAt(const CharSeq& chars, std::size_t pos) {
    const std::size_t run = chars.numeralRunEnd(pos);
    if (run - pos < 4 || run - pos > kMaxNumberChars) return std::nullopt;
    // A closing 万 or 亿 is left out of both the key and the consumed length; tag picks it up again
    // through its tail rule.
    const std::size_t keyEnd = isGroupUnit(chars[run - 1]) ? run - 1 : run;
    if (keyEnd - pos < 4) return std::nullopt;
    // At least four characters remain here, so the unit before the pair has at least one character
    // in front of it.
    const char32_t unit = chars[keyEnd - 3];
    std::int64_t step = 0;
    if (unit == U'十' && keyEnd - pos > 4) step = 1;  // 「三十五六」 itself is the digit-shi form
    if (unit == U'百') step = 10;
    if (unit == U'千') step = 100;
    if (step == 0 || !isRangeDigit(chars[keyEnd - 2]) || !isRangeDigit(chars[keyEnd - 1]))
        return std::nullopt;
    const std::u32string_view key = chars.view(keyEnd - 2, keyEnd);
    if (!find(key)) return std::nullopt;
    const std::u32string_view head = chars.view(pos, keyEnd - 2);
    const auto base = Cardinal::positionalValue(head);
    if (!base) return std::nullopt;
    const std::int64_t lo = *base + (digitOf(key[0]) - '0') * step;
    const std::int64_t hi = *base + (digitOf(key[1]) - '0') * step;
    return DashForm{keyEnd - pos, head, key, std::to_string(lo) + "-" + std::to_string(hi)};
}

// Lists the dash forms that start at one position, without tag's checks on the neighbouring
// characters. The dash text comes in two shapes: the short one, where 二十三四 gives "23-4", and the
// full one from trailingPairAt, such as "520-530". formatDashRange accepts both.
std::vector<DashForm> dashFormsAtPos(const CharSeq& chars, std::size_t pos) {
    std::vector<DashForm> forms;
    const std::size_t n = chars.size();
    const Tables& t = tables();
    auto add = [&](std::size_t consumed, std::u32string_view prefix, std::u32string_view key) {
        // A bare 十 has no digit before it, so an empty prefix stands for a leading 1: 十二三 gives
        // "12-3".
        std::string dash = prefix.empty() ? std::string("1") : std::string(1, digitOf(prefix.front()));
        dash.append(find(key)->dashValue);
        forms.push_back({consumed, prefix, key, std::move(dash)});
    };
    if (pos < n && chars[pos] == U'十')
        for (auto key : t.twoCharKeys)
            if (chars.matchesAt(pos + 1, key)) add(3, {}, key);
    // The forms below read the character at pos + 1, so the last position has to leave here.
    if (pos + 1 >= n) return forms;
    if (isRangeDigit(chars[pos]) && chars[pos + 1] == U'十')
        for (auto key : t.twoCharKeys)
            if (chars.matchesAt(pos + 2, key)) add(4, chars.view(pos, pos + 1), key);
    if (isRangeDigit(chars[pos]) && chars[pos + 1] == U'百')
        for (auto key : t.threeCharKeys)
            if (chars.matchesAt(pos + 2, key)) add(5, chars.view(pos, pos + 1), key);
    if (auto form = trailingPairAt(chars, pos)) forms.push_back(std::move(*form));
    return forms;
}

// Adds candidates for every range form in the text, all with the same weight. When the style is
// not expand, the candidate's output is the spoken text itself, so the span is still claimed but
// its wording stays.
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out) {
    const std::size_t n = chars.size();
    const Tables& t = tables();
    const bool expand = config.spokenRangeStyle == ChineseITNSpokenRangeStyle::expand;
    const std::string_view connector = config.rangeConnector();

    // Tail rule: a group unit after the key joins the span; any other numeral rejects the key.
    struct Tail {
        bool ok;
        std::size_t end;
        std::string_view unit;
    };
    // For 五六万 the unit joins and follows the range, while in 二三十 the short key 二三 is refused
    // because 十 comes next, leaving the match to the longer key.
    auto tail = [&](std::size_t e) -> Tail {
        if (e < n && isGroupUnit(chars[e])) return {true, e + 1, chars.text(e)};
        if (e < n && isNumeralChar(chars[e])) return {false, e, {}};
        return {true, e, {}};
    };
    auto emit = [&](std::size_t p, std::size_t end, std::string output, std::string_view source) {
        out.push_back(Candidate{static_cast<int>(p), static_cast<int>(end), std::move(output),
                                kWeightSpecialCardinal, source});
    };

    for (std::size_t p = 0; p < n; ++p) {
        // A range may start only at the beginning of a numeral run; otherwise the end of a longer
        // number would be read as a range of its own.
        if (p > 0 && isNumeralChar(chars[p - 1])) continue;
        const char32_t c0 = chars[p];
        if (!isNumeralChar(c0)) continue;  // every form below begins with a numeral

        for (auto key : byFirst(t.tildeByFirst, c0)) {
            if (!chars.matchesAt(p, key)) continue;
            const Tail tl = tail(p + key.size());
            if (!tl.ok) continue;
            std::string output;
            if (expand) {
                // The unit is written once, after the upper bound: 三五百万 gives 300, the connector,
                // 500 and then 万.
                output = utf8::replaceAll(find(key)->tildeValue, "~", connector);
                output.append(tl.unit);
            } else {
                output = std::string(chars.text(p, tl.end));
            }
            emit(p, tl.end, std::move(output), "special_tilde");
        }

        // Handles a leading digit followed by a table key. The span begins at p, while keyPos is
        // where the key begins, one or two characters later. For 三十五六 the head 3 and the key's
        // "5-6" make "35-6", which formatDashRange completes to 35 and 36.
        auto dashForm = [&](std::size_t keyPos, std::u32string_view key, std::string_view head,
                            std::string_view source) {
            const Tail tl = tail(keyPos + key.size());
            if (!tl.ok) return;
            std::string output;
            if (expand) {
                std::string range(head);
                range.append(find(key)->dashValue);
                output = formatDashRange(range, config);
                output.append(tl.unit);
            } else {
                output = std::string(chars.text(p, tl.end));
            }
            emit(p, tl.end, std::move(output), source);
        };

        // 十 at the start stands for the leading 1, so 十八九 becomes "18-9" and then 18 and 19.
        if (c0 == U'十' && p + 1 < n)
            for (auto key : byFirst(t.twoByFirst, chars[p + 1]))
                if (chars.matchesAt(p + 1, key)) dashForm(p + 1, key, "1", "special_dash_shi");

        if (p + 1 < n && isRangeDigit(c0)) {
            const char d = digitOf(c0);
            // The view points at the local d, which stays alive through the calls below.
            const std::string_view head(&d, 1);
            if (chars[p + 1] == U'十' && p + 2 < n)
                for (auto key : byFirst(t.twoByFirst, chars[p + 2]))
                    if (chars.matchesAt(p + 2, key)) dashForm(p + 2, key, head, "special_dash_digit_shi");
            // After 百 the key must carry its own unit: 三百二三十 makes "320-30", then 320 and 330. A
            // bare pair, as in 三百二三, is left to trailingPairAt.
            if (chars[p + 1] == U'百' && p + 2 < n)
                for (auto key : byFirst(t.threeByFirst, chars[p + 2]))
                    if (chars.matchesAt(p + 2, key)) dashForm(p + 2, key, head, "special_dash_digit_bai");
        }

        // A number whose last unit is followed by a pair: 「五百二三」 520 to 530.
        if (auto form = trailingPairAt(chars, p)) {
            // The consumed length excludes any group unit, so three characters before its end is
            // always the unit in front of the pair.
            const char32_t unit = chars[p + form->consumed - 3];
            const std::string_view source = unit == U'十'   ? "special_dash_digit_shi"
                                            : unit == U'百' ? "special_dash_digit_bai"
                                                            : "special_dash_digit_qian";
            // Picks up the group unit that trailingPairAt left out, so 五百二三万 gives 520, the
            // connector, 530 and then 万.
            const Tail tl = tail(p + form->consumed);
            if (tl.ok) {
                std::string output;
                if (expand) {
                    output = formatDashRange(form->dash, config);
                    output.append(tl.unit);
                } else {
                    output = std::string(chars.text(p, tl.end));
                }
                emit(p, tl.end, std::move(output), source);
            }
        }

        // A digit, 万 and two digits read as thousands: 三万五六 is 35000 to 36000. The two digits are
        // not looked up in the table. Any numeral after them, a group unit included, rules the
        // form out, so 三万五六千 is not taken here. The length test comes first because the other
        // conditions index up to p + 3.
        if (p + 3 < n && isRangeDigit(c0) && chars[p + 1] == U'万' && isRangeDigit(chars[p + 2]) &&
            isRangeDigit(chars[p + 3]) && !(p + 4 < n && isNumeralChar(chars[p + 4]))) {
            std::string output;
            if (expand) {
                std::string range;
                range.push_back(digitOf(c0));
                range.push_back(digitOf(chars[p + 2]));
                range.append("000-");
                range.push_back(digitOf(chars[p + 3]));
                range.append("000");
                // The range arrives as "35000-6000"; formatDashRange lends the leading 3 to the
                // right side.
                output = formatDashRange(range, config);
            } else {
                output = std::string(chars.text(p, p + 4));
            }
            emit(p, p + 4, std::move(output), "special_dash_wan");
        }
    }
}

}  // namespace kh::itn::SpecialCardinal
