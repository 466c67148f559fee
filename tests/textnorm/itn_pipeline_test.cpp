// Whole-sentence behaviour of ChineseITN::normalize with the preset the system uses, and with the
// configuration switches that change it.

#include "itn_test_support.h"

#include "textnorm/itn_settings.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.input;
}

// The suites below all add rows to this one fixture. Their first macro argument becomes part of
// the test name, so it must stay unique among them.
class DefaultPipeline : public ::testing::TestWithParam<Case> {};

TEST_P(DefaultPipeline, NormalisesSentence) {
    // Only the finished sentence is compared, so a failing row does not tell which tagger or
    // weight was responsible.
    EXPECT_EQ(ChineseITN::normalize(GetParam().input, ChineseITNConfig::defaultConfig()),
              GetParam().expected);
}

// Covers what surrounds the numbers: fillers are dropped (呃三百五十啊 gives 350), text without numbers
// passes through, and several numbers in one sentence are converted independently. Fixed phrases
// such as 十四五 and 几十万 are in the whitelist and keep their numerals, while a number later in the
// same sentence is still converted, as in 十全十美的三百五十.
INSTANTIATE_TEST_SUITE_P(Frame, DefaultPipeline,
                         ::testing::Values(Case{"", ""}, Case{"三百五十", "350"}, Case{"呃三百五十啊", "350"},
                                           Case{"十四五规划要完成", "十四五规划要完成"},
                                           Case{"一共三百", "一共300"}, Case{"今天星期三", "今天星期三"},
                                           Case{"去四S店修车", "去四S店修车"}, Case{"几十万", "几十万"},
                                           Case{"来了几十万人", "来了几十万人"},
                                           Case{"一共三百，一共五百", "一共300，一共500"},
                                           Case{"没有可以转换的内容", "没有可以转换的内容"},
                                           Case{"十全十美的三百五十", "十全十美的350"}));

// A last digit without a unit takes the next lower place, so 一百二 is 120. Single numerals stay in
// Chinese because enable0To9 is off, and so does 三亿, though 三亿五千万 becomes 3亿5000万. 五十万三千 is
// written out as 503000, whereas 三百万五千 keeps its 万. Digit strings of eight stay whole; twelve
// digits are split 3, 4 and 5, and fifteen are split 4 and 11. Seventeen digits followed by X are
// left in one piece.
INSTANTIATE_TEST_SUITE_P(
    Cardinals, DefaultPipeline,
    ::testing::Values(
        Case{"一百二", "120"}, Case{"十", "10"}, Case{"来了十个人", "来了10个人"},
        Case{"他是第十", "他是第10"}, Case{"五", "五"}, Case{"零", "零"}, Case{"我有两个", "我有两个"},
        Case{"温度负三百", "温度-300"}, Case{"负的三十", "-30"}, Case{"正负五", "正负五"},
        Case{"三亿", "三亿"}, Case{"预算三亿五千万", "预算3亿5000万"}, Case{"两千五百万人", "2500万人"},
        Case{"二零二四年", "2024年"}, Case{"手机幺三八一二三四五六七八", "手机13812345678"},
        Case{"一二三四五六七八", "12345678"}, Case{"一二三四五六七八九零一二", "123 4567 89012"},
        Case{"一二三四五六七八九零一二三四五", "1234 56789012345"},
        Case{"号码一二三四五六七八九零一二三四五六七X", "号码12345678901234567X"},
        Case{"他正在开会", "他正在开会"}, Case{"五十万三千", "503000"}, Case{"三百万五千", "300万5000"},
        Case{"一亿零五百万", "1亿500万"}, Case{"十亿", "10亿"}));

// The denominator is spoken first, so 二十五分之三 turns round into 3/25. In 百分之三到五 the percent sign is
// added to the second number too. A 点 needs digits after it: 三点 stays as it is, and 一点二点三点 becomes
// 1.2.3 with the last 点 kept. 百分之二五 is left alone, as opposed to 百分之五十 or 百分之三点五.
INSTANTIATE_TEST_SUITE_P(
    DecimalsFractions, DefaultPipeline,
    ::testing::Values(Case{"三点五", "3.5"}, Case{"零点五", "0.5"}, Case{"两点五", "2.5"},
                      Case{"负零点五", "-0.5"}, Case{"三百五十点二五", "350.25"}, Case{"十点五", "10.5"},
                      Case{"三点", "三点"}, Case{"一九二点一六八点一点一", "192.168.1.1"},
                      Case{"一点二点三", "1.2.3"}, Case{"一点二点三点", "1.2.3点"},
                      Case{"一二三四点五六七八点九零", "1234.5678.90"}, Case{"三杠五", "3-5"},
                      Case{"三百杠五百", "300-500"}, Case{"幺三八杠一二三四", "138-1234"},
                      Case{"三分之一", "1/3"}, Case{"负三分之二", "-2/3"}, Case{"二十五分之三", "3/25"},
                      Case{"百分之五", "5%"}, Case{"百分之五十", "50%"}, Case{"百分之百", "100%"},
                      Case{"百分五十", "50%"}, Case{"百分之三点五", "3.5%"}, Case{"百分之零点五", "0.5%"},
                      Case{"百分之三到百分之五", "3%到5%"}, Case{"百分之三到五", "3%到5%"},
                      Case{"百分之二五", "百分之二五"}, Case{"增长了百分之三点五左右", "增长了3.5%左右"}));

// Two neighbouring numerals express an approximate amount, and the default preset preserves them.
// None of these may be read as one number: 三五天 must not turn into 35天. The Switches suite below
// runs the same inputs with expansion turned on.
INSTANTIATE_TEST_SUITE_P(Ranges, DefaultPipeline,
                         ::testing::Values(Case{"三五天", "三五天"}, Case{"三四十个人", "三四十个人"},
                                           Case{"一两百块", "一两百块"}, Case{"十一二岁", "十一二岁"},
                                           Case{"三十五六岁", "三十五六岁"}, Case{"一百二三十", "一百二三十"},
                                           Case{"三万五六", "三万五六"}, Case{"三五万", "三五万"},
                                           Case{"两三千", "两三千"}));

// Minutes, months and days are padded to two digits, but the hour 3 is not: 三点零五 gives 3:05, while
// hour zero is written 00. A day period such as 下午 stays in front of the time, and a date followed
// by a time is joined with one space. A two-digit year keeps two digits, so 九八年 gives 98年. A month
// alone follows the rule for single numerals: 三月 stays and 十月 becomes 10月.
INSTANTIATE_TEST_SUITE_P(
    DatesTimes, DefaultPipeline,
    ::testing::Values(Case{"三点半", "3:30"}, Case{"三点零五", "3:05"}, Case{"十点三十分", "10:30"},
                      Case{"零点三十", "00:30"}, Case{"十二点三十五", "12:35"},
                      Case{"三点十五分二十秒", "3:15:20"}, Case{"下午三点半", "下午3:30"},
                      Case{"二零二四年三月五日", "2024/03/05"}, Case{"二零二四年三月", "2024/03"},
                      Case{"九八年", "98年"}, Case{"三月五日", "03/05"}, Case{"十二月三十一日", "12/31"},
                      Case{"二零二四年三月五日下午三点半", "2024/03/05 下午3:30"},
                      Case{"三月五日十点三十分", "03/05 10:30"}, Case{"二零二四年的", "2024年的"},
                      Case{"三月", "三月"}, Case{"十月", "10月"},
                      Case{"我们明天下午三点半在二零二四年的会议室见", "我们明天下午3:30在2024年的会议室见"},
                      Case{"会议定在三月五号上午十点三十", "会议定在03/05 上午10:30"}));

// A whitelist phrase that begins with a numeral is left to the number before it.
INSTANTIATE_TEST_SUITE_P(WhitelistAfterNumeral, DefaultPipeline,
                         ::testing::Values(Case{"二十一个人", "21个人"}, Case{"十一个", "11个"},
                                           Case{"第一个", "第一个"}, Case{"一个人", "一个人"},
                                           Case{"三十一下", "31下"}, Case{"等一下", "等一下"}));

struct ConfigCase {
    const char* input;
    const char* expected;
    // Edits a copy of the default preset. It must hold a callable, because test::with calls it
    // without checking and an empty std::function throws.
    std::function<void(ChineseITNConfig&)> change;
};

void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.input;
}

class ConfiguredPipeline : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfiguredPipeline, NormalisesSentence) {
    EXPECT_EQ(ChineseITN::normalize(GetParam().input, test::with(GetParam().change)), GetParam().expected);
}

// With this off, 呃 and 啊 remain in the output around the converted number.
const auto keepFillers = [](ChineseITNConfig& c) { c.removeInterjections = false; };
const auto digits = [](ChineseITNConfig& c) { c.enable0To9 = true; };
// Leaves the connector at its default, so expanded ranges are joined with 到.
const auto expandChinese = [](ChineseITNConfig& c) {
    c.spokenRangeStyle = ChineseITNSpokenRangeStyle::expand;
};
// Needs both fields: the first makes 三五天 a range at all, the second joins its ends with a tilde,
// giving 3~5天. Setting only the range style affects ranges that are spoken with 到, as symbolRange
// does below.
const auto expandSymbol = [](ChineseITNConfig& c) {
    c.spokenRangeStyle = ChineseITNSpokenRangeStyle::expand;
    c.rangeOutputStyle = ChineseITNRangeOutputStyle::symbol;
};
const auto symbolRange = [](ChineseITNConfig& c) { c.rangeOutputStyle = ChineseITNRangeOutputStyle::symbol; };
const auto chineseNumeric = [](ChineseITNConfig& c) {
    c.temporalOutputStyle = ChineseITNTemporalOutputStyle::chineseNumeric;
};
const auto spoken = [](ChineseITNConfig& c) {
    c.temporalOutputStyle = ChineseITNTemporalOutputStyle::spokenChinese;
};
// Turns the day period into a suffix, so it moves behind the time: 下午三点半 becomes 3:30 p.m.
const auto english = [](ChineseITNConfig& c) { c.enableTimeEnglishMapping = true; };
const auto noNumbers = [](ChineseITNConfig& c) { c.enableStandaloneNumber = false; };

// Expansion gives the shared part to both ends: 三五十 is 30到50, 十一二 is 11到12 and 一百二三十 is 120到130.
// After 万 the loose digits count thousands, so 三万五六 is 35000到36000. The unit 万 in 三五万 is written
// once after the range, but 千 in 两三千 is multiplied out. Three plain digits in a row are a number
// and not a range, hence 535天. The spoken temporal style leaves whole dates and times in Chinese.
INSTANTIATE_TEST_SUITE_P(
    Switches, ConfiguredPipeline,
    ::testing::Values(
        ConfigCase{"呃三百五十啊", "呃350啊", keepFillers}, ConfigCase{"五", "5", digits},
        ConfigCase{"零", "0", digits}, ConfigCase{"正负五", "±5", digits}, ConfigCase{"三亿", "3亿", digits},
        ConfigCase{"三百五十", "三百五十", noNumbers}, ConfigCase{"百分之三到百分之五", "3%~5%", symbolRange},
        ConfigCase{"百分之三到五", "3%~5%", symbolRange}, ConfigCase{"三五十个", "30到50个", expandChinese},
        ConfigCase{"三五天", "3到5天", expandChinese}, ConfigCase{"三四十个人", "30到40个人", expandChinese},
        ConfigCase{"一两百块", "100到200块", expandChinese},
        ConfigCase{"十一二岁", "11到12岁", expandChinese},
        ConfigCase{"三十五六岁", "35到36岁", expandChinese},
        ConfigCase{"一百二三十", "120到130", expandChinese},
        ConfigCase{"三万五六", "35000到36000", expandChinese}, ConfigCase{"三五万", "3到5万", expandChinese},
        ConfigCase{"两三千", "2000到3000", expandChinese}, ConfigCase{"五三五天", "535天", expandChinese},
        ConfigCase{"三五天", "3~5天", expandSymbol}, ConfigCase{"三十五六岁", "35~36岁", expandSymbol},
        ConfigCase{"三万五六", "35000~36000", expandSymbol}, ConfigCase{"三点半", "3点30分", chineseNumeric},
        ConfigCase{"三点十五分二十秒", "3点15分20秒", chineseNumeric},
        ConfigCase{"二零二四年三月五日", "2024年3月5日", chineseNumeric},
        ConfigCase{"二零二四年三月五号", "2024年3月5号", chineseNumeric},
        ConfigCase{"三点半", "三点半", spoken},
        ConfigCase{"二零二四年三月五日下午三点半", "二零二四年三月五日下午三点半", spoken},
        ConfigCase{"下午三点半", "3:30 p.m.", english}, ConfigCase{"早上八点十分", "8:10 a.m.", english}));

TEST(ChineseITNTest, RemoveFillersDropsOnlyTheTwoFillers) {
    EXPECT_EQ(ChineseITN::removeFillers("呃我啊想呃"), "我想");
    // Other interjections are ordinary text to this function; only 呃 and 啊 are removed.
    EXPECT_EQ(ChineseITN::removeFillers("哦嗯"), "哦嗯");
    EXPECT_EQ(ChineseITN::removeFillers(""), "");
    // A filler carrying a combining mark is another character and stays.
    EXPECT_EQ(ChineseITN::removeFillers("啊\xCC\x81呃好"), "啊\xCC\x81好");
}

TEST(ChineseITNTest, PresetsProduceDifferentStyles) {
    // The two alternative profiles write ranges with "~" and expand spoken ranges.
    EXPECT_EQ(ChineseITN::normalize("三五天", ChineseITNConfig::weTextLibraryDefault()), "3~5天");
    // A lone numeral separates the two profiles, since enable0To9 is the one field in which they
    // differ.
    EXPECT_EQ(ChineseITN::normalize("五", ChineseITNConfig::weTextLibraryDefault()), "五");
    EXPECT_EQ(ChineseITN::normalize("五", ChineseITNConfig::weTextOfficialTest()), "5");
}

struct MergeCase {
    const char* input;
    const char* expected;
};

class MergeSpelledLetters : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeSpelledLetters, JoinsSingleLetterRuns) {
    EXPECT_EQ(ITNPostProcessor::mergeSpelledLetters(GetParam().input), GetParam().expected);
}

// Letters are joined only when each stands alone and one space separates them. AB C fails because
// AB is already two letters, a b1 and 1a b because a digit touches a letter, and the last spaced
// pair because of its double space. The space between a joined run and the Chinese text around it
// is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSpelledLetters,
    ::testing::Values(MergeCase{"A P I", "API"}, MergeCase{"用 A P I 调用", "用 API 调用"},
                      MergeCase{"AB C", "AB C"}, MergeCase{"a b1", "a b1"}, MergeCase{"1a b", "1a b"},
                      MergeCase{"g p t 和 j s o n", "gpt 和 json"}, MergeCase{"A  P", "A  P"},
                      MergeCase{"", ""}, MergeCase{"没有字母", "没有字母"}));

// Absence and values of the wrong type both count as enabled, so only a stored boolean false turns
// the step off. The three flags say whether a value is present, whether it is a boolean, and which
// one it is.
TEST(ITNPostProcessorTest, EnabledUnlessStoredFalse) {
    EXPECT_TRUE(ITNPostProcessor::isEnabled(false, false, false));  // absent
    EXPECT_TRUE(ITNPostProcessor::isEnabled(true, false, false));   // e.g. a string
    EXPECT_TRUE(ITNPostProcessor::isEnabled(true, true, true));
    EXPECT_FALSE(ITNPostProcessor::isEnabled(true, true, false));

    using nlohmann::json;
    EXPECT_TRUE(ITNPostProcessor::isEnabled(std::optional<json>()));
    // The string "false" and the number 0 are not booleans and must not be coerced to one; both
    // leave the step enabled.
    EXPECT_TRUE(ITNPostProcessor::isEnabled(std::optional<json>(json("false"))));
    EXPECT_TRUE(ITNPostProcessor::isEnabled(std::optional<json>(json(0))));
    EXPECT_TRUE(ITNPostProcessor::isEnabled(std::optional<json>(json(true))));
    EXPECT_FALSE(ITNPostProcessor::isEnabled(std::optional<json>(json(false))));
}

}  // namespace
}  // namespace kh
