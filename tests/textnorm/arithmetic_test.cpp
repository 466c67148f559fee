/*
 * Checks how spoken sums and ranges become written expressions, first as the candidates that
 * MathNormalize::tag proposes and then as the sentence that ChineseITN::normalize returns. Each
 * table row runs through both parameterised tests, so it holds the tagger's proposal beside the
 * final text; the two differ when characters are left over after the candidate. Configurations
 * start from the default preset with at most one switch changed. Separate tests cover candidates
 * that start inside a number, inputs that yield nothing, the limit on operations and the range
 * number helper.
 */
#include "textnorm/arithmetic_tagger.h"
#include "textnorm/chinese_itn.h"
#include "textnorm/taggers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kh::ChineseITNConfig;
using kh::itn::Candidate;
using kh::itn::Candidates;
using kh::itn::CharSeq;

enum class ArithmeticStyle { defaults, symbolRange, zeroToNine };

// Changes at most one switch of the default preset, so rows with the same input and different
// styles show the effect of that switch alone.
ChineseITNConfig configFor(ArithmeticStyle style) {
    ChineseITNConfig c = ChineseITNConfig::defaultConfig();
    if (style == ArithmeticStyle::symbolRange) c.rangeOutputStyle = kh::ChineseITNRangeOutputStyle::symbol;
    if (style == ArithmeticStyle::zeroToNine) c.enable0To9 = true;
    return c;
}

// The first arithmetic candidate starting at 0 (the longest expression read from there).
std::optional<Candidate> fromStart(const std::string& text, const ChineseITNConfig& config) {
    const CharSeq chars(text);
    Candidates out;
    kh::itn::MathNormalize::tag(chars, config, out);
    for (const auto& c : out) {
        EXPECT_DOUBLE_EQ(c.weight, 1.1);
        EXPECT_EQ(c.source, "math");
        // Candidates are taken in the order the tagger emits them, so this relies on the longest
        // expression for a start coming first. Those emitted after it are not checked for weight
        // or source.
        if (c.startIdx == 0) return c;
    }
    return std::nullopt;
}

struct ArithmeticCase {
    ArithmeticStyle style;
    const char* input;
    const char* output;  // nullptr: no candidate from the first character
    // Exclusive end, counted in characters and not bytes: 三加五 ends at 3.
    int endIdx;
    const char* normalized;
};

void PrintTo(const ArithmeticCase& c, std::ostream* os) {
    *os << c.input << " (style " << static_cast<int>(c.style) << ")";
}

class ArithmeticTagger : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(ArithmeticTagger, WritesTheExpression) {
    const ArithmeticCase& c = GetParam();
    const auto cand = fromStart(c.input, configFor(c.style));
    if (c.output == nullptr) {
        // The message is evaluated only when the expectation fails, which is when there is a
        // candidate to dereference.
        EXPECT_FALSE(cand.has_value()) << cand->output;
    } else {
        // Has to be an ASSERT: the lines below dereference the optional.
        ASSERT_TRUE(cand.has_value());
        EXPECT_EQ(cand->output, c.output);
        EXPECT_EQ(cand->endIdx, c.endIdx);
    }
}

TEST_P(ArithmeticTagger, NormaliserWritesIt) {
    const ArithmeticCase& c = GetParam();
    EXPECT_EQ(kh::ChineseITN::normalize(c.input, configFor(c.style)), c.normalized);
}

// Operands of a sum become digits even when they are single numerals, while range endpoints follow
// enable0To9: by default 三加五 gives 3+5 but 三到五 keeps its characters, and 三加五到八 mixes both as
// 3+5到八. An operator needs a number on its right, so 三加 gives nothing and 三加五加 stops at 3, leaving
// the last 加 as plain text. A sign belongs to its operand, hence 3--2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArithmeticTagger,
    ::testing::Values(ArithmeticCase{ArithmeticStyle::defaults, "三加五等于八", "3+5=8", 6, "3+5=8"},
                      ArithmeticCase{ArithmeticStyle::defaults, "十二乘三", "12×3", 4, "12×3"},
                      ArithmeticCase{ArithmeticStyle::defaults, "八除二", "8÷2", 3, "8÷2"},
                      ArithmeticCase{ArithmeticStyle::defaults, "三比二", "3:2", 3, "3:2"},
                      ArithmeticCase{ArithmeticStyle::defaults, "负三加五", "-3+5", 4, "-3+5"},
                      ArithmeticCase{ArithmeticStyle::defaults, "负三乘二", "-3×2", 4, "-3×2"},
                      ArithmeticCase{ArithmeticStyle::defaults, "三减负二", "3--2", 4, "3--2"},
                      ArithmeticCase{ArithmeticStyle::defaults, "十到二十", "10到20", 4, "10到20"},
                      ArithmeticCase{ArithmeticStyle::symbolRange, "十到二十", "10~20", 4, "10~20"},
                      ArithmeticCase{ArithmeticStyle::defaults, "三到五", "三到五", 3, "三到五"},
                      ArithmeticCase{ArithmeticStyle::zeroToNine, "三到五", "3到5", 3, "3到5"},
                      ArithmeticCase{ArithmeticStyle::defaults, "三加五到八", "3+5到八", 5, "3+5到八"},
                      ArithmeticCase{ArithmeticStyle::defaults, "三加", nullptr, 0, "三加"},
                      ArithmeticCase{ArithmeticStyle::defaults, "三除以二", nullptr, 0, "三除以二"},
                      ArithmeticCase{ArithmeticStyle::defaults, "三加五加", "3+5", 3, "3+5加"},
                      ArithmeticCase{ArithmeticStyle::defaults, "正负三乘二", "±3×2", 5, "±3×2"},
                      ArithmeticCase{ArithmeticStyle::defaults, "一百二十加三十等于一百五十", "120+30=150",
                                     13, "120+30=150"},
                      ArithmeticCase{ArithmeticStyle::defaults, "三万到五万", "三万到五万", 5, "三万到五万"},
                      ArithmeticCase{ArithmeticStyle::zeroToNine, "三万到五万", "3万到5万", 5, "3万到5万"}));

TEST(ArithmeticTaggerShapes, CandidatesStartInsideARunToo) {
    const CharSeq chars("三十加五");
    Candidates out;
    kh::itn::MathNormalize::tag(chars, configFor(ArithmeticStyle::defaults), out);
    // Stops the test before the indexing below if a candidate is absent.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].output, "30+5");
    EXPECT_EQ(out[0].startIdx, 0);
    EXPECT_EQ(out[1].output, "10+5");
    EXPECT_EQ(out[1].startIdx, 1);
    // The candidate from 0 covers the whole text and is the one used; taking the other would leave
    // 三 unconverted in front of 10+5.
    EXPECT_EQ(kh::ChineseITN::normalize("三十加五", configFor(ArithmeticStyle::defaults)), "30+5");
}

TEST(ArithmeticTaggerShapes, EmptyAndLoneNumbersGiveNothing) {
    // In turn: no text, a number without an operator, an operator without numbers, and a sign
    // without a number.
    for (const char* text : {"", "三百", "加", "负"}) {
        const CharSeq chars(text);
        Candidates out;
        kh::itn::MathNormalize::tag(chars, configFor(ArithmeticStyle::defaults), out);
        EXPECT_TRUE(out.empty()) << text;
    }
}

TEST(ArithmeticTaggerShapes, VeryLongExpressionsAreCutIntoBoundedPieces) {
    std::string text = "一";
    for (int i = 0; i < 1000; ++i)
        text += "加一";
    const CharSeq chars(text);
    Candidates out;
    kh::itn::MathNormalize::tag(chars, configFor(ArithmeticStyle::defaults), out);
    ASSERT_FALSE(out.empty());
    // The first number takes one character and each operation two more, the operator and its
    // operand, so a limit of k ends at 1 + 2k. The text holds 1000 operations, so the limit must
    // stay at or below that for this equality to hold.
    EXPECT_EQ(out[0].endIdx, 1 + 2 * kh::itn::MathNormalize::kMaxOperations);
}

TEST(ArithmeticHelpers, RangeNumbers) {
    using kh::itn::MathNormalize::rangeNumberOutput;
    EXPECT_EQ(rangeNumberOutput(U"五", configFor(ArithmeticStyle::defaults)), "五");
    EXPECT_EQ(rangeNumberOutput(U"五", configFor(ArithmeticStyle::zeroToNine)), "5");
    EXPECT_EQ(rangeNumberOutput(U"三万", configFor(ArithmeticStyle::defaults)), "三万");
    EXPECT_EQ(rangeNumberOutput(U"二十", configFor(ArithmeticStyle::defaults)), "20");
    // An empty number is reported as no value, not as an empty string.
    EXPECT_EQ(rangeNumberOutput(U"", configFor(ArithmeticStyle::defaults)), std::nullopt);
}

}  // namespace
