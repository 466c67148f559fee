/*
 * Finds spoken money amounts and appends a candidate rewrite for each shape that fits.
 * tagSymbolPrefix puts the currency before the number and tagCurrencySuffix keeps the spoken name
 * behind it, except that spoken ranges stay as spoken unless the config expands them. Both try
 * each position as a start, take the numeral run there and ask currencyAt for a name directly
 * after the number. The shapes do not exclude one another, so overlapping candidates all go into
 * the output and no choice among them is made here. The name list and its index are built on first
 * use and shared by both taggers.
 */
#include "textnorm/money_tagger.h"

#include "base/text_utf8.h"
#include "textnorm/chinese_numerals.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

namespace kh::itn::Money {
namespace {

// The name is UTF-32 so that it can be compared with the character sequence; the prefix is UTF-8
// because it goes straight into the output.
struct CurrencyEntry {
    std::u32string_view name;
    std::string_view prefix;
};

// The size is part of the type, so it must change with the rows. A size larger than the number of
// rows would leave entries with an empty name, and namesByFirst() reads the first character of
// each name.
constexpr std::array<CurrencyEntry, 35> kSymbolPrefix = {{
    {U"美元", "$"},
    {U"英镑", "£"},
    {U"欧元", "€"},
    {U"泰铢", "฿"},
    {U"朝鲜园", "₩"},
    {U"韩元", "₩"},
    {U"印度卢比", "₹"},
    {U"越南东", "₫"},
    {U"土耳其里拉", "₺"},
    {U"卢布", "₽"},
    {U"乌克兰格里夫纳", "₴"},
    {U"蒙古图格里克", "₮"},
    {U"老挝基普", "₭"},
    {U"尼日利亚奈拉", "₦"},
    {U"古巴比索", "₱"},
    {U"菲律宾比索", "₱"},
    {U"以色列谢克尔", "₪"},
    {U"哥斯达黎加科隆", "₡"},
    {U"柬埔寨瑞尔", "៛"},
    {U"巴西雷亚尔", "R$"},
    {U"牙买加元", "J$"},
    {U"马来西亚令吉", "RM"},
    {U"印尼盾", "Rp"},
    {U"巴拿马巴尔博亚", "B/."},
    {U"瑞士法郎", "CHF"},
    {U"捷克克朗", "Kč"},
    {U"丹麦克朗", "kr"},
    {U"波兰兹罗提", "zł"},
    {U"匈牙利福林", "Ft"},
    {U"罗马尼亚列伊", "lei"},
    {U"克罗地亚库纳", "kn"},
    {U"南非兰特", "R"},
    {U"津巴布韦元", "Z$"},
    {U"尼加拉瓜科尔多瓦", "C$"},
    {U"元", "¥"},
}};

// Consulted after kSymbolPrefix, so a name in both tables takes its symbol: 韩元 is written ₩, not
// KRW. A name that stands here alone, such as 日元, gets the prefix given here.
constexpr std::array<CurrencyEntry, 16> kCodePrefix = {{
    {U"美元", "USD"},
    {U"英镑", "GBP"},
    {U"澳元", "A$"},
    {U"加元", "CAD"},
    {U"港元", "HKD"},
    {U"新台币", "TWD"},
    {U"人民币", "CNY"},
    {U"新加坡元", "SGD"},
    {U"瑞典克朗", "SEK"},
    {U"挪威克朗", "NOK"},
    {U"日元", "JPY"},
    {U"韩元", "KRW"},
    {U"印尼盾", "IDR"},
    {U"印度卢比", "INR"},
    {U"墨西哥比索", "MXN"},
    {U"马来西亚令吉", "MYR"},
}};

// Shared by every shape of both taggers, so the weight does not tell 三元 from 三元五角; only span,
// output and source differ.
constexpr double kWeight = kWeightMoney;
// Stands in for the key list in the tilde loops, so that a position which cannot start a key runs
// the loop zero times.
const std::vector<std::u32string_view> kNoKeys;

bool isMagnitude(char32_t c) {
    return c == U'万' || c == U'萬' || c == U'亿' || c == U'億';
}

// Currency names by their first character, longest first.
const std::unordered_map<char32_t, std::vector<std::u32string_view>>& namesByFirst() {
    // Built once, on the first call. The views point at string literals in the tables and so stay
    // valid for the whole run. Names under one character keep the longest-first order of the
    // sorted list.
    static const auto index = [] {
        std::unordered_map<char32_t, std::vector<std::u32string_view>> idx;
        for (const auto name : normalizedCurrenciesSorted())
            idx[name.front()].push_back(name);
        return idx;
    }();
    return index;
}

// The currency name that stands at pos (at most one can: no name is a prefix of another).
std::optional<std::u32string_view> currencyAt(const CharSeq& chars, std::size_t pos) {
    // A position at the end of the text gives no value, which lets callers pass the end of a
    // numeral run without a bounds check of their own.
    if (pos >= chars.size()) return std::nullopt;
    const auto& idx = namesByFirst();
    const auto it = idx.find(chars[pos]);
    if (it == idx.end()) return std::nullopt;
    for (const auto name : it->second) {
        if (chars.matchesAt(pos, name)) return name;
    }
    return std::nullopt;
}

// Every shape ends in a currency name (元 included), so a text without one has no candidate.
bool containsCurrency(const CharSeq& chars) {
    for (std::size_t p = 0; p < chars.size(); ++p) {
        if (currencyAt(chars, p)) return true;
    }
    return false;
}

// The span is half open: end is the index after the last character covered, currency name
// included. Callers pass a literal as source, so the view stays valid however long the candidate
// lives.
void emit(Candidates& out, std::size_t start, std::size_t end, std::string output, std::string_view source) {
    out.push_back(
        Candidate{static_cast<int>(start), static_cast<int>(end), std::move(output), kWeight, source});
}

// The shared shape of 三元五角(二分): returns the position of 元 and the end with the digits.
struct YjfShape {
    std::size_t yuanPos = 0;
    char jiao = 0;
    char32_t jiaoUnit = 0;
    char fen = 0;  // 0 when there is no fen part
    std::size_t end = 0;
};

// In 三元五角二分 the run ends at 1 (元), the jiao digit is at 2, 角 at 3, the fen digit at 4 and 分 at 5,
// so end is 6. Without a fen part end is 4. The jiao part is required: a bare 三元 is no match here
// and is left to the amount branch of the taggers.
std::optional<YjfShape> yjfShape(const CharSeq& chars, std::size_t start) {
    const std::size_t n = chars.size();
    const std::size_t i = chars.numeralRunEnd(start);
    if (i == start || i >= n) return std::nullopt;
    if (chars[i] != U'元') return std::nullopt;
    if (!(i + 2 < n)) return std::nullopt;
    // digitOf gives the null character for a character that is no digit. The test is against that
    // value, not against '0'.
    const char j = digitOf(chars[i + 1]);
    if (j == 0 || (chars[i + 2] != U'角' && chars[i + 2] != U'毛')) return std::nullopt;
    YjfShape shape;
    shape.yuanPos = i;
    shape.jiao = j;
    shape.jiaoUnit = chars[i + 2];
    shape.end = i + 3;
    // The fen part is optional. If 分 is there but no digit stands before it, the match is kept and
    // ends after 角 or 毛.
    if (i + 4 < n && chars[i + 4] == U'分') {
        const char f = digitOf(chars[i + 3]);
        if (f != 0) {
            shape.fen = f;
            shape.end = i + 5;
        }
    }
    return shape;
}

// The written form of a spoken dash range (十一二 -> 11~12), before any currency is added.
std::string dashRangeText(const SpecialCardinal::DashForm& form, const ChineseITNConfig& config) {
    return SpecialCardinal::formatDashRange(form.dash, config);
}

// When this is false the spoken range candidates are still emitted, with the text of the span
// unchanged.
bool expand(const ChineseITNConfig& config) {
    return config.spokenRangeStyle == ChineseITNSpokenRangeStyle::expand;
}

// Quick test before the spoken-range tables are searched at s: every tilde key is two range
// digits and more.
bool mayStartTilde(const CharSeq& chars, std::size_t s) {
    return s + 1 < chars.size() && SpecialCardinal::isRangeDigit(chars[s]) &&
           SpecialCardinal::isRangeDigit(chars[s + 1]);
}
}  // namespace

const std::vector<std::u32string_view>& normalizedCurrenciesSorted() {
    // Six names stand in both tables; the search before each push keeps them from being listed
    // twice. The stable sort leaves names of equal length in table order.
    static const std::vector<std::u32string_view> names = [] {
        std::vector<std::u32string_view> all;
        for (const auto& e : kSymbolPrefix)
            all.push_back(e.name);
        for (const auto& e : kCodePrefix) {
            if (std::find(all.begin(), all.end(), e.name) == all.end()) all.push_back(e.name);
        }
        std::stable_sort(all.begin(), all.end(),
                         [](std::u32string_view a, std::u32string_view b) { return a.size() > b.size(); });
        return all;
    }();
    return names;
}

std::string_view currencyPrefixFor(std::u32string_view name) {
    // Must come before the tables: 人民币 is listed only in kCodePrefix, which would give CNY.
    if (name == U"人民币") return "¥";
    for (const auto& e : kSymbolPrefix) {
        if (e.name == name) return e.prefix;
    }
    for (const auto& e : kCodePrefix) {
        if (e.name == name) return e.prefix;
    }
    return {};
}

// Exactly two characters fit, so 三十万 gives no value and the callers go on to Cardinal::parse. 三萬
// becomes 3万 with convertDigit and 三万 without it: the magnitude is simplified in both cases.
std::optional<std::string> singleDigitMagnitudeOutput(std::u32string_view numeral, bool convertDigit) {
    if (numeral.size() != 2 || !isDigitChar(numeral[0]) || !isMagnitude(numeral[1])) return std::nullopt;
    std::string out;
    if (convertDigit) {
        out.push_back(digitOf(numeral[0]));
    } else {
        utf8::appendCodePoint(out, numeral[0]);
    }
    out.append((numeral[1] == U'万' || numeral[1] == U'萬') ? "万" : "亿");
    return out;
}

// A lone digit is decided here and never reaches Cardinal::parse. With allowSingleDigit false it
// gives no value, which is how the suffix tagger leaves 三美元 alone when enable0To9 is off.
std::optional<std::string> parseCurrencyUnitNumber(std::u32string_view numeral,
                                                   const ChineseITNConfig& config, bool allowSingleDigit) {
    if (numeral.empty()) return std::nullopt;
    if (numeral.size() == 1 && isDigitChar(numeral[0])) {
        if (!allowSingleDigit) return std::nullopt;
        return std::string(1, digitOf(numeral[0]));
    }
    return Cardinal::parse(numeral, config.enableMillion);
}

// Unlike parseCurrencyUnitNumber, a lone digit is not refused when conversion is off but returned
// as spoken, so 三 stays 三. The same switch governs the digit in 三万. Longer numerals go to
// Cardinal::parse whatever the switch says.
std::optional<std::string> parseCurrencyRangeEndpoint(std::u32string_view numeral,
                                                      const ChineseITNConfig& config, bool forceArabicDigit) {
    const bool convert = config.enable0To9 || forceArabicDigit;
    if (numeral.size() == 1 && isDigitChar(numeral[0])) {
        return convert ? std::string(1, digitOf(numeral[0])) : toUtf8(numeral);
    }
    if (auto v = singleDigitMagnitudeOutput(numeral, convert)) return v;
    if (numeral.empty()) return std::nullopt;
    return Cardinal::parse(numeral, config.enableMillion);
}

// Splits the range at each connector and repeats the prefix only when there are exactly two parts:
// 11~12 with € gives €11~€12, while a text without the connector gets one prefix in front. The
// connector must not be empty, since pos moves on by its length and the loop would not end.
std::string formatCurrencyRange(std::string_view range, std::string_view prefix,
                                const ChineseITNConfig& config) {
    const std::string_view c = config.rangeConnector();
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = range.find(c, pos);
        if (hit == std::string_view::npos) break;
        parts.push_back(range.substr(pos, hit - pos));
        pos = hit + c.size();
    }
    parts.push_back(range.substr(pos));
    std::string out(prefix);
    if (parts.size() == 2) {
        out.append(parts[0]).append(c).append(prefix).append(parts[1]);
    } else {
        out.append(range);
    }
    return out;
}

// Always writes ¥, as the shape itself demands 元. The digits are joined as decimals: 三元五角二分 gives
// ¥3.52 and 三元五角 gives ¥3.5. The yuan part goes through parseToInt, so it is written in plain
// digits with no magnitude character.
std::optional<YuanJiaoFen> matchYuanJiaoFenSymbol(const CharSeq& chars, std::size_t start) {
    const auto shape = yjfShape(chars, start);
    if (!shape) return std::nullopt;
    const auto yuan = Cardinal::parseToInt(chars.view(start, shape->yuanPos));
    if (!yuan) return std::nullopt;
    YuanJiaoFen r;
    r.endIdx = shape->end;
    r.output = "¥" + std::to_string(*yuan) + "." + shape->jiao;
    if (shape->fen != 0) r.output.push_back(shape->fen);
    return r;
}

// Keeps the units as spoken, so 三元五毛 gives 3元5毛. The lone yuan digit is allowed regardless of
// enable0To9, because jiao and fen are written as ASCII digits too and the parts should match.
std::optional<YuanJiaoFen> matchYuanJiaoFenSuffix(const CharSeq& chars, std::size_t start,
                                                  const ChineseITNConfig& config) {
    const auto shape = yjfShape(chars, start);
    if (!shape) return std::nullopt;
    const auto yuan = parseCurrencyUnitNumber(chars.view(start, shape->yuanPos), config, true);
    if (!yuan) return std::nullopt;
    YuanJiaoFen r;
    r.endIdx = shape->end;
    r.output = *yuan + "元" + shape->jiao;
    utf8::appendCodePoint(r.output, shape->jiaoUnit);
    if (shape->fen != 0) {
        r.output.push_back(shape->fen);
        r.output.append("分");
    }
    return r;
}

// Every numeral is written in Arabic digits here, even a lone one with enable0To9 off, since it
// stands next to a symbol.
void tagSymbolPrefix(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out) {
    if (!containsCurrency(chars)) return;
    const std::size_t n = chars.size();
    const std::string_view conn = config.rangeConnector();
    for (std::size_t s = 0; s < n; ++s) {
        const std::size_t e = chars.numeralRunEnd(s);
        if (e > s && e - s <= kMaxNumberChars) {
            const auto N = chars.view(s, e);
            // Only a gate for the range, amount and decimal shapes; the parsed text is dropped,
            // and each shape builds its own number below.
            if (parseCurrencyUnitNumber(N, config, true)) {
                // Range: 一百到两百美元.
                if (e + 1 < n && chars[e] == U'到') {
                    // In 一百到两百美元 the first run ends at 2 (到), the second covers 3 to 5 and the
                    // name ends at 7. The one name behind the second number supplies the prefix
                    // for both, giving $100~$200 with the connector ~.
                    const std::size_t j = chars.numeralRunEnd(e + 1);
                    if (j > e + 1) {
                        const auto left = parseCurrencyRangeEndpoint(N, config, true);
                        const auto right = parseCurrencyRangeEndpoint(chars.view(e + 1, j), config, true);
                        if (left && right) {
                            if (const auto name = currencyAt(chars, j)) {
                                const std::string_view p = currencyPrefixFor(*name);
                                std::string o;
                                o.append(p).append(*left).append(conn).append(p).append(*right);
                                emit(out, s, j + name->size(), std::move(o), "money_range");
                            }
                        }
                    }
                }
                // Amount: 一百美元.
                if (const auto name = currencyAt(chars, e)) {
                    // The order matters: a digit with a magnitude is settled first, so 三万美元 gives
                    // $3万 whatever Cardinal::parse would make of 三万. Next comes the lone digit,
                    // then all other numerals.
                    std::optional<std::string> value = singleDigitMagnitudeOutput(N, true);
                    if (!value && N.size() == 1 && isDigitChar(N[0])) value = std::string(1, digitOf(N[0]));
                    if (!value) value = Cardinal::parse(N, config.enableMillion);
                    if (value) {
                        emit(out, s, e + name->size(), std::string(currencyPrefixFor(*name)) + *value,
                             "money_cardinal");
                    }
                }
                // Decimal: 一点五美元.
                if (e + 1 < n && isDecimalPoint(chars[e])) {
                    // The fraction is read digit by digit and must run right up to the currency
                    // name: in 一点五美元 it covers index 2 alone and the name starts at 3, giving
                    // $1.5.
                    const std::size_t j = chars.digitRunEnd(e + 1);
                    if (j > e + 1) {
                        if (const auto whole = Cardinal::parseToInt(N)) {
                            if (const auto name = currencyAt(chars, j)) {
                                std::string o(currencyPrefixFor(*name));
                                o.append(std::to_string(*whole))
                                    .append(".")
                                    .append(digitsOf(chars.view(e + 1, j)));
                                emit(out, s, j + name->size(), std::move(o), "money_decimal");
                            }
                        }
                    }
                }
            }
        }
        // Yuan, jiao and fen: 三元五角.
        if (e > s) {
            // For 三元五角 the amount branch above has already emitted ¥3 for 三元; this adds ¥3.5 over
            // the longer span.
            if (auto yjf = matchYuanJiaoFenSymbol(chars, s)) {
                emit(out, s, yjf->endIdx, std::move(yjf->output), "money_yjf");
            }
        }
        // Spoken tilde range: 一二美元.
        for (const auto key : mayStartTilde(chars, s) ? SpecialCardinal::tildeKeysLongestFirst() : kNoKeys) {
            // There is no break after a hit, so a shorter key can add its own candidate if a
            // currency name follows it directly.
            if (!chars.matchesAt(s, key)) continue;
            const auto value = SpecialCardinal::tildeValue(key);
            if (!value) continue;
            const auto name = currencyAt(chars, s + key.size());
            if (!name) continue;
            const std::size_t end = s + key.size() + name->size();
            // The ~ of the table value is replaced first because formatCurrencyRange splits at the
            // configured connector. With the connector - the value 1~2 becomes 1-2 and then $1-$2;
            // unreplaced, it would get just one prefix.
            std::string o = expand(config) ? formatCurrencyRange(utf8::replaceAll(*value, "~", conn),
                                                                 currencyPrefixFor(*name), config)
                                           : std::string(chars.text(s, end));
            emit(out, s, end, std::move(o), "money_tilde");
        }
        // Spoken dash range: 十一二美元.
        if (!SpecialCardinal::mayStartDashForm(chars, s)) continue;
        // The check above goes on to the next start when no dash form can begin here, so a shape
        // added below this loop would be skipped for those positions.
        for (const auto& form : SpecialCardinal::dashFormsAtPos(chars, s)) {
            const auto name = currencyAt(chars, s + form.consumed);
            if (!name) continue;
            const std::string range = dashRangeText(form, config);
            const std::size_t end = s + form.consumed + name->size();
            std::string o = expand(config) ? formatCurrencyRange(range, currencyPrefixFor(*name), config)
                                           : std::string(chars.text(s, end));
            emit(out, s, end, std::move(o), "money_dash");
        }
    }
}

// Follows the same steps as tagSymbolPrefix, but lone digits obey enable0To9 in amounts and
// ranges, and the name is written once, at the end.
void tagCurrencySuffix(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out) {
    if (!containsCurrency(chars)) return;
    const std::size_t n = chars.size();
    const std::string_view conn = config.rangeConnector();
    for (std::size_t s = 0; s < n; ++s) {
        const std::size_t e = chars.numeralRunEnd(s);
        if (e > s && e - s <= kMaxNumberChars) {
            const auto N = chars.view(s, e);
            // With enable0To9 off, 三万美元 keeps its digit as 三万美元, and a lone digit such as 三 has no
            // value at all, which rules out both the amount and a range starting with it. With it
            // on they give 3万美元 and 3美元.
            std::optional<std::string> value = singleDigitMagnitudeOutput(N, config.enable0To9);
            if (!value) value = parseCurrencyUnitNumber(N, config, config.enable0To9);
            if (value) {
                // Range: 一百到两百美元.
                if (e + 1 < n && chars[e] == U'到') {
                    const std::size_t j = chars.numeralRunEnd(e + 1);
                    if (j > e + 1) {
                        // The endpoints follow the same switch as the amount: 三万到五万美元 gives
                        // 3万~5万美元 when enable0To9 is on and 三万~五万美元 when it is off, with the
                        // connector ~.
                        const auto left = parseCurrencyRangeEndpoint(N, config, false);
                        const auto right = parseCurrencyRangeEndpoint(chars.view(e + 1, j), config, false);
                        if (left && right) {
                            if (const auto name = currencyAt(chars, j)) {
                                std::string o = *left;
                                o.append(conn).append(*right).append(toUtf8(*name));
                                emit(out, s, j + name->size(), std::move(o), "money_suffix_range");
                            }
                        }
                    }
                }
                // Amount: 一百美元.
                if (const auto name = currencyAt(chars, e)) {
                    emit(out, s, e + name->size(), *value + toUtf8(*name), "money_suffix_cardinal");
                }
            }
            // Decimal: 一点五美元 (also for a lone digit before the point).
            if (e + 1 < n && isDecimalPoint(chars[e])) {
                // Stands outside the value check and allows a lone digit, because 一 has no value
                // when enable0To9 is off and 一点五美元 must still become 1.5美元.
                if (const auto whole = parseCurrencyUnitNumber(N, config, true)) {
                    const std::size_t j = chars.digitRunEnd(e + 1);
                    if (j > e + 1) {
                        if (const auto name = currencyAt(chars, j)) {
                            std::string o = *whole;
                            o.append(".").append(digitsOf(chars.view(e + 1, j))).append(toUtf8(*name));
                            emit(out, s, j + name->size(), std::move(o), "money_suffix_decimal");
                        }
                    }
                }
            }
        }
        // Yuan, jiao and fen: 三元五角.
        if (e > s) {
            if (auto yjf = matchYuanJiaoFenSuffix(chars, s, config)) {
                emit(out, s, yjf->endIdx, std::move(yjf->output), "money_suffix_yjf");
            }
        }
        // Spoken tilde range: 一二美元.
        for (const auto key : mayStartTilde(chars, s) ? SpecialCardinal::tildeKeysLongestFirst() : kNoKeys) {
            if (!chars.matchesAt(s, key)) continue;
            const auto value = SpecialCardinal::tildeValue(key);
            if (!value) continue;
            const auto name = currencyAt(chars, s + key.size());
            if (!name) continue;
            const std::size_t end = s + key.size() + name->size();
            // No prefix has to be repeated, so the connector is swapped in and the name appended
            // once: 1~2 becomes 1~2美元. The setting enable0To9 is not consulted for spoken ranges.
            std::string o = expand(config) ? utf8::replaceAll(*value, "~", conn) + toUtf8(*name)
                                           : std::string(chars.text(s, end));
            emit(out, s, end, std::move(o), "money_suffix_tilde");
        }
        // Spoken dash range: 十一二美元.
        if (!SpecialCardinal::mayStartDashForm(chars, s)) continue;
        for (const auto& form : SpecialCardinal::dashFormsAtPos(chars, s)) {
            const auto name = currencyAt(chars, s + form.consumed);
            if (!name) continue;
            const std::string range = dashRangeText(form, config);
            const std::size_t end = s + form.consumed + name->size();
            std::string o = expand(config) ? range + toUtf8(*name) : std::string(chars.text(s, end));
            emit(out, s, end, std::move(o), "money_suffix_dash");
        }
    }
}

}  // namespace kh::itn::Money
