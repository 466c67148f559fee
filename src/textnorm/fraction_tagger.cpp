// Fractions (「三分之一」 → 1/3) and percentages (「百分之五」 → 5%, with decimals and ranges).

#include "textnorm/chinese_numerals.h"
#include "textnorm/taggers.h"

namespace kh::itn::Fraction {
namespace {

// 100 for 「百」 alone, else the integer value of the run.
std::optional<std::int64_t> percentValue(std::u32string_view run) {
    // Settled before Cardinal is asked, so 百分之百 gives 100% whatever Cardinal makes of a 百 with no
    // digit before it.
    if (run.size() == 1 && run[0] == U'百') return 100;
    return Cardinal::parseToInt(run);
}

}  // namespace

// Tries both shapes at every start, the percentage first and then the fraction; a match of one
// does not stop the other. The sign is read once, in front of the whole expression.
void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out) {
    const std::size_t n = chars.size();
    const std::string_view connector = config.rangeConnector();
    auto emit = [&](std::size_t p, std::size_t end, std::string output, std::string_view source) {
        out.push_back(Candidate{static_cast<int>(p), static_cast<int>(end), std::move(output),
                                kWeightFraction, source});
    };
    for (std::size_t p = 0; p < n; ++p) {
        const Sign sign = readSign(chars, p);
        const std::size_t s = p + sign.length;
        if (s >= n) continue;

        // Percentages.
        if (s + 1 < n && chars[s] == U'百' && chars[s + 1] == U'分') {
            // 之 is optional, so 百分五 reads like 百分之五.
            const std::size_t k = (s + 2 < n && chars[s + 2] == U'之') ? s + 3 : s + 2;
            const std::size_t m = chars.numeralRunEnd(k);
            const auto v = m > k ? percentValue(chars.view(k, m)) : std::nullopt;
            if (v) {
                const std::string vs = std::to_string(*v);
                // Emitted before looking further, so 百分之三点五 gives 3% as well as 3.5%, and a failed
                // decimal or range still leaves the plain percentage.
                emit(p, m, std::string(sign.value) + vs + "%", "percent");
                if (m < n && isDecimalPoint(chars[m])) {
                    const std::size_t e = chars.digitRunEnd(m + 1);
                    if (e > m + 1)
                        emit(p, e, std::string(sign.value) + vs + "." + digitsOf(chars.view(m + 1, e)) + "%",
                             "percent_decimal");
                } else if (m < n && chars[m] == U'到') {
                    // The second value may repeat the 百分之 or leave it out: 百分之三到五 and 百分之三到百分之五
                    // both give 3% and 5% joined by the connector.
                    std::size_t k2 = m + 1;
                    if (m + 2 < n && chars[m + 1] == U'百' && chars[m + 2] == U'分') {
                        k2 = m + 3;
                        if (m + 3 < n && chars[m + 3] == U'之') k2 = m + 4;
                    }
                    const std::size_t m2 = chars.numeralRunEnd(k2);
                    if (m2 > k2)
                        if (const auto w = percentValue(chars.view(k2, m2))) {
                            // The sign goes before the first value only; none is looked for after
                            // 到.
                            std::string o(sign.value);
                            o.append(vs).append("%").append(connector).append(std::to_string(*w)).append("%");
                            emit(p, m2, std::move(o), "percent_range");
                        }
                }
            }
        }

        // Fractions: denominator 分之 numerator.
        const std::size_t m = chars.numeralRunEnd(s);
        if (m > s && m + 1 < n && chars[m] == U'分' && chars[m + 1] == U'之') {
            const std::size_t e = chars.numeralRunEnd(m + 2);
            if (e > m + 2) {
                // The denominator is spoken first but written last: 三分之二 gives d = 3 and u = 2,
                // hence 2/3. Nothing is reduced, so 四分之二 stays 2/4.
                const auto d = Cardinal::parseToInt(chars.view(s, m));
                const auto u = Cardinal::parseToInt(chars.view(m + 2, e));
                if (d && u)
                    emit(p, e, std::string(sign.value) + std::to_string(*u) + "/" + std::to_string(*d),
                         "fraction");
            }
        }
    }
}

}  // namespace kh::itn::Fraction
