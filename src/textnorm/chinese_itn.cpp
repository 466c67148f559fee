#include "textnorm/chinese_itn.h"

#include "base/text_utf8.h"
#include "textnorm/chinese_numerals.h"
#include "textnorm/text_pieces.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>

namespace kh {
namespace {

using itn::Candidate;
using itn::Candidates;
using itn::CharSeq;

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string tagPiece(std::string piece, const ChineseITNConfig& config) {
    const CharSeq chars(std::move(piece));
    if (chars.empty()) return {};
    Candidates candidates;
    candidates.reserve(chars.size());
    itn::Cardinal::tag(chars, config, candidates);
    itn::Decimal::tag(chars, config, candidates);
    itn::SpecialCardinal::tag(chars, config, candidates);
    itn::DateNormalize::tag(chars, config, candidates);
    itn::TimeNormalize::tag(chars, config, candidates);
    itn::Fraction::tag(chars, config, candidates);
    if (config.currencyOutputStyle == ChineseITNCurrencyOutputStyle::symbol) {
        itn::Money::tagSymbolPrefix(chars, config, candidates);
    } else {
        itn::Money::tagCurrencySuffix(chars, config, candidates);
    }
    itn::Measure::tag(chars, config, candidates);
    itn::MathNormalize::tag(chars, config, candidates);
    itn::LicensePlate::tag(chars, config, candidates);
    itn::Electronic::tag(chars, config, candidates);
    return Lattice::bestPath(chars, candidates);
}

struct WhitelistTables {
    std::vector<std::string> phrases;                                // longest first
    std::vector<bool> startsWithNumeral;                             // per phrase
    std::unordered_map<char32_t, std::vector<std::size_t>> byFirst;  // first code point -> phrase indices
    std::vector<bool> firstBits;                                     // BMP code points that begin some phrase
    std::vector<std::string> placeholders;                           // per phrase
};

const WhitelistTables& whitelistTables() {
    static const WhitelistTables t = [] {
        WhitelistTables t;
        t.phrases = {
            "七乘二十四个小时",
            "七乘二十四小时",
            "百闻不如一见",
            "百思不得其解",
            "三七二十一",
            "十万八千里",
            "一年一度",
            "一点一滴",
            "三心二意",
            "阳春三月",
            "七嘴八舌",
            "四分五裂",
            "七荤八素",
            "三纲五常",
            "三姑六婆",
            "四大皆空",
            "五体投地",
            "六神无主",
            "七窍生烟",
            "七擒七纵",
            "八仙过海",
            "十恶不赦",
            "一言九鼎",
            "一应俱全",
            "一窍不通",
            "一盘散沙",
            "十全十美",
            "一五一十",
            "让你三分",
            "乱七八糟",
            "一日三餐",
            "十分高兴",
            "四子王旗",
            "二连浩特",
            "二十几万",
            "三十几万",
            "四十几万",
            "五十几万",
            "六十几万",
            "七十几万",
            "八十几万",
            "九十几万",
            "千变万化",
            "千方百计",
            "千头万绪",
            "千言万语",
            "万紫千红",
            "万事如意",
            "万无一失",
            "亿万富翁",
            "一帆风顺",
            "一鸣惊人",
            "一举两得",
            "一目了然",
            "一丝不苟",
            "一刻千金",
            "一鼓作气",
            "二话不说",
            "三言两语",
            "三长两短",
            "四面八方",
            "五湖四海",
            "六亲不认",
            "七上八下",
            "九霄云外",
            "百年大计",
            "百战百胜",
            "千古一帝",
            "千篇一律",
            "万象更新",
            "万家灯火",
            "八面玲珑",
            "九牛一毛",
            "十拿九稳",
            "三国演义",
            "二维码",
            "慢一点",
            "星期一",
            "星期二",
            "星期三",
            "星期四",
            "星期五",
            "星期六",
            "九寨沟",
            "七里河",
            "八公山",
            "七台河",
            "五台山",
            "六盘水",
            "十二五",
            "十三五",
            "十四五",
            "几十万",
            "几百万",
            "几千万",
            "十几万",
            "几十亿",
            "几百亿",
            "几千亿",
            "几万亿",
            "四S店",
            "四s店",
            "星期天",
            "星期日",
            "水浒传",
            "一共",
            "一个",
            "一下",
            "一些",
            "一起",
            "一会",
            "一路",
            "一般",
            "统一",
            "四川",
            "三明",
            "九江",
            "六安",
            "十堰",
            "五常",
            "四平",
            "三亚",
            "零陵",
            "八宿",
            "几十",
            "几百",
            "几千",
            "几万",
            "几亿",
            "一杯",
            "一壶",
        };
        auto chars = [](const std::string& s) { return icu::UnicodeString::fromUTF8(s).countChar32(); };
        std::stable_sort(t.phrases.begin(), t.phrases.end(),
                         [&](const std::string& a, const std::string& b) { return chars(a) > chars(b); });
        t.firstBits.assign(0x10000, false);
        for (std::size_t i = 0; i < t.phrases.size(); ++i) {
            std::size_t start = 0;
            const char32_t first = utf8::decodeNext(t.phrases[i], start);
            t.startsWithNumeral.push_back(itn::isNumeralChar(first));
            t.byFirst[first].push_back(i);
            if (first < 0x10000) t.firstBits[first] = true;
            std::string ph = "\xEE\x80\x80";  // U+E000
            ph += std::to_string(i);
            ph += "\xEE\x80\x81";  // U+E001
            t.placeholders.push_back(std::move(ph));
        }
        return t;
    }();
    return t;
}

// Code point that ends just before byte offset `pos`.
char32_t codePointBefore(std::string_view s, std::size_t pos) {
    return utf8::decodePrevious(s, pos);
}

}  // namespace

namespace ChineseITN {

bool isFiller(char32_t c) {
    return c == U'呃' || c == U'啊';
}

std::string removeFillers(std::string_view input) {
    const std::string clean = sanitizeUtf8(input);
    const std::string_view text(clean);
    // 呃 is E5 91 83, 啊 is E5 95 8A.
    if (text.find("\xE5\x91\x83") == std::string_view::npos &&
        text.find("\xE5\x95\x8A") == std::string_view::npos)
        return clean;
    // Character by character: a filler with a combining mark on it is a different character.
    const CharSeq chars(clean);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i)
        if (!isFiller(chars[i])) out.append(chars.text(i));
    return out;
}

std::string normalize(std::string_view text, const ChineseITNConfig& config) {
    // Well-formed input (the usual case) is read in place; only ill-formed input is copied.
    std::string repaired;
    if (!utf8::isValid(text)) repaired = utf8::sanitize(text);
    const std::string_view clean = repaired.empty() ? text : std::string_view(repaired);
    const auto body = [&config](std::string_view shielded) {
        std::string tagged = tagPiece(std::string(shielded), config);
        if (config.removeInterjections) tagged = removeFillers(tagged);
        return tagged;
    };
    // Piece by piece (each shielded, tagged and restored on its own), so that what one call holds
    // beyond its input and output stays bounded by the piece size.
    std::string out;
    out.reserve(clean.size());
    bool keepApart = false;  // the last piece was cut inside a run of numerals
    itn::forEachPiece(clean, [&](std::string_view piece, bool cutInsideNumber) {
        const std::string done = Whitelist::protected_(piece, body);
        if (keepApart && !out.empty() && !done.empty() && isAsciiDigit(out.back()) &&
            isAsciiDigit(done.front()))
            out.push_back(' ');
        out += done;
        keepApart = cutInsideNumber;
    });
    return out;
}

}  // namespace ChineseITN

namespace Whitelist {

const std::vector<std::string>& phrases() {
    return whitelistTables().phrases;
}

std::string protected_(std::string_view input, const std::function<std::string(std::string_view)>& body) {
    const WhitelistTables& t = whitelistTables();
    // Every occurrence of every phrase in the text, found in one pass by first code point.
    struct Hit {
        std::size_t phrase;
        std::size_t pos;
    };
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < input.size();) {
        const std::size_t at = i;
        const char32_t c = utf8::decodeNext(input, i);
        if (c >= 0x4E00 && c < 0x10000 && t.firstBits[c]) {
            for (std::size_t idx : t.byFirst.find(c)->second) {
                const std::string& phrase = t.phrases[idx];
                if (input.compare(at, phrase.size(), phrase) == 0) hits.push_back({idx, at});
            }
        }
    }
    if (hits.empty()) return body(input);

    // Shield phrase by phrase, longest first, each left to right without overlapping what an
    // earlier phrase (or an earlier occurrence of the same phrase) already took.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.phrase < b.phrase; });
    std::vector<std::uint8_t> taken(input.size(), 0);
    struct Shield {
        std::size_t pos;
        std::size_t phrase;
    };
    std::vector<Shield> shields;
    std::vector<std::size_t> remembered;
    for (std::size_t h = 0; h < hits.size();) {
        const std::size_t idx = hits[h].phrase;
        const std::size_t size = t.phrases[idx].size();
        std::size_t resumeAt = 0;
        bool any = false;
        for (; h < hits.size() && hits[h].phrase == idx; ++h) {
            const std::size_t pos = hits[h].pos;
            if (pos < resumeAt) continue;
            if (std::any_of(taken.begin() + pos, taken.begin() + pos + size,
                            [](std::uint8_t b) { return b != 0; }))
                continue;
            // A phrase that begins with a numeral is part of a longer number when a numeral stands
            // right before it (「二十一个人」 is 21 people, not 20 and 「一个人」): leave it.
            if (t.startsWithNumeral[idx] && pos > 0 && !taken[pos - 1] &&
                itn::isNumeralChar(codePointBefore(input, pos)))
                continue;
            std::fill(taken.begin() + pos, taken.begin() + pos + size, 1);
            shields.push_back({pos, idx});
            resumeAt = pos + size;
            any = true;
        }
        if (any) remembered.push_back(idx);
    }
    if (shields.empty()) return body(input);
    std::sort(shields.begin(), shields.end(), [](const Shield& a, const Shield& b) { return a.pos < b.pos; });
    std::string text;
    text.reserve(input.size());
    std::size_t from = 0;
    for (const Shield& sh : shields) {
        text.append(input.substr(from, sh.pos - from)).append(t.placeholders[sh.phrase]);
        from = sh.pos + t.phrases[sh.phrase].size();
    }
    text.append(input.substr(from));

    std::string result = body(text);
    // Restore in one pass: a placeholder of a remembered phrase becomes the phrase again.
    std::vector<bool> isRemembered(t.phrases.size(), false);
    for (std::size_t idx : remembered)
        isRemembered[idx] = true;
    static constexpr std::string_view kOpen = "\xEE\x80\x80";
    static constexpr std::string_view kClose = "\xEE\x80\x81";
    if (result.find(kOpen) == std::string::npos) return result;
    std::string restored;
    restored.reserve(result.size() + 64);
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = result.find(kOpen, pos);
        if (open == std::string::npos) break;
        std::size_t k = open + kOpen.size();
        std::size_t idx = 0;
        std::size_t digits = 0;
        while (k < result.size() && result[k] >= '0' && result[k] <= '9' && digits < 4) {
            idx = idx * 10 + static_cast<std::size_t>(result[k] - '0');
            ++k;
            ++digits;
        }
        const bool ok = digits > 0 && idx < t.phrases.size() && isRemembered[idx] &&
                        result.compare(k, kClose.size(), kClose) == 0 &&
                        result.compare(open + kOpen.size(), digits, std::to_string(idx)) == 0;
        if (ok) {
            restored.append(result, pos, open - pos).append(t.phrases[idx]);
            pos = k + kClose.size();
        } else {
            restored.append(result, pos, open + kOpen.size() - pos);
            pos = open + kOpen.size();
        }
    }
    restored.append(result, pos, std::string::npos);
    return restored;
}

}  // namespace Whitelist

namespace Lattice {

std::string bestPath(const CharSeq& chars, const Candidates& candidates) {
    const std::size_t n = chars.size();
    if (n == 0) return {};
    // Bucket the valid candidates by start, keeping list order (counting sort).
    // Scratch buffers reused across calls on the same thread.
    thread_local std::vector<std::uint32_t> bucketStart, order, fill;
    thread_local std::vector<double> cost;
    thread_local std::vector<std::int64_t> back, pieces;
    bucketStart.assign(n + 1, 0);
    for (const Candidate& c : candidates) {
        if (c.startIdx < 0 || static_cast<std::size_t>(c.startIdx) >= n || c.endIdx <= c.startIdx ||
            static_cast<std::size_t>(c.endIdx) > n)
            continue;
        ++bucketStart[c.startIdx + 1];
    }
    for (std::size_t j = 0; j < n; ++j)
        bucketStart[j + 1] += bucketStart[j];
    order.resize(bucketStart[n]);
    {
        fill.assign(bucketStart.begin(), bucketStart.end() - 1);
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            const Candidate& c = candidates[k];
            if (c.startIdx < 0 || static_cast<std::size_t>(c.startIdx) >= n || c.endIdx <= c.startIdx ||
                static_cast<std::size_t>(c.endIdx) > n)
                continue;
            order[fill[c.startIdx]++] = static_cast<std::uint32_t>(k);
        }
    }
    constexpr std::int64_t kNone = -1;
    constexpr std::int64_t kChar = -2;  // the pass-through edge
    const double inf = std::numeric_limits<double>::infinity();
    cost.assign(n + 1, inf);
    back.assign(n + 1, kNone);
    cost[0] = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        if (cost[j] == inf) continue;
        for (std::uint32_t b = bucketStart[j]; b < bucketStart[j + 1]; ++b) {
            const Candidate& c = candidates[order[b]];
            const double v = cost[j] + c.weight;
            if (v < cost[c.endIdx]) {
                cost[c.endIdx] = v;
                back[c.endIdx] = order[b];
            }
        }
        const double v = cost[j] + itn::kWeightChar;  // pass-through comes after the given candidates
        if (v < cost[j + 1]) {
            cost[j + 1] = v;
            back[j + 1] = kChar;
        }
    }
    // Walk back, remembering the pieces, then join them in text order.
    pieces.clear();  // candidate index, or -(k+1) for character k
    for (std::size_t k = n; k >= 1;) {
        const std::int64_t b = back[k];
        if (b >= 0) {
            pieces.push_back(b);
            k = static_cast<std::size_t>(candidates[b].startIdx);
        } else {
            pieces.push_back(-static_cast<std::int64_t>(k));  // character k-1
            k -= 1;
        }
    }
    // Two numbers said one after the other (「七十八五百」) stay two numbers: a blank goes between
    // two chosen candidates when the first ends with a digit and the second begins with a digit or
    // a sign, so they never read as one number or a range ("78 500", not "78500"; "78 -500").
    // Bare digits said in a row (「八零」 with lone digits converted) are one digit string and
    // stay together.
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto startsNumber = [&](const std::string& o) {
        return !o.empty() && (isDigit(o.front()) ||
                              ((o.front() == '-' || o.front() == '+') && o.size() > 1 && isDigit(o[1])));
    };
    auto bareDigits = [&](const Candidate& c) {
        for (int k = c.startIdx; k < c.endIdx; ++k)
            if (!itn::isDigitChar(chars[static_cast<std::size_t>(k)])) return false;
        return true;
    };
    std::string out;
    out.reserve(chars.utf8().size() + 16);
    const Candidate* afterNumber = nullptr;  // the last piece, when it was a candidate ending in a digit
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (*it >= 0) {
            const Candidate& c = candidates[*it];
            if (afterNumber && startsNumber(c.output) && !(bareDigits(*afterNumber) && bareDigits(c)))
                out.push_back(' ');
            out += c.output;
            afterNumber = !c.output.empty() && isDigit(c.output.back()) ? &c : nullptr;
        } else {
            out += chars.text(static_cast<std::size_t>(-*it) - 1);
            afterNumber = nullptr;
        }
    }
    if (n > 65536) {  // do not keep the scratch of an unusually long text alive
        for (auto* v : {&bucketStart, &order, &fill})
            std::vector<std::uint32_t>().swap(*v);
        std::vector<double>().swap(cost);
        std::vector<std::int64_t>().swap(back);
        std::vector<std::int64_t>().swap(pieces);
    }
    return out;
}

}  // namespace Lattice

namespace ITNPostProcessor {

bool isEnabled(bool isPresent, bool isBool, bool value) {
    return isPresent && isBool ? value : true;
}

std::string mergeSpelledLetters(std::string_view input) {
    const std::string clean = sanitizeUtf8(input);
    // Cheap test first: a letter, one blank, a letter.
    auto isAsciiLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    bool possible = false;
    for (std::size_t i = 0; i + 2 < clean.size() && !possible; ++i)
        possible = isAsciiLetter(clean[i]) && clean[i + 1] == ' ' && isAsciiLetter(clean[i + 2]);
    if (!possible) return clean;

    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError pe;
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("(?<![A-Za-z0-9])[A-Za-z](?: [A-Za-z])+(?![A-Za-z0-9])"), 0, pe,
            status));
        if (U_FAILURE(status)) p.reset();
        return p;
    }();
    if (!pattern) return clean;

    // One matcher per thread, reset onto each text (UTF-16, where ICU matches fastest).
    thread_local std::unique_ptr<icu::RegexMatcher> matcher = [] {
        UErrorCode st = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> mm(pattern->matcher(st));
        if (U_FAILURE(st)) mm.reset();
        return mm;
    }();
    if (!matcher) return clean;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(clean);
    icu::RegexMatcher& m = *matcher;
    m.reset(u);
    UErrorCode status = U_ZERO_ERROR;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    while (m.find(status) && U_SUCCESS(status)) {
        const int32_t s = m.start(status);
        const int32_t e = m.end(status);
        if (U_FAILURE(status)) break;
        ranges.emplace_back(s, e);
    }
    m.reset(icu::UnicodeString());  // drop the reference to this text
    if (U_FAILURE(status) || ranges.empty()) return clean;
    // The matches do not overlap: copy the text with the blanks inside each match removed (the
    // same as replacing the matches from the last to the first).
    icu::UnicodeString joined;
    int32_t from = 0;
    for (const auto& [s, e] : ranges) {
        joined.append(u, from, s - from);
        for (int32_t k = s; k < e; ++k)
            if (u.charAt(k) != u' ') joined.append(u.charAt(k));
        from = e;
    }
    joined.append(u, from, u.length() - from);
    std::string out;
    joined.toUTF8String(out);
    return out;
}

}  // namespace ITNPostProcessor
}  // namespace kh
