/*
 * Scans every position for a numeral run, a decimal point or 杠, and a second run, and appends a
 * candidate for each reading it can write out. An optional sign is read first, and both the pair
 * reading and the dotted-group reading start after it. The readings do not exclude each other:
 * 一点二点三 gives 1.2 for its first two groups and 1.2.3 for the whole. Nothing here chooses between
 * overlapping candidates.
 */
#include "textnorm/decimal_tagger.h"

#include "textnorm/chinese_numerals.h"

namespace kh::itn::Decimal {
namespace {
// Dotted forms stop after this many groups (a guard against pathological input).
constexpr std::size_t kMaxGroups = 16;
}  // namespace

std::optional<std::string> parseIntFlexible(std::u32string_view s, const ChineseITNConfig& config) {
    if (s.size() == 1 && isDigitChar(s[0])) return std::string(1, digitOf(s[0]));
    return Cardinal::parse(s, config.enableMillion);
}

std::optional<std::pair<std::size_t, std::string>> tryIPForm(const CharSeq& chars, std::size_t start) {
    const std::size_t n = chars.size();
    std::size_t pos = start;
    std::size_t groups = 0;
    std::size_t end = start;
    std::string text;
    while (groups < kMaxGroups) {
        const std::size_t g = chars.digitRunEnd(pos);
        // An empty or overlong group ends the loop but keeps the groups already read, so three
        // good ones still count.
        if (g == pos || g - pos > kMaxNumberChars) break;
        if (groups++) text.push_back('.');
        text += digitsOf(chars.view(pos, g));
        // Moves only after a complete group, so a trailing 点 with no digit behind it stays outside
        // the match.
        end = g;
        if (g < n && chars[g] == U'点') {
            pos = g + 1;
        } else {
            break;
        }
    }
    // Two groups are an ordinary decimal, which tag builds itself.
    if (groups <= 2) return std::nullopt;
    return std::make_pair(end, std::move(text));
}

void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out) {
    const std::size_t n = chars.size();
    for (std::size_t p = 0; p < n; ++p) {
        const Sign sign = readSign(chars, p);
        // Starts inside a run are not skipped: 十二点五 is also read from 二, as 2.5.
        const std::size_t s = p + sign.length;
        if (s >= n) continue;
        const std::size_t j = chars.numeralRunEnd(s);
        if (j == s || j >= n) continue;
        const bool decimal = isDecimalPoint(chars[j]);
        if (!decimal && chars[j] != U'杠') continue;
        if (j == n - 1) continue;
        // Decimals are spoken digit by digit, while the part after 杠 may be a full numeral.
        const std::size_t e = decimal ? chars.digitRunEnd(j + 1) : chars.numeralRunEnd(j + 1);
        if (e == j + 1) continue;
        if (auto left = parseIntFlexible(chars.view(s, j), config)) {
            const std::u32string_view rightPart = chars.view(j + 1, e);
            if (decimal) {
                std::string o(sign.value);
                o.append(*left).push_back('.');
                o += digitsOf(rightPart);
                out.push_back(Candidate{static_cast<int>(p), static_cast<int>(e), std::move(o),
                                        kWeightDecimal, "decimal"});
            } else {
                auto right = parseIntFlexible(rightPart, config);
                // Only the right side falls back to digit-by-digit spelling; a left side that does
                // not parse drops the pair.
                if (!right && allDigitChars(rightPart) && rightPart.size() <= kMaxNumberChars)
                    right = digitsOf(rightPart);
                if (right) {
                    std::string o(sign.value);
                    o.append(*left).push_back('-');
                    o += *right;
                    out.push_back(Candidate{static_cast<int>(p), static_cast<int>(e), std::move(o),
                                            kWeightDecimal, "dash_connector"});
                }
            }
        }
        if (auto ip = tryIPForm(chars, s)) {
            std::string o(sign.value);
            o += ip->second;
            out.push_back(Candidate{static_cast<int>(p), static_cast<int>(ip->first), std::move(o),
                                    kWeightDecimal, "ip"});
        }
    }
}

}  // namespace kh::itn::Decimal
