/*
 * Turns spoken Chinese numerals into digits, as an integer or as written text. The text form tries
 * a fixed chain of readings: dotted digit groups, bare digit strings, forms that keep 亿 or 万, and
 * last the plain place-value sum, which also supplies the numbers inside the kept forms. A form
 * that refuses its input gives no value, so that the next one can be tried. The tagger at the end
 * walks the characters, takes an optional sign, tries the ends of the numeral run from longest to
 * shortest and appends what it can read; overlapping candidates are left side by side.
 */
#include "textnorm/chinese_numerals.h"

#include "textnorm/taggers.h"

#include <algorithm>

namespace kh::itn {

bool allDigitChars(std::u32string_view s) {
    if (s.empty()) return false;
    for (char32_t c : s)
        if (!isDigitChar(c)) return false;
    return true;
}

std::string digitsOf(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    // A zero character maps to '0', which is not the null character, so the test keeps it and
    // drops just the characters without a digit.
    for (char32_t c : s)
        if (char d = digitOf(c)) out.push_back(d);
    return out;
}

Sign readSign(const CharSeq& chars, std::size_t pos) {
    const std::size_t n = chars.size();
    if (pos >= n) return {};
    // The pairs must come before the single signs: otherwise 正负五 would be taken as a plus followed
    // by 负, which is no numeral, and the ± would be lost.
    if (pos + 1 < n) {
        if (chars[pos] == U'正' && chars[pos + 1] == U'负') return {"±", 2};
        if (chars[pos] == U'负' && chars[pos + 1] == U'的') return {"-", 2};
    }
    if (chars[pos] == U'正') return {"+", 1};
    if (chars[pos] == U'负') return {"-", 1};
    return {};
}

namespace Cardinal {
namespace {

bool isZeroChar(char32_t c) {
    return c == U'零' || c == U'〇' || c == U'洞';
}
bool isWan(char32_t c) {
    return c == U'万' || c == U'萬';
}
bool isYi(char32_t c) {
    return c == U'亿' || c == U'億';
}
bool containsBaiOrQian(std::u32string_view s) {
    return s.find(U'百') != std::u32string_view::npos || s.find(U'千') != std::u32string_view::npos;
}

bool add(std::int64_t a, std::int64_t b, std::int64_t& r) {
    return !__builtin_add_overflow(a, b, &r);
}
bool mul(std::int64_t a, std::int64_t b, std::int64_t& r) {
    return !__builtin_mul_overflow(a, b, &r);
}

std::u32string_view dropLeadingZero(std::u32string_view s) {
    if (!s.empty() && (s.front() == U'零' || s.front() == U'〇')) s.remove_prefix(1);
    return s;
}

}  // namespace

// Adds up one section (the part below 万) at a time. A digit waits in pending until a unit
// multiplies it; 万 and 亿 then close the section and scale what has been gathered. For 一亿五千万, 亿
// sets yiTotal to 100000000, 五千 makes section 5000, 万 turns that into a wanGroup of 50000000, and
// the sum is 150000000. A unit out of order, an unknown character or an overflow gives no value.
std::optional<std::int64_t> positionalValue(std::u32string_view s) {
    if (s.size() > kMaxNumberChars) return std::nullopt;
    std::int64_t yiTotal = 0, wanGroup = 0, section = 0, lastUnit = 1;
    // Units must fall: within a section 千, 百 and 十 each come at most once and in that order,
    // 万 at most once after the last 亿, 亿 at most once. A larger or repeated unit is another
    // number said after this one (「六百一千」 is not 1600).
    std::int64_t sectionUnitLimit = 10000;
    bool wanClosed = false, yiClosed = false;
    int pending = -1;
    bool zero = false;
    for (char32_t c : s) {
        if (isZeroChar(c)) {
            zero = true;
            pending = -1;
        } else if (c == U'十') {
            if (sectionUnitLimit <= 10) return std::nullopt;
            sectionUnitLimit = 10;
            std::int64_t add10;
            // A 十 without a digit before it counts as one ten: 十五 is 15 and 三百十五 is 315. By
            // contrast 百 and 千 demand a digit.
            if (!mul(pending < 0 ? 1 : pending, 10, add10) || !add(section, add10, section))
                return std::nullopt;
            lastUnit = 10;
            zero = false;
            pending = -1;
        } else if (c == U'百' || c == U'千') {
            if (pending < 0) return std::nullopt;
            const std::int64_t unit = c == U'百' ? 100 : 1000;
            if (sectionUnitLimit <= unit) return std::nullopt;
            sectionUnitLimit = unit;
            if (!add(section, pending * unit, section)) return std::nullopt;
            lastUnit = unit;
            zero = false;
            pending = -1;
        } else if (isWan(c)) {
            if (wanClosed) return std::nullopt;
            wanClosed = true;
            // A new section starts after 万, so the smaller units may be used again: 三千万五千 is
            // 30005000.
            sectionUnitLimit = 10000;
            std::int64_t v;
            if (!add(section, pending < 0 ? 0 : pending, v)) return std::nullopt;
            if (v == 0) return std::nullopt;
            std::int64_t g;
            if (!add(wanGroup, v, g) || !mul(g, 10000, wanGroup)) return std::nullopt;
            section = 0;
            lastUnit = 10000;
            zero = false;
            pending = -1;
        } else if (isYi(c)) {
            if (yiClosed) return std::nullopt;
            yiClosed = true;
            // One 万 may stand on each side of 亿, as in 一万五千亿三千万, so closing 亿 opens the way for
            // another.
            wanClosed = false;
            sectionUnitLimit = 10000;
            std::int64_t v;
            if (!add(section, pending < 0 ? 0 : pending, v)) return std::nullopt;
            if (v == 0) return std::nullopt;
            std::int64_t t;
            if (!add(yiTotal, wanGroup, t) || !add(t, v, t) || !mul(t, 100000000, yiTotal))
                return std::nullopt;
            wanGroup = 0;
            section = 0;
            lastUnit = 100000000;
            zero = false;
            pending = -1;
        } else if (char d = digitOf(c)) {
            // Two digits in a row leave no place for the first, so 一百二三 is refused here;
            // dashFormsAtPos and trailingPairAt deal with such pairs.
            if (pending >= 0) return std::nullopt;
            pending = d - '0';
        } else {
            return std::nullopt;
        }
    }
    if (pending >= 0) {
        // A last digit without a unit belongs to the place just below the last unit: 三百五 adds 5 ×
        // 10 and gives 350, 两万三 adds 3 × 1000 and gives 23000. A zero said since that unit cancels
        // this, so 三百零五 is 305.
        const std::int64_t m = (zero || lastUnit < 10) ? 1 : lastUnit / 10;
        std::int64_t v;
        if (!mul(pending, m, v) || !add(section, v, section)) return std::nullopt;
    }
    std::int64_t r;
    if (!add(yiTotal, wanGroup, r) || !add(r, section, r)) return std::nullopt;
    return r;
}

std::optional<std::string> parseDottedDigits(std::u32string_view s) {
    if (s.size() > kMaxNumberChars) return std::nullopt;
    std::string out;
    std::size_t pieces = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = s.find(U'点', from);
        const std::u32string_view piece =
            s.substr(from, dot == std::u32string_view::npos ? s.npos : dot - from);
        // An empty piece fails this test, so a leading, trailing or doubled 点 makes the whole text
        // unreadable.
        if (!allDigitChars(piece)) return std::nullopt;
        if (pieces++) out.push_back('.');
        out += digitsOf(piece);
        if (dot == std::u32string_view::npos) break;
        from = dot + 1;
    }
    // Two 点 are the minimum. 一点五 has two pieces and is refused, because it may be an ordinary
    // decimal.
    if (pieces < 3) return std::nullopt;
    return out;
}

// Splits at the first 万 and writes both sides as separate numbers: 五百二十万三千 becomes 520万3000. The
// head must contain 百 or 千, so 两万三千 gives no value here and parse goes on to write 23000.
// Something must follow the 万; a closing 万 is the business of parseKeepingTenThousandSuffix.
std::optional<std::string> parseMidWanSeparator(std::u32string_view s) {
    std::size_t w = 0;
    while (w < s.size() && !isWan(s[w]))
        ++w;
    if (w >= s.size() || w + 1 == s.size()) return std::nullopt;
    const std::u32string_view head = s.substr(0, w);
    const std::u32string_view tail = dropLeadingZero(s.substr(w + 1));
    if (tail.empty() || !containsBaiOrQian(head)) return std::nullopt;
    const auto hv = positionalValue(head);
    const auto tv = positionalValue(tail);
    if (!hv || !tv) return std::nullopt;
    return std::to_string(*hv) + "万" + std::to_string(*tv);
}

// Keeps 亿, and a closing 万 after a number with 百 or 千, as characters. For 一亿五千万 the head gives 1亿,
// the tail 五千万 goes through this method again and gives 5000万, and the two are joined as 1亿5000万.
// The recursion ends because each tail is shorter than its text.
std::optional<std::string> parseKeepingTenThousandSuffix(std::u32string_view s, bool enableMillion) {
    std::size_t y = 0;
    while (y < s.size() && !isYi(s[y]))
        ++y;
    if (y < s.size()) {
        const auto hv = positionalValue(s.substr(0, y));
        if (!hv || *hv < 1) return std::nullopt;
        const std::string head = std::to_string(*hv) + "亿";
        std::u32string_view tail = s.substr(y + 1);
        if (tail.empty()) return head;
        tail = dropLeadingZero(tail);
        // A 万 in the tail is kept if either form accepts it; if not, the tail is written out in
        // full, so 一亿三万 becomes 1亿30000.
        if (std::any_of(tail.begin(), tail.end(), isWan)) {
            auto r = parseKeepingTenThousandSuffix(tail, enableMillion);
            if (!r && !enableMillion) r = parseMidWanSeparator(tail);
            if (r) return head + *r;
        }
        const auto tv = positionalValue(tail);
        if (!tv) return std::nullopt;
        return head + std::to_string(*tv);
    }
    // Without 亿, just a text that ends in 万 qualifies: 五百万 gives 500万, while 五万 has no 百 or 千 and
    // ends up as 50000 in parse. With enableMillion set, 万 is not kept at all.
    if (enableMillion || s.empty() || !isWan(s.back())) return std::nullopt;
    const std::u32string_view before = s.substr(0, s.size() - 1);
    if (!containsBaiOrQian(before)) return std::nullopt;
    const auto v = positionalValue(before);
    if (!v) return std::nullopt;
    return std::to_string(*v) + "万";
}

std::optional<std::string> parse(std::u32string_view s, bool enableMillion) {
    if (s.empty() || s.size() > kMaxNumberChars) return std::nullopt;
    if (s.find(U'点') != std::u32string_view::npos)
        if (auto dotted = parseDottedDigits(s)) return dotted;
    if (allDigitChars(s)) {
        if (s.size() == 1) return toUtf8(s);
        if ((s.size() >= 3 && s.size() <= 11) || s.size() == 18) return digitsOf(s);
        // Must not fall through to positionalValue, which forgets a digit followed by a zero and
        // would read 五零 as 0.
        return std::nullopt;
    }
    if (auto r = parseKeepingTenThousandSuffix(s, enableMillion)) return r;
    if (!enableMillion)
        if (auto r = parseMidWanSeparator(s)) return r;
    if (auto v = positionalValue(s)) return std::to_string(*v);
    return std::nullopt;
}

std::optional<std::int64_t> parseToInt(std::u32string_view s) {
    if (s.empty() || s.size() > kMaxNumberChars) return std::nullopt;
    if (allDigitChars(s)) {
        const std::size_t n = s.size();
        // This list of lengths is narrower than the one in parse. Two digit characters are
        // refused, so 二五 has no integer value while 二十五 is 25.
        if (!(n == 1 || n == 3 || n == 4 || n == 5 || n == 11 || n == 18)) return std::nullopt;
        std::int64_t v = 0;
        for (char32_t c : s)
            v = v * 10 + (digitOf(c) - '0');  // at most 18 digits: no overflow
        return v;
    }
    return positionalValue(s);
}

bool endsWithBareYiOrZhao(std::u32string_view s) {
    return s.size() > 1 && (isYi(s.back()) || s.back() == U'兆');
}

std::optional<std::string> splitIntoValidCardinals(std::u32string_view digits) {
    static constexpr int kPieces[] = {11, 18, 5, 4, 3};
    const std::size_t n = digits.size();
    if (n == 0) return std::nullopt;
    // piece[b]: length of the last piece of the first split found for the first b digits.
    std::vector<int> piece(n + 1, -1);
    piece[0] = 0;
    // Builds on shorter prefixes: b can be reached if some piece length leads back to a prefix
    // that can. For seven digits, 5 would leave 2, which cannot be cut, but 4 leaves 3, so the
    // result is 3 + 4 and 一二三四五六七 becomes 123 4567.
    for (std::size_t b = 1; b <= n; ++b) {
        for (int c : kPieces) {
            if (static_cast<std::size_t>(c) <= b && piece[b - c] >= 0) {
                piece[b] = c;
                break;
            }
        }
    }
    // No cut exists for one or two digits, and a single piece covering everything is already a
    // plain reading from parse.
    if (piece[n] < 0 || static_cast<std::size_t>(piece[n]) == n) return std::nullopt;
    std::vector<std::size_t> cuts;
    // Follows the stored lengths back from the end, so the cuts come out in reverse order and are
    // read backwards below.
    for (std::size_t b = n; b > 0; b -= piece[b])
        cuts.push_back(b);
    std::string out;
    std::size_t from = 0;
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        if (!out.empty()) out.push_back(' ');
        out += digitsOf(digits.substr(from, *it - from));
        from = *it;
    }
    return out;
}

void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out) {
    if (!config.enableStandaloneNumber) return;
    const std::size_t n = chars.size();
    std::size_t i = 0;
    while (i < n) {
        const Sign sign = readSign(chars, i);
        const std::size_t start = i + sign.length;
        if (start >= n) {
            ++i;
            continue;
        }
        const std::size_t j = chars.numeralRunEnd(start);
        if (j == start) {
            ++i;
            continue;
        }
        // Limits the ends tried from one start to kMaxNumberChars, which keeps the work on a very
        // long run bounded.
        const std::size_t jc = std::min(j, start + kMaxNumberChars);
        auto emit = [&](std::size_t end, std::string_view text, std::string_view source) {
            std::string o;
            o.reserve(sign.value.size() + text.size());
            o.append(sign.value).append(text);
            out.push_back(
                Candidate{static_cast<int>(i), static_cast<int>(end), std::move(o), kWeightCardinal, source});
        };
        for (std::size_t e = jc; e > start; --e) {
            const std::u32string_view s = chars.view(start, e);
            // Handled before parse, which returns a single digit character unchanged and would
            // produce a candidate without a digit in it. A lone 十 is not a digit character and
            // goes on to parse as 10.
            if (s.size() == 1 && isDigitChar(s[0])) {
                if (config.enable0To9) {
                    const char d = digitOf(s[0]);
                    emit(e, std::string_view(&d, 1), "cardinal");
                }
                continue;
            }
            // With enable0To9 off, 五亿 as a whole gets no candidate, while 五亿三千万 does not end in 亿
            // and is read as 5亿3000万.
            if (!config.enable0To9 && endsWithBareYiOrZhao(s)) continue;
            if (auto r = parse(s, config.enableMillion)) emit(e, *r, "cardinal");
        }
        // A spoken digit string is grouped whole, however long (grouping is linear), when this is
        // where its run begins; later starts inside it look at most kMaxNumberChars ahead.
        const bool runBegins = start == 0 || !isNumeralChar(chars[start - 1]);
        const std::size_t multiEnd = runBegins && chars.digitRunEnd(start) >= j ? j : jc;
        const std::u32string_view run = chars.view(start, multiEnd);
        if (allDigitChars(run))
            if (auto r = splitIntoValidCardinals(run)) emit(multiEnd, *r, "cardinal_multi");
        // Seventeen digits followed by X or x form one 18-character number. The letter is outside
        // the numeral run, so the end is moved one past j; it is ASCII, so the narrowing cast
        // keeps it and its case.
        if (j == start + 17 && j < n && (chars[j] == U'X' || chars[j] == U'x') &&
            allDigitChars(chars.view(start, j))) {
            std::string id = digitsOf(chars.view(start, j));
            id.push_back(static_cast<char>(chars[j]));
            emit(j + 1, id, "cardinal_idcard");
        }
        // Continues after the first numeral, not after the run, so numbers starting further in are
        // offered too. For 负五百 this steps over the sign and 五 together, so 五百 is not offered
        // without its minus.
        i = start + 1;
    }
}

}  // namespace Cardinal
}  // namespace kh::itn
