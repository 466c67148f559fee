#include "textnorm/arithmetic_tagger.h"

#include "textnorm/chinese_numerals.h"
#include "textnorm/money_tagger.h"
#include "textnorm/taggers.h"

#include <algorithm>
#include <utility>

namespace kh::itn::MathNormalize {
namespace {

struct Operator {
    std::u32string_view spoken;
    std::string_view written;
};

// Two-character operators are looked up first.
constexpr Operator kOperators[] = {
    {U"等于", "="}, {U"加", "+"}, {U"减", "-"}, {U"乘", "×"}, {U"除", "÷"}, {U"比", ":"}, {U"到", "~"},
};

std::optional<Operator> operatorAt(const CharSeq& chars, std::size_t pos) {
    for (const auto& op : kOperators) {
        if (chars.matchesAt(pos, op.spoken)) return op;
    }
    return std::nullopt;
}

template <typename Writer>
std::optional<MathNumber> matchNumber(const CharSeq& chars, std::size_t start, Writer&& write) {
    if (start >= chars.size()) return std::nullopt;
    const std::size_t e = std::min(chars.numeralRunEnd(start), start + kMaxNumberChars);
    for (std::size_t end = e; end > start; --end) {
        const auto raw = chars.view(start, end);
        if (auto written = write(raw)) return MathNumber{end, std::move(*written), raw};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> rangeNumberOutput(std::u32string_view numeral, const ChineseITNConfig& config) {
    const bool oneDigit = numeral.size() == 1 && isDigitChar(numeral[0]);
    if (oneDigit && !config.enable0To9) return toUtf8(numeral);
    if (auto v = Money::singleDigitMagnitudeOutput(numeral, config.enable0To9)) return v;
    if (numeral.empty()) return std::nullopt;
    if (oneDigit) return std::string(1, digitOf(numeral[0]));
    return Cardinal::parse(numeral, config.enableMillion);
}

std::optional<MathNumber> matchMathNumber(const CharSeq& chars, std::size_t start, const ChineseITNConfig& config) {
    return matchNumber(chars, start, [&](std::u32string_view raw) -> std::optional<std::string> {
        if (raw.size() == 1 && isDigitChar(raw[0])) return std::string(1, digitOf(raw[0]));
        return Cardinal::parse(raw, config.enableMillion);
    });
}

std::optional<MathNumber> matchRangeNumber(const CharSeq& chars, std::size_t start, const ChineseITNConfig& config) {
    return matchNumber(chars, start, [&](std::u32string_view raw) { return rangeNumberOutput(raw, config); });
}

void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out) {
    const std::size_t n = chars.size();
    const std::string_view conn = config.rangeConnector();
    for (std::size_t s = 0; s < n; ++s) {
        const Sign sign = readSign(chars, s);
        const auto first = matchMathNumber(chars, s + sign.length, config);
        if (!first) continue;
        // An operator can only follow a number that reaches the end of its run.
        std::size_t e = first->endIdx;
        if (e >= n || !operatorAt(chars, e)) continue;

        std::string expression(sign.value);
        expression.append(first->output);
        int operations = 0;
        while (e < n && operations < kMaxOperations) {
            const auto op = operatorAt(chars, e);
            if (!op) break;
            const std::size_t p = e + op->spoken.size();
            const Sign opSign = p < n ? readSign(chars, p) : Sign{};
            const bool isRange = op->spoken == U"到";
            const auto operand = isRange ? matchRangeNumber(chars, p + opSign.length, config)
                                         : matchMathNumber(chars, p + opSign.length, config);
            if (!operand) break;
            if (isRange && operations == 0) {
                // A range as the first operation writes its first end as a range end too.
                if (const auto firstAsRange = rangeNumberOutput(first->raw, config)) {
                    expression.assign(sign.value);
                    expression.append(*firstAsRange);
                }
            }
            expression.append(isRange ? conn : op->written);
            expression.append(opSign.value);
            expression.append(operand->output);
            e = operand->endIdx;
            ++operations;
        }
        if (operations > 0) {
            out.push_back(Candidate{static_cast<int>(s), static_cast<int>(e), std::move(expression), kWeightMath, "math"});
        }
    }
}

}  // namespace kh::itn::MathNormalize
