/*
 * Turns spoken arithmetic and ranges into written candidates, so 三加五等于八 becomes 3+5=8. From each
 * start position, tag reads an optional sign and a first number, then extends the expression one
 * operator and operand at a time, adding a candidate once at least one operation is complete.
 * Operands come in a plain form and a range form used next to 到; both share one longest-first
 * search and differ only in how a numeral is written.
 */
#include "textnorm/arithmetic_tagger.h"

#include "textnorm/chinese_numerals.h"
#include "textnorm/money_tagger.h"
#include "textnorm/taggers.h"

#include <algorithm>
#include <unordered_map>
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

// Tries the longest stretch first, capped at kMaxNumberChars, and drops one character from the end
// until `write` accepts. The result may therefore stop inside the numeral run, so callers must
// look at endIdx.
template <typename Writer>
std::optional<MathNumber> matchNumber(const CharSeq& chars, std::size_t start, Writer&& write) {
    // An operator or sign can end the text, which makes the caller ask for an operand at
    // chars.size().
    if (start >= chars.size()) return std::nullopt;
    const std::size_t e = std::min(chars.numeralRunEnd(start), start + kMaxNumberChars);
    for (std::size_t end = e; end > start; --end) {
        const auto raw = chars.view(start, end);
        if (auto written = write(raw)) return MathNumber{end, std::move(*written), raw};
    }
    return std::nullopt;
}

}  // namespace

// With enable0To9 off a lone digit keeps its Chinese form, where matchMathNumber writes a figure
// regardless. The order matters: the magnitude form is tried before the general cardinal parse.
std::optional<std::string> rangeNumberOutput(std::u32string_view numeral, const ChineseITNConfig& config) {
    const bool oneDigit = numeral.size() == 1 && isDigitChar(numeral[0]);
    if (oneDigit && !config.enable0To9) return toUtf8(numeral);
    if (auto v = Money::singleDigitMagnitudeOutput(numeral, config.enable0To9)) return v;
    if (numeral.empty()) return std::nullopt;
    if (oneDigit) return std::string(1, digitOf(numeral[0]));
    return Cardinal::parse(numeral, config.enableMillion);
}

std::optional<MathNumber> matchMathNumber(const CharSeq& chars, std::size_t start,
                                          const ChineseITNConfig& config) {
    return matchNumber(chars, start, [&](std::u32string_view raw) -> std::optional<std::string> {
        if (raw.size() == 1 && isDigitChar(raw[0])) return std::string(1, digitOf(raw[0]));
        return Cardinal::parse(raw, config.enableMillion);
    });
}

std::optional<MathNumber> matchRangeNumber(const CharSeq& chars, std::size_t start,
                                           const ChineseITNConfig& config) {
    return matchNumber(chars, start, [&](std::u32string_view raw) { return rangeNumberOutput(raw, config); });
}

namespace {

// Operands read at a position are the same for every expression that reaches it; expressions
// starting at neighbouring positions share most of their operands.
class OperandCache {
public:
    OperandCache(const CharSeq& chars, const ChineseITNConfig& config) : chars_(chars), config_(config) {}

    const std::optional<MathNumber>& at(std::size_t pos, bool range) {
        auto& slot = (range ? range_ : math_)[pos];
        // The outer optional says whether the position was tried, the inner one whether a number
        // was found, so failures are remembered too.
        if (!slot.has_value()) {
            slot = range ? matchRangeNumber(chars_, pos, config_) : matchMathNumber(chars_, pos, config_);
        }
        return *slot;
    }

private:
    const CharSeq& chars_;
    const ChineseITNConfig& config_;
    std::unordered_map<std::size_t, std::optional<std::optional<MathNumber>>> math_;
    // Kept apart from math_ because one position can read differently: with enable0To9 off, 五 is 5
    // after 加 but stays 五 after 到.
    std::unordered_map<std::size_t, std::optional<std::optional<MathNumber>>> range_;
};

}  // namespace

void tag(const CharSeq& chars, const ChineseITNConfig& config, Candidates& out) {
    const std::size_t n = chars.size();
    OperandCache operands(chars, config);
    const std::string_view conn = config.rangeConnector();
    for (std::size_t s = 0; s < n; ++s) {
        const Sign sign = readSign(chars, s);
        // No operator is a numeral character, so an operator can only follow a first operand that
        // takes its whole numeral run; look for it before reading any number.
        const std::size_t numStart = s + sign.length;
        const std::size_t runEnd = chars.numeralRunEnd(numStart);
        // matchNumber could not reach the end of a longer run, so no operator could follow.
        if (runEnd == numStart || runEnd - numStart > kMaxNumberChars) continue;
        if (runEnd >= n || !operatorAt(chars, runEnd)) continue;
        const auto first = matchMathNumber(chars, numStart, config);
        if (!first || first->endIdx != runEnd) continue;
        std::size_t e = first->endIdx;

        std::string expression(sign.value);
        expression.append(first->output);
        int operations = 0;
        while (e < n && operations < kMaxOperations) {
            const auto op = operatorAt(chars, e);
            if (!op) break;
            const std::size_t p = e + op->spoken.size();
            const Sign opSign = p < n ? readSign(chars, p) : Sign{};
            const bool isRange = op->spoken == U"到";
            const auto& operand = operands.at(p + opSign.length, isRange);
            // Nothing has been appended and e has not moved yet, so a dangling operator stays
            // outside the candidate: 三加五减 gives 3+5 over the first three characters.
            if (!operand) break;
            if (isRange && operations == 0) {
                // A range as the first operation writes its first end as a range end too.
                if (const auto firstAsRange = rangeNumberOutput(first->raw, config)) {
                    // Starts over from the sign, replacing the plain form. In 三加五到八 this is
                    // skipped, as 五 is already written as an addend.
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
            // Later starts add their own overlapping candidates: 三加五等于八 also yields 5=8 from 五.
            out.push_back(Candidate{static_cast<int>(s), static_cast<int>(e), std::move(expression),
                                    kWeightMath, "math"});
        }
    }
}

}  // namespace kh::itn::MathNormalize
