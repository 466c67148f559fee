// Date and time taggers: the candidate each proposes over a whole input, in every output style.

#include "itn_test_support.h"

#include "textnorm/date_time_tagger.h"

#include <gtest/gtest.h>

namespace kh::itn {
namespace {

// Expected text for one input under the three output styles; nullopt means that no candidate over
// the whole input is expected.
struct TemporalCase {
    const char* input;
    std::optional<std::string> compact;
    std::optional<std::string> chinese;
    std::optional<std::string> spoken;
};

void PrintTo(const TemporalCase& c, std::ostream* os) {
    *os << c.input;
}

// Changes just the output style, so differences between the three results of a case come from it
// alone.
ChineseITNConfig styled(ChineseITNTemporalOutputStyle s) {
    return test::with([s](ChineseITNConfig& c) { c.temporalOutputStyle = s; });
}

class TimeTagger : public ::testing::TestWithParam<TemporalCase> {};

TEST_P(TimeTagger, WholeInputCandidate) {
    const auto& c = GetParam();
    EXPECT_EQ(test::wholeCandidate(TimeNormalize::tag, c.input,
                                   styled(ChineseITNTemporalOutputStyle::compactNumeric)),
              c.compact);
    EXPECT_EQ(test::wholeCandidate(TimeNormalize::tag, c.input,
                                   styled(ChineseITNTemporalOutputStyle::chineseNumeric)),
              c.chinese);
    EXPECT_EQ(test::wholeCandidate(TimeNormalize::tag, c.input,
                                   styled(ChineseITNTemporalOutputStyle::spokenChinese)),
              c.spoken);
}

// Compact and Chinese numeric output write minutes with two digits, so 零五 gives 05, but leave the
// hour 3 bare, while 零点 becomes 00. A lone hour, a one-digit minute without 零 (三点五分), a quarter
// (一刻) and 二点 for two o'clock give no candidate over the whole input.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeTagger,
    ::testing::Values(TemporalCase{"三点半", "3:30", "3点30分", "三点半"},
                      TemporalCase{"三点零五", "3:05", "3点05分", "三点零五"},
                      TemporalCase{"十点三十分", "10:30", "10点30分", "十点三十分"},
                      TemporalCase{"零点三十", "00:30", "00点30分", "零点三十"},
                      TemporalCase{"十二点三十五", "12:35", "12点35分", "十二点三十五"},
                      TemporalCase{"三点十五分二十秒", "3:15:20", "3点15分20秒", "三点十五分二十秒"},
                      TemporalCase{"下午三点半", "下午3:30", "下午3点30分", "下午三点半"},
                      TemporalCase{"二十三点五十九分五十九秒", "23:59:59", "23点59分59秒",
                                   "二十三点五十九分五十九秒"},
                      TemporalCase{"三点", std::nullopt, std::nullopt, std::nullopt},
                      TemporalCase{"三点五分", std::nullopt, std::nullopt, std::nullopt},
                      TemporalCase{"两点一刻", std::nullopt, std::nullopt, std::nullopt},
                      TemporalCase{"二点三十", std::nullopt, std::nullopt, std::nullopt}));

// The mapping replaces the word for the part of the day by a.m. or p.m. after the time, and
// without such a word nothing is added. It shows in the compact style: the copy made below keeps
// it switched on, yet Chinese numeric output still has 下午.
TEST(TimeTaggerTest, EnglishNoonMapping) {
    const auto cfg = test::with([](ChineseITNConfig& c) { c.enableTimeEnglishMapping = true; });
    EXPECT_EQ(test::wholeCandidate(TimeNormalize::tag, "下午三点半", cfg), "3:30 p.m.");
    EXPECT_EQ(test::wholeCandidate(TimeNormalize::tag, "早上八点十分", cfg), "8:10 a.m.");
    EXPECT_EQ(test::wholeCandidate(TimeNormalize::tag, "三点半", cfg), "3:30");
    auto chinese = cfg;
    chinese.temporalOutputStyle = ChineseITNTemporalOutputStyle::chineseNumeric;
    EXPECT_EQ(test::wholeCandidate(TimeNormalize::tag, "下午三点半", chinese), "下午3点30分");
}

class DateTagger : public ::testing::TestWithParam<TemporalCase> {};

TEST_P(DateTagger, WholeInputCandidate) {
    const auto& c = GetParam();
    EXPECT_EQ(test::wholeCandidate(DateNormalize::tag, c.input,
                                   styled(ChineseITNTemporalOutputStyle::compactNumeric)),
              c.compact);
    EXPECT_EQ(test::wholeCandidate(DateNormalize::tag, c.input,
                                   styled(ChineseITNTemporalOutputStyle::chineseNumeric)),
              c.chinese);
    EXPECT_EQ(test::wholeCandidate(DateNormalize::tag, c.input,
                                   styled(ChineseITNTemporalOutputStyle::spokenChinese)),
              c.spoken);
}

// Compact output pads month and day to two digits and drops 日 or 号, while Chinese numeric output
// keeps the terminator that was spoken and does not pad. A year alone keeps 年 in both, and 九八
// stays at two digits. Month 13, day 32 and a month without year or day give no candidate over the
// whole input. Date and time are joined by a space except in the spoken style.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTagger,
    ::testing::Values(TemporalCase{"二零二四年三月五日", "2024/03/05", "2024年3月5日", "二零二四年三月五日"},
                      TemporalCase{"二零二四年三月五号", "2024/03/05", "2024年3月5号", "二零二四年三月五号"},
                      TemporalCase{"二零二四年三月", "2024/03", "2024年3月", "二零二四年三月"},
                      TemporalCase{"二零二四年", "2024年", "2024年", "二零二四年"},
                      TemporalCase{"九八年", "98年", "98年", "九八年"},
                      TemporalCase{"三月五日", "03/05", "3月5日", "三月五日"},
                      TemporalCase{"十二月三十一日", "12/31", "12月31日", "十二月三十一日"},
                      TemporalCase{"十三月五日", std::nullopt, std::nullopt, std::nullopt},
                      TemporalCase{"三月三十二日", std::nullopt, std::nullopt, std::nullopt},
                      TemporalCase{"三月", std::nullopt, std::nullopt, std::nullopt},
                      TemporalCase{"二零二四年三月五日下午三点半", "2024/03/05 下午3:30",
                                   "2024年3月5日 下午3点30分", "二零二四年三月五日下午三点半"},
                      TemporalCase{"三月五日十点三十分", "03/05 10:30", "3月5日 10点30分",
                                   "三月五日十点三十分"}));

TEST(DateTaggerTest, DateTimeIsOneCandidateAndWinsTheLattice) {
    const auto cfg = ChineseITNConfig::defaultConfig();
    EXPECT_EQ(test::wholeCandidate(DateNormalize::tag, "二零二四年三月五日下午三点半", cfg, "date_time"),
              "2024/03/05 下午3:30");
    // With both taggers running, the joined candidate competes with separate ones for the date and
    // the time, and its text must be the one chosen.
    EXPECT_EQ(test::runTaggers("二零二四年三月五日下午三点半", cfg, {DateNormalize::tag, TimeNormalize::tag}),
              "2024/03/05 下午3:30");
}

TEST(DateTaggerTest, YearOnlyNeedsNoNumeralAfterNian) {
    const auto cfg = ChineseITNConfig::defaultConfig();
    // The 三 after 年 rules out the year-only form. In 二零二四年的 below, 的 is no numeral, so the year is
    // converted.
    const CharSeq chars("二零二四年三月");
    Candidates out;
    DateNormalize::tag(chars, cfg, out);
    for (const auto& c : out)
        EXPECT_NE(c.source, "date_year_only");
    EXPECT_EQ(test::runTaggers("二零二四年的", cfg, {DateNormalize::tag}), "2024年的");
}

TEST(DateTaggerTest, MonthAndDayMatchers) {
    const CharSeq chars("十二月三十一號");
    // The exclusive end, 3, is where the day starts, so the day is matched from there. At 0 the
    // day matcher meets 十二 followed by 月, not by a day terminator, and gives nothing.
    const auto m = DateNormalize::matchMonth(chars, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->month, 12);
    EXPECT_EQ(m->end, 3u);
    const auto d = DateNormalize::matchDay(chars, 3);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->day, 31);
    EXPECT_EQ(d->terminator, U'號');
    EXPECT_FALSE(DateNormalize::matchDay(chars, 0));
}

}  // namespace
}  // namespace kh::itn
