// The rule name and weight each tagger puts on the candidate it proposes over a whole input.

#include "itn_test_support.h"

#include "textnorm/date_time_tagger.h"
#include "textnorm/decimal_tagger.h"

#include <gtest/gtest.h>

namespace kh::itn {
namespace {

struct SourceCase {
    const char* input;
    test::TagFn tagger;
    const char* source;
    const char* output;
    double weight;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.input << " " << c.source;
}

class TaggerSource : public ::testing::TestWithParam<SourceCase> {};

// A tagger may propose several candidates, so the loop picks those that span the whole input under
// the expected source. found makes the test fail when there is none, as the checks inside the loop
// would then not run.
TEST_P(TaggerSource, WholeInputCandidate) {
    const auto& c = GetParam();
    // With expand, a spoken range is written out with both ends: 三五 gives 3到5 and 三十五六 gives
    // 35到36.
    const auto config =
        test::with([](ChineseITNConfig& cfg) { cfg.spokenRangeStyle = ChineseITNSpokenRangeStyle::expand; });
    const CharSeq chars(c.input);
    Candidates out;
    c.tagger(chars, config, out);
    bool found = false;
    for (const auto& cand : out) {
        if (cand.startIdx != 0 || cand.endIdx != static_cast<int>(chars.size()) || cand.source != c.source)
            continue;
        found = true;
        EXPECT_EQ(cand.output, c.output);
        // Compared exactly, without tolerance, so a weight in the table must be the very double
        // the tagger puts on the candidate.
        EXPECT_EQ(cand.weight, c.weight);
    }
    EXPECT_TRUE(found);
}

// Twelve bare digits are grouped 3-4-5, while seventeen digits and x stay together. Two 点 between
// digit groups give the ip form, one gives a decimal. date_time weighs 2.069, slightly less than a
// date at 1.02 and a time at 1.05 taken separately (2.07).
INSTANTIATE_TEST_SUITE_P(
    Cases, TaggerSource,
    ::testing::Values(
        SourceCase{"三百五十", Cardinal::tag, "cardinal", "350", 1.06},
        SourceCase{"一二三四五六七八九零一二", Cardinal::tag, "cardinal_multi", "123 4567 89012", 1.06},
        SourceCase{"一二三四五六七八九零一二三四五六七x", Cardinal::tag, "cardinal_idcard",
                   "12345678901234567x", 1.06},
        SourceCase{"三点五", Decimal::tag, "decimal", "3.5", 1.06},
        SourceCase{"三杠五", Decimal::tag, "dash_connector", "3-5", 1.06},
        SourceCase{"一二三四点五六七八点九零", Decimal::tag, "ip", "1234.5678.90", 1.06},
        SourceCase{"三五", SpecialCardinal::tag, "special_tilde", "3到5", 1.06},
        SourceCase{"十一二", SpecialCardinal::tag, "special_dash_shi", "11到12", 1.06},
        SourceCase{"三十五六", SpecialCardinal::tag, "special_dash_digit_shi", "35到36", 1.06},
        SourceCase{"一百二三十", SpecialCardinal::tag, "special_dash_digit_bai", "120到130", 1.06},
        SourceCase{"三万五六", SpecialCardinal::tag, "special_dash_wan", "35000到36000", 1.06},
        SourceCase{"二零二四年三月五日", DateNormalize::tag, "date", "2024/03/05", 1.02},
        SourceCase{"二零二四年", DateNormalize::tag, "date_year_only", "2024年", 1.02},
        SourceCase{"三月五日", DateNormalize::tag, "date_md", "03/05", 1.02},
        SourceCase{"三月五日三点半", DateNormalize::tag, "date_time", "03/05 3:30", 2.069},
        SourceCase{"三点半", TimeNormalize::tag, "time", "3:30", 1.05},
        SourceCase{"三分之一", Fraction::tag, "fraction", "1/3", 1.05},
        SourceCase{"百分之五", Fraction::tag, "percent", "5%", 1.05},
        SourceCase{"百分之三点五", Fraction::tag, "percent_decimal", "3.5%", 1.05},
        SourceCase{"百分之三到五", Fraction::tag, "percent_range", "3%到5%", 1.05}));

TEST(DecimalTest, ParseIntFlexibleReadsALoneDigit) {
    const auto cfg = ChineseITNConfig::defaultConfig();
    EXPECT_EQ(Decimal::parseIntFlexible(U"两", cfg), "2");
    EXPECT_EQ(Decimal::parseIntFlexible(U"三百", cfg), "300");
    // Two bare digits without a unit are not read as an integer here, unlike 三百.
    EXPECT_EQ(Decimal::parseIntFlexible(U"一二", cfg), std::nullopt);
}

TEST(DecimalTest, TryIPForm) {
    const CharSeq chars("一二三四点五六七八点九零");
    const auto ip = Decimal::tryIPForm(chars, 0);
    ASSERT_TRUE(ip);
    // first is the exclusive end in characters: 4 + 1 + 4 + 1 + 2 = 12. In the trailing case below
    // it is 5 of 6 characters.
    EXPECT_EQ(ip->first, chars.size());
    EXPECT_EQ(ip->second, "1234.5678.90");
    EXPECT_FALSE(Decimal::tryIPForm(CharSeq("一点二"), 0));                // two groups
    const auto trailing = Decimal::tryIPForm(CharSeq("一点二点三点"), 0);  // the last 点 is not taken
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->first, 5u);
}

}  // namespace
}  // namespace kh::itn
