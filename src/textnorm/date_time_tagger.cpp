/*
 * Finds spoken Chinese clock times and calendar dates and offers each as a candidate in the
 * configured temporal style. Times are matched by word tables built once on first use, while dates
 * read their numerals through the cardinal parser and check the ranges of month and day. The date
 * tagger calls the time matcher at the point where a day ends, so that a date with a time directly
 * after it also becomes one joint candidate. Both taggers try each start position and append to
 * the same kind of list, without choosing between overlapping results.
 */
#include "textnorm/date_time_tagger.h"

#include "base/text_utf8.h"

#include "textnorm/chinese_numerals.h"

#include <algorithm>

namespace kh::itn {
namespace {

// A spoken word and its written form. The key must not be empty, because KeyIndex groups entries
// by its first character.
struct Entry {
    std::u32string key;
    std::string value;
};

// A key list split by first character, each part keeping the list's order.
struct KeyIndex {
    // Holds pointers into the entry list, not copies. That list must be complete and sorted before
    // build is called, and must not be changed afterwards.
    std::vector<std::pair<char32_t, std::vector<const Entry*>>> parts;
    void build(const std::vector<Entry>& entries) {
        for (const Entry& e : entries) {
            auto it =
                std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == e.key[0]; });
            if (it == parts.end()) {
                parts.push_back({e.key[0], {}});
                it = parts.end() - 1;
            }
            it->second.push_back(&e);
        }
    }
};

struct TimeTables {
    std::vector<Entry> hours;    // longest first
    std::vector<Entry> minutes;  // longest first
    std::vector<Entry> seconds;  // longest first, without the empty word
    std::vector<Entry> noons;    // longest first
    KeyIndex hourIndex, minuteIndex, secondIndex, noonIndex;
};

// "%02d"
std::string twoDigits(int v) {
    if (v >= 0 && v < 100)
        return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    return std::to_string(v);
}

// Lookup takes the first key that matches, so a key must come before its own prefixes. With 二十
// ahead of 二十五, 三点二十五 would stop at 3:20 and leave 五 behind.
void sortLongestFirst(std::vector<Entry>& v) {
    std::stable_sort(v.begin(), v.end(),
                     [](const Entry& a, const Entry& b) { return a.key.size() > b.key.size(); });
}

const TimeTables& timeTables() {
    static const TimeTables t = [] {
        TimeTables t;
        // Indexed by digit; the empty name at 0 is a filler, and the loops below start at 1.
        static const char32_t* const kNames[] = {U"",   U"一", U"二", U"三", U"四",
                                                 U"五", U"六", U"七", U"八", U"九"};
        // The 点 is part of each key, so a bare number is not taken as an hour. Two o'clock is
        // listed as 两点 and not as 二点; 二 begins just the hours from 二十点 on.
        t.hours = {{U"零点", "00"},    {U"一点", "1"},      {U"两点", "2"},      {U"三点", "3"},
                   {U"四点", "4"},     {U"五点", "5"},      {U"六点", "6"},      {U"七点", "7"},
                   {U"八点", "8"},     {U"九点", "9"},      {U"十点", "10"},     {U"十一点", "11"},
                   {U"十二点", "12"},  {U"十三点", "13"},   {U"十四点", "14"},   {U"十五点", "15"},
                   {U"十六点", "16"},  {U"十七点", "17"},   {U"十八点", "18"},   {U"十九点", "19"},
                   {U"二十点", "20"},  {U"二十一点", "21"}, {U"二十二点", "22"}, {U"二十三点", "23"},
                   {U"二十四点", "24"}};
        // Minutes below ten need their 零: 三点零五 is a time, but 三点五 finds no minute and is left to
        // be read as something else.
        t.minutes.push_back({U"半", "30"});
        for (int d = 1; d <= 9; ++d)
            t.minutes.push_back({std::u32string(U"零") + kNames[d], twoDigits(d)});
        t.minutes.push_back({U"十", "10"});
        for (int d = 1; d <= 9; ++d)
            t.minutes.push_back({std::u32string(U"十") + kNames[d], twoDigits(10 + d)});
        for (int tens = 2; tens <= 5; ++tens) {
            t.minutes.push_back({std::u32string(kNames[tens]) + U"十", twoDigits(10 * tens)});
            for (int d = 1; d <= 9; ++d)
                t.minutes.push_back(
                    {std::u32string(kNames[tens]) + U"十" + kNames[d], twoDigits(10 * tens + d)});
        }
        // The 秒 belongs to the key, so a number after the minutes counts as seconds when 秒 is
        // really said.
        for (int d = 1; d <= 9; ++d)
            t.seconds.push_back({std::u32string(kNames[d]) + U"秒", twoDigits(d)});
        t.seconds.push_back({U"十秒", "10"});
        for (int d = 1; d <= 9; ++d)
            t.seconds.push_back({std::u32string(U"十") + kNames[d] + U"秒", twoDigits(10 + d)});
        for (int tens = 2; tens <= 5; ++tens) {
            t.seconds.push_back({std::u32string(kNames[tens]) + U"十秒", twoDigits(10 * tens)});
            for (int d = 1; d <= 9; ++d)
                t.seconds.push_back(
                    {std::u32string(kNames[tens]) + U"十" + kNames[d] + U"秒", twoDigits(10 * tens + d)});
        }
        t.noons = {{U"上午", "a.m."}, {U"早上", "a.m."}, {U"早晨", "a.m."},
                   {U"下午", "p.m."}, {U"晚上", "p.m."}, {U"傍晚", "p.m."}};
        sortLongestFirst(t.hours);
        sortLongestFirst(t.minutes);
        sortLongestFirst(t.seconds);
        sortLongestFirst(t.noons);
        // The indexes are built after sorting, since sorting moves the entries under the pointers.
        // Returning the local t keeps those pointers good, because moving a vector hands over its
        // storage; a copy of TimeTables would still point into the old lists.
        t.hourIndex.build(t.hours);
        t.minuteIndex.build(t.minutes);
        t.secondIndex.build(t.seconds);
        t.noonIndex.build(t.noons);
        return t;
    }();
    return t;
}

// The first key of the list that stands at pos.
const Entry* firstAt(const KeyIndex& index, const CharSeq& chars, std::size_t pos) {
    if (pos >= chars.size()) return nullptr;
    const char32_t first = chars[pos];
    for (const auto& [c, entries] : index.parts) {
        if (c != first) continue;
        for (const Entry* e : entries)
            if (chars.matchesAt(pos, e->key)) return e;
        // Each first character has a single part, so a miss here is final and the other parts need
        // no look.
        return nullptr;
    }
    return nullptr;
}

// Characters a time can start with: a noon word or an hour word.
bool mayStartTime(char32_t c) {
    // Must cover the first character of each noon and hour key. A table entry that begins with
    // another character would not be found until it is added here as well.
    switch (c) {
        case U'上':
        case U'早':
        case U'下':
        case U'晚':
        case U'傍':
        case U'零':
        case U'一':
        case U'两':
        case U'二':
        case U'三':
        case U'四':
        case U'五':
        case U'六':
        case U'七':
        case U'八':
        case U'九':
        case U'十':
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace TimeNormalize {

// Reads an optional noon word, an hour, a minute, an optional 分 and optional seconds, each
// starting where the last one ended. The minute is required, so 三点 alone is no match while 三点半
// gives 3:30. In the compact style 下午三点二十五分十秒 becomes 下午3:25:10; the hour is not shifted to a
// 24-hour clock.
std::optional<Match> matchAt(const CharSeq& chars, std::size_t start, const ChineseITNConfig& config) {
    const std::size_t n = chars.size();
    if (start >= n || !mayStartTime(chars[start])) return std::nullopt;
    const TimeTables& t = timeTables();
    std::size_t pos = start;
    const Entry* noon = firstAt(t.noonIndex, chars, pos);
    if (noon) pos += noon->key.size();
    const Entry* hour = firstAt(t.hourIndex, chars, pos);
    if (!hour) return std::nullopt;
    pos += hour->key.size();
    const Entry* minute = firstAt(t.minuteIndex, chars, pos);
    if (!minute) return std::nullopt;
    pos += minute->key.size();
    // People often leave 分 out, so 三点二十 and 三点二十分 both match; when it is said it must be consumed,
    // or the seconds after it would not be found.
    if (pos < n && chars[pos] == U'分') ++pos;
    const Entry* second = firstAt(t.secondIndex, chars, pos);
    if (second) pos += second->key.size();

    Match m;
    m.endIdx = pos;
    const std::string_view noonWord = noon ? chars.text(start, start + noon->key.size()) : std::string_view();
    switch (config.temporalOutputStyle) {
        case ChineseITNTemporalOutputStyle::compactNumeric: {
            std::string hm = hour->value + ":" + minute->value;
            if (second) hm += ":" + second->value;
            // The English form goes behind the time, the Chinese word stays in front: 3:25 p.m.
            // against 下午3:25. Without a noon word the switch changes nothing.
            if (config.enableTimeEnglishMapping && noon) {
                m.output = hm + " " + noon->value;
            } else {
                m.output = std::string(noonWord) + hm;
            }
            break;
        }
        case ChineseITNTemporalOutputStyle::chineseNumeric:
            // Writes 分 even when it was not said: 三点半 becomes 3点30分.
            m.output = std::string(noonWord) + hour->value + "点" + minute->value + "分";
            if (second) m.output += second->value + "秒";
            break;
        case ChineseITNTemporalOutputStyle::spokenChinese:
            m.output = std::string(chars.text(start, pos));
            break;
    }
    return m;
}

void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out) {
    // Later starts inside a time match again: 下午三点半 yields 下午3:30 and, from 三, 3:30. Both are
    // appended.
    for (std::size_t p = 0; p < chars.size(); ++p)
        if (auto m = matchAt(chars, p, config))
            out.push_back(Candidate{static_cast<int>(p), static_cast<int>(m->endIdx), std::move(m->output),
                                    kWeightTime, "time"});
}

}  // namespace TimeNormalize

namespace DateNormalize {
namespace {

bool isDayTerminator(char32_t c) {
    return c == U'日' || c == U'号' || c == U'號';
}

// Reads the whole numeral run at start and requires an accepted character right behind it; the run
// is not shortened to make it fit. The index returned is that of the accepted character, so
// callers add 1 to get past it. As parseToInt refuses two bare digit characters, 十二月 gives 12 but
// 一二月 gives no value.
template <typename Accept>
std::optional<std::pair<std::size_t, std::int64_t>> numberBefore(const CharSeq& chars, std::size_t start,
                                                                 Accept accept) {
    const std::size_t i = chars.numeralRunEnd(start);
    if (i == start || i >= chars.size() || !accept(chars[i])) return std::nullopt;
    const auto v = Cardinal::parseToInt(chars.view(start, i));
    if (!v) return std::nullopt;
    return std::make_pair(i, *v);
}

}  // namespace

std::optional<MonthMatch> matchMonth(const CharSeq& chars, std::size_t start) {
    const auto r = numberBefore(chars, start, [](char32_t c) { return c == U'月'; });
    // Rejects 零月 and 十三月, and the upper bound also makes the cast to int lossless.
    if (!r || r->second < 1 || r->second > 12) return std::nullopt;
    return MonthMatch{r->first + 1, static_cast<int>(r->second)};
}

std::optional<DayMatch> matchDay(const CharSeq& chars, std::size_t start) {
    const auto r = numberBefore(chars, start, isDayTerminator);
    if (!r || r->second < 1 || r->second > 31) return std::nullopt;
    // The character that closed the day is kept, so that the chineseNumeric style can write back
    // 日, 号 or 號 as it was said.
    return DayMatch{r->first + 1, static_cast<int>(r->second), chars[r->first]};
}

void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out) {
    const std::size_t n = chars.size();
    const auto style = config.temporalOutputStyle;
    auto emit = [&](std::size_t p, std::size_t end, std::string output, double weight,
                    std::string_view source) {
        out.push_back(
            Candidate{static_cast<int>(p), static_cast<int>(end), std::move(output), weight, source});
    };
    auto terminatorText = [](char32_t c) {
        std::string s;
        utf8::appendCodePoint(s, c);
        return s;
    };
    // Adds a joint candidate when a time begins exactly where the day ends; the plain date is
    // emitted separately by the caller. The numeric styles need a blank between the parts, as in
    // 2023/05/01 3:30, whereas spokenChinese repeats the source, where the two already touch.
    auto withTime = [&](std::size_t p, std::size_t dayEnd, const std::string& dateOutput) {
        if (auto tm = TimeNormalize::matchAt(chars, dayEnd, config)) {
            std::string o = dateOutput;
            if (style != ChineseITNTemporalOutputStyle::spokenChinese) o.push_back(' ');
            o += tm->output;
            emit(p, tm->endIdx, std::move(o), kWeightDateTime, "date_time");
        }
    };

    for (std::size_t p = 0; p < n; ++p) {
        // Both tests are needed: 十 can begin a month but is not a digit character, while 參 and 陸
        // are digit characters outside the numeral run set.
        if (!isNumeralChar(chars[p]) && !isDigitChar(chars[p])) continue;  // dates start with a numeral
        // A year is two to four digit characters right before 年, copied digit by digit: 二零二三年
        // gives 2023 and 二三年 gives 23. One digit is not enough, so 三年 is left alone as a possible
        // duration. At most one length fits a given start, since 年 is not a digit.
        for (std::size_t len : {4u, 3u, 2u}) {
            const std::size_t yearEnd = p + len;
            if (yearEnd >= n || chars[yearEnd] != U'年' || chars.digitRunEnd(p) < yearEnd) continue;
            const std::string year = digitsOf(chars.view(p, yearEnd));
            if (auto month = matchMonth(chars, yearEnd + 1)) {
                if (auto day = matchDay(chars, month->end)) {
                    std::string o;
                    switch (style) {
                        case ChineseITNTemporalOutputStyle::compactNumeric:
                            o = year + "/" + twoDigits(month->month) + "/" + twoDigits(day->day);
                            break;
                        case ChineseITNTemporalOutputStyle::chineseNumeric:
                            o = year + "年" + std::to_string(month->month) + "月" + std::to_string(day->day) +
                                terminatorText(day->terminator);
                            break;
                        case ChineseITNTemporalOutputStyle::spokenChinese:
                            o = std::string(chars.text(p, day->end));
                            break;
                    }
                    // The text is copied here rather than moved, because withTime still needs it
                    // for the joint candidate.
                    emit(p, day->end, o, kWeightDate, "date");
                    withTime(p, day->end, o);
                }
                // Year and month are offered even when a day was found, so the shorter reading
                // exists beside the full date: 2023/05 next to 2023/05/01.
                std::string o;
                switch (style) {
                    case ChineseITNTemporalOutputStyle::compactNumeric:
                        o = year + "/" + twoDigits(month->month);
                        break;
                    case ChineseITNTemporalOutputStyle::chineseNumeric:
                        o = year + "年" + std::to_string(month->month) + "月";
                        break;
                    case ChineseITNTemporalOutputStyle::spokenChinese:
                        o = std::string(chars.text(p, month->end));
                        break;
                }
                emit(p, month->end, std::move(o), kWeightDate, "date");
            }
            // A numeral after 年 suggests that a month follows, so the year is then not offered
            // alone. 二零二三年底 passes and gives 2023年, which the compact style writes too, as there
            // is no second part to join with a slash.
            if (!(yearEnd + 1 < n && isNumeralChar(chars[yearEnd + 1]))) {
                std::string o = style == ChineseITNTemporalOutputStyle::spokenChinese
                                    ? std::string(chars.text(p, yearEnd + 1))
                                    : year + "年";
                emit(p, yearEnd + 1, std::move(o), kWeightDate, "date_year_only");
            }
        }
        // Dates without a year need both month and day; 五月 alone yields nothing. This also runs at
        // starts inside a longer date, so 二零二三年五月一日 adds 05/01 from the position of 五.
        if (auto month = matchMonth(chars, p)) {
            if (auto day = matchDay(chars, month->end)) {
                std::string o;
                switch (style) {
                    case ChineseITNTemporalOutputStyle::compactNumeric:
                        o = twoDigits(month->month) + "/" + twoDigits(day->day);
                        break;
                    case ChineseITNTemporalOutputStyle::chineseNumeric:
                        o = std::to_string(month->month) + "月" + std::to_string(day->day) +
                            terminatorText(day->terminator);
                        break;
                    case ChineseITNTemporalOutputStyle::spokenChinese:
                        o = std::string(chars.text(p, day->end));
                        break;
                }
                emit(p, day->end, o, kWeightDate, "date_md");
                withTime(p, day->end, o);
            }
        }
    }
}

}  // namespace DateNormalize
}  // namespace kh::itn
