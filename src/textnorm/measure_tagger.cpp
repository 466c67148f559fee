/*
 * Finds numbers, ranges and rates that stand next to a unit or measure word and appends a
 * candidate for each reading it can write out. For each start, tag reads a numeral, turns it into
 * text and looks up every unit standing right behind it, so one start can give many overlapping
 * candidates of equal weight. The config decides whether a unit appears as its symbol or as
 * spoken, and whether lone digits are converted. The unit tables are merged once into a shared
 * index that both the scan and the lookup by name use.
 */
#include "textnorm/measure_tagger.h"

#include "base/text_utf8.h"
#include "textnorm/chinese_numerals.h"
#include "textnorm/money_tagger.h"
#include "textnorm/taggers.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kh::itn::Measure {
namespace {

// Both views point at string literals, so copies of them in the index stay valid for the whole run
// of the program.
struct UnitSymbol {
    std::u32string_view spoken;
    std::string_view written;
};

// The array size has to equal the number of entries. A larger size would add entries with empty
// names, and building the index calls front() on each name, which is undefined for an empty view.
constexpr std::array<UnitSymbol, 84> kUnitMap = {{
    {U"万亿焦耳", "tj"},     {U"吉瓦时", "gwh"}, {U"毫米", "mm"},  {U"赫兹", "hz"},
    {U"万伏特", "Wv"},       {U"千瓦时", "kwh"}, {U"毫秒", "ms"},  {U"兆帕", "mpa"},
    {U"千米每小时", "km/h"}, {U"兆赫兹", "mhz"}, {U"毫伏", "mv"},  {U"字节", "b"},
    {U"千米一小时", "km/h"}, {U"吉赫兹", "ghz"}, {U"毫瓦", "mw"},  {U"吉字节", "gb"},
    {U"公里每小时", "km/h"}, {U"千赫兹", "khz"}, {U"毫克", "mg"},  {U"太字节", "tb"},
    {U"公里一小时", "km/h"}, {U"千克力", "kgf"}, {U"微克", "μg"},  {U"系沃特", "sv"},
    {U"英里每小时", "mph"},  {U"帕斯卡", "pa"},  {U"微米", "μm"},  {U"伏特", "v"},
    {U"英里一小时", "mph"},  {U"平方米", "m²"},  {U"微秒", "μs"},  {U"转每分", "rpm"},
    {U"千比特每秒", "kbps"}, {U"立方米", "m³"},  {U"美担", "cwt"}, {U"欧米茄", "ω"},
    {U"千比特一秒", "kbps"}, {U"摄氏度", "°C"},  {U"戈瑞", "gy"},  {U"分贝", "db"},
    {U"兆比特每秒", "mbps"}, {U"华氏度", "°F"},  {U"公顷", "ha"},  {U"吉瓦", "gw"},
    {U"兆比特一秒", "mbps"}, {U"分钟", "min"},   {U"英尺", "ft"},  {U"分米", "dm"},
    {U"平方厘米", "cm²"},    {U"千卡", "kcal"},  {U"英里", "mi"},  {U"厘米", "cm"},
    {U"立方厘米", "cm³"},    {U"千克", "kg"},    {U"纳克", "ng"},  {U"巴", "bar"},
    {U"平方千米", "km²"},    {U"公斤", "kg"},    {U"纳米", "nm"},  {U"克", "g"},
    {U"立方分米", "dm³"},    {U"千米", "km"},    {U"纳秒", "ns"},  {U"米", "m"},
    {U"平方英尺", "sq ft"},  {U"公里", "km"},    {U"盎司", "oz"},  {U"秒", "s"},
    {U"平方英里", "sq mi"},  {U"千瓦", "kw"},    {U"皮克", "pg"},  {U"磅", "lbs"},
    {U"平方毫米", "mm²"},    {U"千伏", "kv"},    {U"皮秒", "ps"},  {U"码", "yd"},
    {U"原子质量", "amu"},    {U"千帕", "kpa"},   {U"弧度", "rad"}, {U"度", "°"},
    {U"吉帕斯卡", "gpa"},    {U"毫升", "ml"},    {U"摩尔", "mol"}, {U"小时", "h"},
}};

// Chinese measure words: written as spoken in both styles.
constexpr std::array<std::u32string_view, 179> kMeasureWords = {
    U"年来", U"年前", U"年后", U"年内",   U"年之前", U"年之后", U"人", U"篇", U"帧", U"把", U"封", U"艘",
    U"套",   U"段",   U"匹",   U"张",     U"座",     U"回",     U"场", U"尾", U"条", U"个", U"首", U"阙",
    U"阵",   U"网",   U"炮",   U"顶",     U"丘",     U"棵",     U"只", U"支", U"袭", U"辆", U"挑", U"担",
    U"颗",   U"壳",   U"窠",   U"曲",     U"墙",     U"群",     U"腔", U"砣", U"客", U"贯", U"扎", U"捆",
    U"刀",   U"令",   U"手",   U"罗",     U"坡",     U"山",     U"岭", U"江", U"溪", U"钟", U"队", U"单",
    U"双",   U"对",   U"口",   U"头",     U"脚",     U"板",     U"跳", U"枝", U"件", U"贴", U"针", U"线",
    U"管",   U"名",   U"位",   U"身",     U"堂",     U"课",     U"本", U"页", U"家", U"户", U"层", U"丝",
    U"毫",   U"厘",   U"分",   U"钱",     U"斤",     U"铢",     U"石", U"钧", U"锱", U"忽", U"克", U"寸",
    U"尺",   U"丈",   U"里",   U"寻",     U"常",     U"铺",     U"程", U"米", U"撮", U"勺", U"合", U"升",
    U"斗",   U"盘",   U"碗",   U"碟",     U"叠",     U"桶",     U"笼", U"盆", U"盒", U"杯", U"斛", U"锅",
    U"簋",   U"篮",   U"罐",   U"瓶",     U"壶",     U"卮",     U"盏", U"箩", U"箱", U"煲", U"啖", U"袋",
    U"钵",   U"季",   U"年",   U"月",     U"日",     U"刻",     U"时", U"周", U"天", U"秒", U"旬", U"纪",
    U"岁",   U"世",   U"更",   U"夜",     U"春",     U"夏",     U"秋", U"冬", U"代", U"伏", U"辈", U"丸",
    U"泡",   U"粒",   U"幢",   U"堆",     U"根",     U"道",     U"面", U"片", U"块", U"架", U"角", U"毛",
    U"字",   U"元",   U"两",   U"两米饭", U"两酒",   U"吨",     U"顿", U"牛", U"次", U"号", U"亩",
};

// Units of the 一百五个月 shape, in the order they are tried.
constexpr std::array<std::u32string_view, 9> kSpecialUnits = {U"年", U"月", U"个月", U"周", U"天",
                                                              U"位", U"次", U"个",   U"顿"};

constexpr double kWeight = kWeightMeasure;

struct Unit {
    std::u32string_view spoken;
    std::string_view symbol;  // empty for a measure word
};

// Both maps hold the same units. byName answers a lookup of a complete name, while byFirst lets
// the scan compare only units that can begin with the character at hand.
struct UnitIndex {
    std::unordered_map<std::u32string_view, Unit> byName;
    // Units by their first character, longest first (stable over the table order).
    std::unordered_map<char32_t, std::vector<Unit>> byFirst;
};

// Built on the first call and only read afterwards. The language guarantees that a static local is
// initialised once even with several threads, and the returned reference stays valid.
const UnitIndex& unitIndex() {
    static const UnitIndex index = [] {
        UnitIndex idx;
        std::vector<Unit> all;
        for (const auto& u : kUnitMap)
            all.push_back({u.spoken, u.written});
        for (const auto w : kMeasureWords)
            all.push_back({w, {}});
        // The sort has to be stable and the symbol table has to be added first. 米 has the same
        // length in both tables, so this order is what lets the entry with m win over the one
        // without a symbol.
        std::stable_sort(all.begin(), all.end(),
                         [](const Unit& a, const Unit& b) { return a.spoken.size() > b.spoken.size(); });
        for (const auto& u : all) {
            // 米, 克 and 秒 are listed twice; the unit-map entry (with its symbol) comes first.
            if (!idx.byName.emplace(u.spoken, u).second) continue;
            idx.byFirst[u.spoken.front()].push_back(u);
        }
        return idx;
    }();
    return index;
}

bool isCjk(char32_t c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}

// True when the first code point of a UTF-8 text is a CJK unified ideograph.
bool startsWithCjk(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    return isCjk(utf8::decodeNext(text, i));
}

bool symbolStyle(const ChineseITNConfig& config) {
    return config.unitOutputStyle == ChineseITNUnitOutputStyle::symbol;
}

// A measure word has no symbol and falls back to its spoken form, so 个 stays 个 in both styles
// while 公里 becomes km only in symbol style.
std::string written(const Unit& u, const ChineseITNConfig& config) {
    if (symbolStyle(config) && !u.symbol.empty()) return std::string(u.symbol);
    return toUtf8(u.spoken);
}

// Calls f(unit) for every unit that stands at pos, longest first.
template <typename F>
void forUnitsAt(const CharSeq& chars, std::size_t pos, F&& f) {
    // Callers may pass a position at or past the end, for example when the number closes the text.
    if (pos >= chars.size()) return;
    const auto& idx = unitIndex();
    const auto it = idx.byFirst.find(chars[pos]);
    if (it == idx.byFirst.end()) return;
    // Does not stop at the longest match: at 千米每小时 both that unit and the shorter 千米 are reported.
    for (const auto& u : it->second) {
        if (chars.matchesAt(pos, u.spoken)) f(u);
    }
}

std::string withUnit(std::string_view value, std::string_view unit) {
    std::string o(value);
    o.append(unitSep(unit)).append(unit);
    return o;
}

// A number before a magnitude character and a unit: 10万公里, 1亿年; with a written symbol the
// magnitude's abbreviation follows the number: 5W km, 500M km.
std::string withPrefixedUnit(std::string_view value, char32_t magnitude, std::string_view unit) {
    std::string o(value);
    // The form of the written unit decides how the magnitude is written: a Chinese unit keeps the
    // Chinese character, a symbol takes the abbreviation.
    if (startsWithCjk(unit)) {
        utf8::appendCodePoint(o, magnitude);
        o.append(unit);
    } else {
        // Dereferenced without a check, so callers must first make sure that magnitudePrefixOutput
        // accepts the character, as emitWithUnit does.
        o.append(*magnitudePrefixOutput(magnitude));
        o.append(unitSep(unit)).append(unit);
    }
    return o;
}

// Positions count characters of the sequence, not bytes, and end is one past the last one covered.
void emit(Candidates& out, std::size_t start, std::size_t end, std::string output, std::string_view source) {
    out.push_back(
        Candidate{static_cast<int>(start), static_cast<int>(end), std::move(output), kWeight, source});
}

bool isOneDigit(std::u32string_view s) {
    return s.size() == 1 && isDigitChar(s[0]);
}

// Candidates of `value` (ending at valueEnd) followed by a unit, or by a magnitude and a unit.
void emitWithUnit(const CharSeq& chars, std::size_t startIdx, std::size_t valueEnd, std::string_view value,
                  const ChineseITNConfig& config, Candidates& out, std::string_view source,
                  std::string_view prefixedSource) {
    forUnitsAt(chars, valueEnd, [&](const Unit& u) {
        emit(out, startIdx, valueEnd + u.spoken.size(), withUnit(value, written(u, config)), source);
    });
    // Runs in addition to the direct units above. For 五万公里 in symbol style, the value 五 arrives
    // here and gives 5W km, while 五万 is tried as a number of its own.
    if (valueEnd < chars.size() && magnitudePrefixOutput(chars[valueEnd])) {
        const char32_t m = chars[valueEnd];
        forUnitsAt(chars, valueEnd + 1, [&](const Unit& u) {
            emit(out, startIdx, valueEnd + 1 + u.spoken.size(),
                 withPrefixedUnit(value, m, written(u, config)), prefixedSource);
        });
    }
}

void emitMeasureCandidates(const CharSeq& chars, std::size_t startIdx, std::size_t numEnd,
                           const ChineseITNConfig& config, Candidates& out) {
    const auto numStr = chars.view(startIdx, numEnd);
    // parseMeasureNumber refuses a lone digit under this same condition, so without this branch
    // 五公里 would get no plain number candidate. The output repeats the input text, including any
    // magnitude character.
    if (isOneDigit(numStr) && !config.enable0To9 && !symbolStyle(config)) {
        // A lone spoken digit keeps its unit as spoken: 五公里.
        forUnitsAt(chars, numEnd, [&](const Unit& u) {
            const std::size_t end = numEnd + u.spoken.size();
            emit(out, startIdx, end, std::string(chars.text(startIdx, end)), "measure_identity");
        });
        if (numEnd < chars.size() && magnitudePrefixOutput(chars[numEnd])) {
            forUnitsAt(chars, numEnd + 1, [&](const Unit& u) {
                const std::size_t end = numEnd + 1 + u.spoken.size();
                emit(out, startIdx, end, std::string(chars.text(startIdx, end)),
                     "measure_identity_prefixed_unit");
            });
        }
        return;
    }
    const auto value = parseMeasureNumber(numStr, config);
    if (!value) return;
    emitWithUnit(chars, startIdx, numEnd, *value, config, out, "measure_cardinal",
                 "measure_cardinal_prefixed_unit");
}

// Narrower than isDigitChar: 两 and 零 are left out, so 两百五个月 does not take the special shape at the
// end of tag.
bool isPlainDigit(char32_t c) {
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
            return true;
        default:
            return false;
    }
}

}  // namespace

// Needs the complete name, unlike the scan, which accepts a unit at the front of longer text. An
// unknown name gives nullopt.
std::optional<std::string> resolveUnit(std::u32string_view spoken, const ChineseITNConfig& config) {
    const auto& idx = unitIndex();
    const auto it = idx.byName.find(spoken);
    if (it == idx.byName.end()) return std::nullopt;
    return written(it->second, config);
}

std::string_view unitSep(std::string_view unit) {
    // Only a bare ° sticks to the number: 25° but 25 °C. Units written in Chinese take no space,
    // and μg counts as a symbol because μ is not a CJK character.
    if (unit.empty() || unit == "°" || startsWithCjk(unit)) return "";
    return " ";
}

// Doubles as the test for a magnitude character: callers check for a value before treating the
// character as one.
std::optional<std::string_view> magnitudePrefixOutput(char32_t c) {
    switch (c) {
        case U'万':
        case U'萬':
            return "W";
        case U'亿':
        case U'億':
            // The text is appended to the digits, so it must supply the two zeros that turn
            // hundreds of millions into millions: 5 with 亿 becomes 500M.
            return "00M";
        case U'兆':
            return "T";
        default:
            return std::nullopt;
    }
}

std::optional<std::string> parseMeasureNumber(std::u32string_view numeral, const ChineseITNConfig& config) {
    if (numeral.empty()) return std::nullopt;
    // Symbol style converts lone digits even when enable0To9 is off, so that 五公里 becomes 5 km and
    // not a Chinese digit beside a Latin symbol.
    const bool convert = config.enable0To9 || symbolStyle(config);
    if (isOneDigit(numeral)) {
        if (!convert) return std::nullopt;
        return std::string(1, digitOf(numeral[0]));
    }
    // Without conversion, a numeral that endsWithBareYiOrZhao accepts gives nothing. 十亿年 is still
    // covered by its prefix 十, with 亿 taken as the magnitude: 10亿年.
    if (convert || !Cardinal::endsWithBareYiOrZhao(numeral))
        return Cardinal::parse(numeral, config.enableMillion);
    return std::nullopt;
}

std::optional<std::string> parseMeasureRangeEndpoint(std::u32string_view numeral,
                                                     const ChineseITNConfig& config) {
    const bool convert = config.enable0To9 || symbolStyle(config);
    // Unlike parseMeasureNumber, this keeps an unconverted digit as spoken instead of refusing it,
    // so 三到五公里 still forms a range when conversion is off.
    if (isOneDigit(numeral)) return convert ? std::string(1, digitOf(numeral[0])) : toUtf8(numeral);
    // Asked before Cardinal, so a numeral this function accepts keeps the form it returns.
    if (auto v = Money::singleDigitMagnitudeOutput(numeral, convert)) return v;
    if (numeral.empty()) return std::nullopt;
    return Cardinal::parse(numeral, config.enableMillion);
}

void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out) {
    const std::size_t n = chars.size();
    const std::string_view conn = config.rangeConnector();
    const bool expand = config.spokenRangeStyle == ChineseITNSpokenRangeStyle::expand;
    for (std::size_t r = 0; r < n; ++r) {
        // Starting right after a numeral character would cut a number in two, such as reading 十五公里
        // from 五. The rate shape alone ignores this flag, because it starts at 每 and not at a
        // digit.
        const bool insideNumber = r > 0 && isNumeralChar(chars[r - 1]);

        if (!insideNumber) {
            // Numbers: every prefix of the run, shortest first.
            const std::size_t o = chars.numeralRunEnd(r);
            // Caps the number of prefixes, and so the work done for one start, on very long runs.
            const std::size_t hMax = std::min(o, r + kMaxNumberChars);
            // Every prefix is needed because a unit can begin with a numeral character: 三千克 is 三
            // with 千克 (3 kg) or 三千 with 克 (3000 g).
            for (std::size_t h = r + 1; h <= hMax; ++h) {
                emitMeasureCandidates(chars, r, h, config, out);
                // Decimals and ranges continue only from the full run. A run longer than
                // kMaxNumberChars never gets that far and yields neither.
                if (h != o) continue;
                // Decimal: 三点五公里.
                if (h + 1 < n && isDecimalPoint(chars[h])) {
                    const std::size_t k = chars.digitRunEnd(h + 1);
                    const auto whole = k > h + 1 ? Cardinal::parseToInt(chars.view(r, h)) : std::nullopt;
                    if (whole) {
                        const std::string d = std::to_string(*whole) + "." + digitsOf(chars.view(h + 1, k));
                        // The fraction stops at the last digit character, so a magnitude may still
                        // follow: 三点五万公里 gives 3.5W km in symbol style.
                        emitWithUnit(chars, r, k, d, config, out, "measure_decimal",
                                     "measure_decimal_prefixed_unit");
                    }
                }
                // Range: 十到二十公里.
                if (h + 1 < n && chars[h] == U'到') {
                    const std::size_t l = std::min(chars.numeralRunEnd(h + 1), h + 1 + kMaxNumberChars);
                    // The left end is fixed for the whole loop below, so it is parsed once, and a
                    // failure skips every right end.
                    const auto left =
                        l > h + 1 ? parseMeasureRangeEndpoint(chars.view(r, h), config) : std::nullopt;
                    if (left) {
                        // The right end is tried at every length for the same reason as a plain
                        // number: 三到五千克 may split as 五 with 千克 or as 五千 with 克.
                        for (std::size_t m = h + 2; m <= l; ++m) {
                            const auto right = parseMeasureRangeEndpoint(chars.view(h + 1, m), config);
                            if (!right) continue;
                            std::string v = *left;
                            v.append(conn).append(*right);
                            emitWithUnit(chars, r, m, v, config, out, "measure_range",
                                         "measure_range_prefixed_unit");
                        }
                    }
                }
            }
        }

        // Rate: 每小时六十公里.
        if (chars[r] == U'每') {
            forUnitsAt(chars, r + 1, [&](const Unit& per) {
                const std::string perWritten = written(per, config);
                const std::size_t s = r + 1 + per.spoken.size();
                const std::size_t j = std::min(chars.numeralRunEnd(s), s + kMaxNumberChars);
                // Pairs of end position and written value. Single values and ranges are gathered
                // first so that one loop can attach the units to both.
                std::vector<std::pair<std::size_t, std::string>> values;
                for (std::size_t v = s + 1; v <= j; ++v) {
                    // Lone digits follow parseMeasureNumber here, so with conversion off 每天五公里
                    // gives no rate, and neither does a range with a lone digit at either end.
                    const auto a = parseMeasureNumber(chars.view(s, v), config);
                    if (!a) continue;
                    values.emplace_back(v, *a);
                    if (v < n && chars[v] == U'到') {
                        const std::size_t l = std::min(chars.numeralRunEnd(v + 1), v + 1 + kMaxNumberChars);
                        for (std::size_t m = v + 2; m <= l; ++m) {
                            if (const auto b = parseMeasureNumber(chars.view(v + 1, m), config)) {
                                values.emplace_back(m, *a + std::string(conn) + *b);
                            }
                        }
                    }
                }
                for (const auto& value : values) {
                    const std::size_t end = value.first;
                    const std::string& text = value.second;
                    forUnitsAt(chars, end, [&](const Unit& u) {
                        // The order is turned round and 每 is dropped: 每小时六十公里 becomes 60 km/h in
                        // symbol style and 60公里/小时 otherwise.
                        std::string o = withUnit(text, written(u, config));
                        o.append("/").append(perWritten);
                        emit(out, r, end + u.spoken.size(), std::move(o), "measure_per_prefix");
                    });
                }
            });
        }

        // The shapes below all begin with a number, so they must not start in the middle of one.
        if (insideNumber) continue;

        // Spoken tilde range (written out only with expand): 三五公里, 三五万公里.
        if (expand && SpecialCardinal::isRangeDigit(chars[r])) {
            for (const auto key : SpecialCardinal::tildeKeysLongestFirst()) {
                if (!chars.matchesAt(r, key)) continue;
                const auto tilde = SpecialCardinal::tildeValue(key);
                if (!tilde) continue;
                // Table values carry a ~ between their two ends, which is replaced by the
                // configured connector.
                const std::string v = utf8::replaceAll(*tilde, "~", conn);
                const std::size_t s = r + key.size();
                forUnitsAt(chars, s, [&](const Unit& u) {
                    // One-character units wait for the last pass, which fixes the order of the
                    // candidates: longer units, then a magnitude with a unit, then single
                    // characters.
                    if (u.spoken.size() < 2) return;
                    emit(out, r, s + u.spoken.size(), withUnit(v, written(u, config)), "measure_tilde_unit");
                });
                if (s < n &&
                    (chars[s] == U'万' || chars[s] == U'亿' || chars[s] == U'萬' || chars[s] == U'億')) {
                    const char32_t m = chars[s];
                    forUnitsAt(chars, s + 1, [&](const Unit& u) {
                        std::string o = v;
                        // The magnitude keeps its Chinese character here even before a symbol, so
                        // 三五万公里 ends in 万 km and not in W km.
                        utf8::appendCodePoint(o, m);
                        const std::string w = written(u, config);
                        o.append(unitSep(w)).append(w);
                        emit(out, r, s + 1 + u.spoken.size(), std::move(o), "measure_tilde_suffix_unit");
                    });
                }
                forUnitsAt(chars, s, [&](const Unit& u) {
                    if (u.spoken.size() != 1) return;
                    emit(out, r, s + 1, withUnit(v, written(u, config)), "measure_tilde_unit");
                });
            }
        }

        // Spoken dash range: 十一二公里, 二十三四公里.
        for (const auto& form : SpecialCardinal::mayStartDashForm(chars, r)
                                    ? SpecialCardinal::dashFormsAtPos(chars, r)
                                    : std::vector<SpecialCardinal::DashForm>{}) {
            const std::string range = SpecialCardinal::formatDashRange(form.dash, config);
            const std::size_t s = r + form.consumed;
            forUnitsAt(chars, s, [&](const Unit& u) {
                const std::size_t end = s + u.spoken.size();
                // Unlike the tilde shape, this one also emits when expand is off; the candidate
                // then repeats the spoken text and its unit unchanged.
                emit(out, r, end,
                     expand ? withUnit(range, written(u, config)) : std::string(chars.text(r, end)),
                     "measure_dash_unit");
            });
        }

        // A digit, 百/千/万 and a digit before a time or count word: 一百五个月.
        if (r + 3 < n && isPlainDigit(chars[r]) && isPlainDigit(chars[r + 2]) &&
            (chars[r + 1] == U'百' || chars[r + 1] == U'千' || chars[r + 1] == U'万')) {
            // The order of the list matters because the first match ends the search: 个月 has to
            // come before 个, or 一百五个月 would be matched only up to 个.
            for (const auto unit : kSpecialUnits) {
                if (!chars.matchesAt(r + 3, unit)) continue;
                if (const auto number = Cardinal::parse(chars.view(r, r + 3), config.enableMillion)) {
                    // The unit is written as spoken in both styles, with no space before it.
                    emit(out, r, r + 3 + unit.size(), *number + toUtf8(unit), "measure_sp_case1");
                }
                // Leaves the loop even when the number did not parse, since a shorter unit would
                // meet the same three characters.
                break;
            }
        }
    }
}

}  // namespace kh::itn::Measure
