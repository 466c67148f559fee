/*
 * Checks how spoken quantities with units are written, first as a candidate of Measure::tag that
 * spans the whole text and then as the output of the full normaliser. Table rows pair an input
 * with a style, the expected text, the name of the rule that produced it and the normalised
 * sentence, and both parameterised tests run on each row. The shared helper finds the spanning
 * candidate and applies the weight and span checks on the way. Further tests cover the unit and
 * number helpers, overlapping units, starts inside a number, very long digit runs and units within
 * sentences.
 */
#include "itn_test_support.h"
#include "textnorm/chinese_itn.h"
#include "textnorm/measure_tagger.h"
#include "textnorm/taggers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kh::ChineseITNConfig;
using kh::itn::Candidate;
using kh::itn::Candidates;
using kh::itn::CharSeq;

enum class MeasureStyle { defaults, expand, symbol, zeroToNine };

ChineseITNConfig configFor(MeasureStyle style) {
    ChineseITNConfig c = ChineseITNConfig::defaultConfig();
    switch (style) {
        case MeasureStyle::defaults:
            break;
        case MeasureStyle::expand:
            // Affects neighbouring numerals such as 三五, which are otherwise kept as spoken.
            c.spokenRangeStyle = kh::ChineseITNSpokenRangeStyle::expand;
            break;
        case MeasureStyle::symbol:
            // This style changes two fields together, so its range rows show both the unit symbol
            // and the tilde, as in 3~5 km.
            c.unitOutputStyle = kh::ChineseITNUnitOutputStyle::symbol;
            c.rangeOutputStyle = kh::ChineseITNRangeOutputStyle::symbol;
            break;
        case MeasureStyle::zeroToNine:
            c.enable0To9 = true;
            break;
    }
    return c;
}

std::optional<Candidate> wholeMeasureCandidate(const std::string& text, const ChineseITNConfig& config) {
    // The check runs on each candidate up to and including the first that spans the text; those
    // behind it are not examined. For a row without such a candidate, all of them are checked.
    return kh::test::wholeTextCandidate(kh::itn::Measure::tag, text, config,
                                        [](const Candidate& c, int size) {
                                            EXPECT_DOUBLE_EQ(c.weight, 1.05);
                                            // Empty or overlong spans are dropped by the lattice
                                            // without notice, so a tagger that proposed them would
                                            // otherwise go unseen.
                                            EXPECT_LT(c.startIdx, c.endIdx);
                                            EXPECT_LE(c.endIdx, size);
                                        });
}

struct MeasureCase {
    MeasureStyle style;
    const char* input;
    const char* output;  // nullptr: no candidate over the whole text
    // Names the rule that built the candidate, which tells apart rules that write the same text.
    // It may be null when output is null, since the helper returns before reading it.
    const char* source;
    // Checked even when no candidate is expected, because the normaliser must then leave the text
    // as it was or convert it by other means.
    const char* normalized;
};

void PrintTo(const MeasureCase& c, std::ostream* os) {
    *os << c.input << " (style " << static_cast<int>(c.style) << ")";
}

class MeasureTagger : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(MeasureTagger, ProposesTheWrittenQuantity) {
    const MeasureCase& c = GetParam();
    kh::test::expectWholeTextCandidate(wholeMeasureCandidate(c.input, configFor(c.style)), c.output,
                                       c.source);
}

TEST_P(MeasureTagger, NormaliserWritesIt) {
    const MeasureCase& c = GetParam();
    EXPECT_EQ(kh::ChineseITN::normalize(c.input, configFor(c.style)), c.normalized);
}

// With Chinese units a single numeral stays as spoken, yet it still yields an identity candidate:
// 五公里 is proposed unchanged. In 五千米 the unit is 千米, so the number is 五 and not 5000. A spoken 每小时
// moves behind the unit, giving 60公里/小时, but with the single numeral 五 nothing is proposed.
// Neighbouring numerals such as 三五 need the expand style, and 万 in 三五万公里 is then written once,
// after the range. 一百五 before 个月 is read as 150.
INSTANTIATE_TEST_SUITE_P(
    Chinese, MeasureTagger,
    ::testing::Values(
        MeasureCase{MeasureStyle::defaults, "五公里", "五公里", "measure_identity", "五公里"},
        MeasureCase{MeasureStyle::defaults, "十公里", "10公里", "measure_cardinal", "10公里"},
        MeasureCase{MeasureStyle::defaults, "三百米", "300米", "measure_cardinal", "300米"},
        MeasureCase{MeasureStyle::defaults, "五千米", "五千米", "measure_identity", "五千米"},
        MeasureCase{MeasureStyle::defaults, "三十度", "30度", "measure_cardinal", "30度"},
        MeasureCase{MeasureStyle::defaults, "三点五公里", "3.5公里", "measure_decimal", "3.5公里"},
        MeasureCase{MeasureStyle::defaults, "十到二十公里", "10到20公里", "measure_range", "10到20公里"},
        MeasureCase{MeasureStyle::defaults, "三到五公里", "三到五公里", "measure_range", "三到五公里"},
        MeasureCase{MeasureStyle::defaults, "每小时六十公里", "60公里/小时", "measure_per_prefix",
                    "60公里/小时"},
        MeasureCase{MeasureStyle::defaults, "每小时六十到八十公里", "60到80公里/小时", "measure_per_prefix",
                    "60到80公里/小时"},
        MeasureCase{MeasureStyle::defaults, "十万公里", "10万公里", "measure_cardinal_prefixed_unit",
                    "10万公里"},
        MeasureCase{MeasureStyle::defaults, "五万公里", "五万公里", "measure_identity_prefixed_unit",
                    "五万公里"},
        MeasureCase{MeasureStyle::defaults, "十亿年", "10亿年", "measure_cardinal_prefixed_unit", "10亿年"},
        MeasureCase{MeasureStyle::defaults, "一亿年", "一亿年", "measure_identity_prefixed_unit", "一亿年"},
        MeasureCase{MeasureStyle::defaults, "十一二公里", "十一二公里", "measure_dash_unit", "十一二公里"},
        MeasureCase{MeasureStyle::defaults, "三五公里", nullptr, nullptr, "三五公里"},
        MeasureCase{MeasureStyle::defaults, "每小时五公里", nullptr, nullptr, "每小时五公里"},
        MeasureCase{MeasureStyle::defaults, "一百五个月", "150个月", "measure_sp_case1", "150个月"},
        MeasureCase{MeasureStyle::defaults, "三点五万公里", "3.5万公里", "measure_decimal_prefixed_unit",
                    "3.5万公里"},
        MeasureCase{MeasureStyle::defaults, "二十个", "20个", "measure_cardinal", "20个"},
        MeasureCase{MeasureStyle::expand, "三五公里", "3到5公里", "measure_tilde_unit", "3到5公里"},
        MeasureCase{MeasureStyle::expand, "三五万公里", "3到5万公里", "measure_tilde_suffix_unit",
                    "3到5万公里"},
        MeasureCase{MeasureStyle::expand, "三五天", "3到5天", "measure_tilde_unit", "3到5天"},
        MeasureCase{MeasureStyle::expand, "十一二公里", "11到12公里", "measure_dash_unit", "11到12公里"},
        MeasureCase{MeasureStyle::expand, "二十三四公里", "23到24公里", "measure_dash_unit", "23到24公里"},
        MeasureCase{MeasureStyle::zeroToNine, "五公里", "5公里", "measure_cardinal", "5公里"},
        MeasureCase{MeasureStyle::zeroToNine, "三到五公里", "3到5公里", "measure_range", "3到5公里"}));

// Single numerals become digits in this style, so 三个 gives 3个. Latin units follow after a space,
// while the degree sign and Chinese units are attached directly. Before a symbol the magnitude is
// rewritten as well: 五万公里 gives 5W km, and 五亿公里 gives 500M km because 亿 becomes 00M behind the 5.
// A unit that stays Chinese keeps its magnitude, as in 1亿年. 五千米 gives 5 km, again with 千米 as the
// unit.
INSTANTIATE_TEST_SUITE_P(
    Symbol, MeasureTagger,
    ::testing::Values(
        MeasureCase{MeasureStyle::symbol, "五公里", "5 km", "measure_cardinal", "5 km"},
        MeasureCase{MeasureStyle::symbol, "三百米", "300 m", "measure_cardinal", "300 m"},
        MeasureCase{MeasureStyle::symbol, "五千米", "5 km", "measure_cardinal", "5 km"},
        MeasureCase{MeasureStyle::symbol, "三十度", "30°", "measure_cardinal", "30°"},
        MeasureCase{MeasureStyle::symbol, "二十摄氏度", "20 °C", "measure_cardinal", "20 °C"},
        MeasureCase{MeasureStyle::symbol, "一百二十千米每小时", "120 km/h", "measure_cardinal", "120 km/h"},
        MeasureCase{MeasureStyle::symbol, "三点五公里", "3.5 km", "measure_decimal", "3.5 km"},
        MeasureCase{MeasureStyle::symbol, "三到五公里", "3~5 km", "measure_range", "3~5 km"},
        MeasureCase{MeasureStyle::symbol, "每小时六十公里", "60 km/h", "measure_per_prefix", "60 km/h"},
        MeasureCase{MeasureStyle::symbol, "每秒三米", "3 m/s", "measure_per_prefix", "3 m/s"},
        MeasureCase{MeasureStyle::symbol, "三个", "3个", "measure_cardinal", "3个"},
        MeasureCase{MeasureStyle::symbol, "一亿年", "1亿年", "measure_cardinal_prefixed_unit", "1亿年"},
        MeasureCase{MeasureStyle::symbol, "五万公里", "5W km", "measure_cardinal_prefixed_unit", "5W km"},
        MeasureCase{MeasureStyle::symbol, "五亿公里", "500M km", "measure_cardinal_prefixed_unit", "500M km"},
        MeasureCase{MeasureStyle::symbol, "两平方英尺", "2 sq ft", "measure_cardinal", "2 sq ft"},
        MeasureCase{MeasureStyle::symbol, "三十斤", "30斤", "measure_cardinal", "30斤"}));

TEST(MeasureHelpers, UnitsAndSeparators) {
    using namespace kh::itn::Measure;
    const auto chinese = configFor(MeasureStyle::defaults);
    const auto symbol = configFor(MeasureStyle::symbol);
    EXPECT_EQ(resolveUnit(U"公里", chinese), "公里");
    EXPECT_EQ(resolveUnit(U"公里", symbol), "km");
    EXPECT_EQ(resolveUnit(U"米", symbol), "m");
    EXPECT_EQ(resolveUnit(U"个", symbol), "个");
    // A magnitude in front of a unit is resolved too: W for 万 is joined to the symbol v without a
    // space.
    EXPECT_EQ(resolveUnit(U"万伏特", symbol), "Wv");
    // In the symbol style an unknown unit gives no value, whereas the known unit 个 has no separate
    // symbol and comes back as it is.
    EXPECT_EQ(resolveUnit(U"桌子", symbol), std::nullopt);
    EXPECT_EQ(unitSep("°"), "");
    EXPECT_EQ(unitSep(""), "");
    EXPECT_EQ(unitSep("米"), "");
    // Only the bare degree sign is attached to the number; with a letter after it the unit is
    // spaced like km.
    EXPECT_EQ(unitSep("°C"), " ");
    EXPECT_EQ(unitSep("km"), " ");
    EXPECT_EQ(magnitudePrefixOutput(U'萬'), "W");
    // Two zeros and M stand for a hundred million, so the result is meant to be put directly
    // behind a whole number: 5 and 00M read as 500M.
    EXPECT_EQ(magnitudePrefixOutput(U'億'), "00M");
    EXPECT_EQ(magnitudePrefixOutput(U'兆'), "T");
    EXPECT_EQ(magnitudePrefixOutput(U'千'), std::nullopt);
}

TEST(MeasureHelpers, Numbers) {
    using namespace kh::itn::Measure;
    const auto chinese = configFor(MeasureStyle::defaults);
    const auto symbol = configFor(MeasureStyle::symbol);
    // No value here means that the number is not to be rewritten, not that it could not be read:
    // the same 五 gives 5 in the symbol style.
    EXPECT_EQ(parseMeasureNumber(U"五", chinese), std::nullopt);
    EXPECT_EQ(parseMeasureNumber(U"五", symbol), "5");
    EXPECT_EQ(parseMeasureNumber(U"三亿", chinese), std::nullopt);
    EXPECT_EQ(parseMeasureNumber(U"三百", chinese), "300");
    // An endpoint falls back to its own characters where the plain number parser above gives no
    // value. This keeps 三到五公里 a valid range candidate in the default style.
    EXPECT_EQ(parseMeasureRangeEndpoint(U"五", chinese), "五");
    EXPECT_EQ(parseMeasureRangeEndpoint(U"三万", chinese), "三万");
    // Only the numeral is converted and 万 stays, so the endpoint is 3万 and not 30000.
    EXPECT_EQ(parseMeasureRangeEndpoint(U"三万", symbol), "3万");
    EXPECT_EQ(parseMeasureRangeEndpoint(U"", chinese), std::nullopt);
}

TEST(MeasureTaggerShapes, EveryMatchingUnitGivesItsOwnCandidate) {
    // 千米每小时 and 千米 both follow 一百二十; the shorter span is proposed as well.
    const CharSeq chars("一百二十千米每小时");
    Candidates out;
    kh::itn::Measure::tag(chars, configFor(MeasureStyle::symbol), out);
    bool longer = false;
    bool shorter = false;
    for (const auto& c : out) {
        // The number takes four characters, 千米 ends at 6 and 千米每小时 at 9. The order of the two
        // candidates does not matter here, only that both are present.
        if (c.startIdx == 0 && c.endIdx == 9 && c.output == "120 km/h") longer = true;
        if (c.startIdx == 0 && c.endIdx == 6 && c.output == "120 km") shorter = true;
    }
    EXPECT_TRUE(longer);
    EXPECT_TRUE(shorter);
}

// A start at 十 would propose 10公里 and split 二十. The loop holds for an empty list too, so it checks
// where candidates start and not that there are any.
TEST(MeasureTaggerShapes, NoCandidateStartsInsideANumber) {
    const CharSeq chars("二十公里");
    Candidates out;
    kh::itn::Measure::tag(chars, configFor(MeasureStyle::defaults), out);
    for (const auto& c : out)
        EXPECT_EQ(c.startIdx, 0) << c.output;
}

TEST(MeasureTaggerShapes, LongRunsStayBounded) {
    std::string text;
    // Long enough that work growing with the square of the run length would stall the test. If the
    // tagger proposes anything for such a run, it may only begin at its first character.
    for (int i = 0; i < 200000; ++i)
        text += "一";
    text += "公里";
    const CharSeq chars(text);
    Candidates out;
    kh::itn::Measure::tag(chars, configFor(MeasureStyle::defaults), out);
    for (const auto& c : out)
        EXPECT_EQ(c.startIdx, 0);
}

struct MeasureSentenceCase {
    const char* input;
    const char* expected;
};

class MeasureSentences : public ::testing::TestWithParam<MeasureSentenceCase> {};

TEST_P(MeasureSentences, DefaultNormaliser) {
    EXPECT_EQ(kh::ChineseITN::normalize(GetParam().input, ChineseITNConfig::defaultConfig()),
              GetParam().expected);
}

// Here the quantity stands inside other text, so these rows check that the characters around it
// survive and that 每小时 is moved only within its own phrase: 限速 stays in front of 60公里/小时. 五公里
// keeps its numeral in a sentence just as it does alone.
INSTANTIATE_TEST_SUITE_P(Cases, MeasureSentences,
                         ::testing::Values(MeasureSentenceCase{"我今天跑了十公里。", "我今天跑了10公里。"},
                                           MeasureSentenceCase{"限速每小时六十公里", "限速60公里/小时"},
                                           MeasureSentenceCase{"大约三点五公里远", "大约3.5公里远"},
                                           MeasureSentenceCase{"他走了五公里", "他走了五公里"},
                                           MeasureSentenceCase{"还款期一百五个月", "还款期150个月"}));

}  // namespace
