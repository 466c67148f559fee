// The numeral operations shared by the taggers, and the range helpers.

#include "itn_test_support.h"

#include "textnorm/chinese_numerals.h"

#include <gtest/gtest.h>

namespace kh::itn {
namespace {

using std::nullopt;

// The text is a view that owns nothing, so rows must use literals, which live as long as the
// program. An expected nullopt means that parse refuses the text.
struct ParseCase {
    std::u32string_view text;
    bool enableMillion;
    std::optional<std::string> expected;
};

class CardinalParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CardinalParse, WritesNumber) {
    EXPECT_EQ(Cardinal::parse(GetParam().text, GetParam().enableMillion), GetParam().expected);
}

// Plain digit strings depend on their length: three, four and eighteen digits are read, two and
// twelve are refused. With enableMillion false, 两千五百万 keeps its 万 as 2500万, while 三万 is written
// out as 30000; with true, 万 is written out in both longer forms. 亿 stays in the output and the
// parts around it are converted separately, so 三亿五千万 gives 3亿5000万.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardinalParse,
    ::testing::Values(
        ParseCase{U"", false, nullopt}, ParseCase{U"五", false, "五"}, ParseCase{U"一二", false, nullopt},
        ParseCase{U"幺三八", false, "138"}, ParseCase{U"二零二四", false, "2024"},
        ParseCase{U"一二三四五六七八九零一二", false, nullopt},
        ParseCase{U"一二三四五六七八九零一二三四五六七八", false, "123456789012345678"},
        ParseCase{U"三万", false, "30000"}, ParseCase{U"三万五", false, "35000"},
        ParseCase{U"两千五百万", false, "2500万"}, ParseCase{U"两千五百万", true, "25000000"},
        ParseCase{U"一点五", false, nullopt}, ParseCase{U"一九二点一六八点一点一", false, "192.168.1.1"},
        ParseCase{U"三亿五千万", false, "3亿5000万"}, ParseCase{U"十亿", false, "10亿"},
        ParseCase{U"一亿二", false, "1亿2"}, ParseCase{U"三百万五千", false, "300万5000"},
        ParseCase{U"三百万五千", true, "3005000"}, ParseCase{U"五十万三千", false, "503000"},
        ParseCase{U"一亿五万", false, "1亿50000"},  // tail with 万 that neither 万 form reads: its value
        ParseCase{U"三四百", false, nullopt}, ParseCase{U"九百万亿", false, "9000000亿"},
        ParseCase{U"一千亿亿", false, nullopt}));

// A bare digit after a unit counts in the next lower place: 三百五 is 300 + 5 × 10 = 350, and 两万三 is
// 20000 + 3 × 1000 = 23000. A 零 in between cancels this, so 三百零五 is 305. A leading 十 stands for
// ten, but 百 or 万 needs a number before it.
TEST(CardinalTest, PositionalValue) {
    const std::pair<std::u32string_view, std::optional<std::int64_t>> cases[] = {
        {U"十五", 15},
        {U"一十五", 15},
        {U"三百五", 350},
        {U"两万三", 23000},
        {U"一亿五", 150000000},
        {U"三百零五", 305},
        {U"一亿五千万", 150000000},
        {U"一千零五十", 1050},
        {U"三四百", nullopt},
        {U"百", nullopt},
        {U"万", nullopt},
        {U"三百a", nullopt},
        {U"一千一百一十", 1110},
        {U"九千九百九十九万九千九百九十九亿九千九百九十九万九千九百九十九", 9999999999999999},
        // A unit larger than or equal to one already used is a second number, never added on.
        {U"六百一千", nullopt},
        {U"二十三百", nullopt},
        {U"十十", nullopt},
        {U"三百五百", nullopt},
        {U"三万五万", nullopt},
        {U"九亿九亿", nullopt},
        {U"一亿五万三万", nullopt}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(Cardinal::positionalValue(text), value) << toUtf8(text);
}

// Returns a plain integer, so 亿 is multiplied out here, and a lone 五 becomes 5 where
// Cardinal::parse keeps the character. Digit strings of two or six digits are refused.
TEST(CardinalTest, ParseToInt) {
    EXPECT_EQ(Cardinal::parseToInt(U"五"), 5);
    EXPECT_EQ(Cardinal::parseToInt(U"二五"), nullopt);
    EXPECT_EQ(Cardinal::parseToInt(U"一亿五千万"), 150000000);
    EXPECT_EQ(Cardinal::parseToInt(U"百二"), nullopt);
    EXPECT_EQ(Cardinal::parseToInt(U"二零二四"), 2024);
    EXPECT_EQ(Cardinal::parseToInt(U"一二三四五六"), nullopt);
    EXPECT_EQ(Cardinal::parseToInt(U""), nullopt);
}

// Covers the two forms that leave 万 in the output. The first refuses 三万 and 三十万, and refuses
// everything tested with its flag set to true. The second needs a number after 万, so 三百万 alone is
// refused; 五十万三千 is refused as well, and Cardinal::parse writes it as 503000.
TEST(CardinalTest, KeepingTenThousandAndMidWan) {
    EXPECT_EQ(Cardinal::parseKeepingTenThousandSuffix(U"三万", false), nullopt);
    EXPECT_EQ(Cardinal::parseKeepingTenThousandSuffix(U"三十万", false), nullopt);
    EXPECT_EQ(Cardinal::parseKeepingTenThousandSuffix(U"两千五百万", false), "2500万");
    EXPECT_EQ(Cardinal::parseKeepingTenThousandSuffix(U"两千五百万", true), nullopt);
    EXPECT_EQ(Cardinal::parseKeepingTenThousandSuffix(U"一亿零五百万", false), "1亿500万");
    EXPECT_EQ(Cardinal::parseMidWanSeparator(U"三百万五千"), "300万5000");
    EXPECT_EQ(Cardinal::parseMidWanSeparator(U"五十万三千"), nullopt);
    EXPECT_EQ(Cardinal::parseMidWanSeparator(U"三百万"), nullopt);
}

// The unit must have something before it: 亿 on its own does not count.
TEST(CardinalTest, EndsWithBareYiOrZhao) {
    EXPECT_FALSE(Cardinal::endsWithBareYiOrZhao(U"亿"));
    EXPECT_TRUE(Cardinal::endsWithBareYiOrZhao(U"三亿"));
    EXPECT_TRUE(Cardinal::endsWithBareYiOrZhao(U"五兆"));
    EXPECT_FALSE(Cardinal::endsWithBareYiOrZhao(U"三万"));
}

// Groups grow from the front: six digits split as 3 + 3, seven as 3 + 4, twelve as 3 + 4 + 5.
TEST(CardinalTest, SplitIntoValidCardinals) {
    EXPECT_EQ(Cardinal::splitIntoValidCardinals(U"一二三四五六"), "123 456");
    EXPECT_EQ(Cardinal::splitIntoValidCardinals(U"一二三四五六七"), "123 4567");
    EXPECT_EQ(Cardinal::splitIntoValidCardinals(U"一二三四五六七八九零一二"), "123 4567 89012");
    // These lengths are already valid as one number, so there is nothing to split. The same
    // nullopt is returned below for two digits, which are too few for a group.
    for (std::u32string_view single : {U"一二三", U"一二三四", U"一二三四五", U"一二三四五六七八九零一"})
        EXPECT_EQ(Cardinal::splitIntoValidCardinals(single), nullopt);
    EXPECT_EQ(Cardinal::splitIntoValidCardinals(U"一二"), nullopt);
}

TEST(CardinalTest, SignsAndDigitTables) {
    const CharSeq chars("正负的负的正");
    // 正负 is read as one sign of two characters, not as 正 alone. After 负, a following 的 is consumed
    // with the sign, and a length of 0 means that no sign was found.
    EXPECT_EQ(readSign(chars, 0).value, "±");
    EXPECT_EQ(readSign(chars, 0).length, 2u);
    EXPECT_EQ(readSign(chars, 3).value, "-");
    EXPECT_EQ(readSign(chars, 3).length, 2u);
    EXPECT_EQ(readSign(chars, 5).value, "+");
    EXPECT_EQ(readSign(chars, 2).length, 0u);
    EXPECT_EQ(digitOf(U'拐'), '7');
    EXPECT_EQ(digitOf(U'洞'), '0');
    EXPECT_EQ(digitOf(U'參'), '3');
    // The two tables differ: 陸 and 參 can be looked up as digits but do not count as numeral
    // characters, whereas 億 does.
    EXPECT_TRUE(isDigitChar(U'陸'));
    EXPECT_FALSE(isNumeralChar(U'陸'));
    EXPECT_FALSE(isNumeralChar(U'參'));
    EXPECT_TRUE(isNumeralChar(U'億'));
}

TEST(CardinalTaggerTest, LoneDigitsOnlyWithEnable0To9) {
    const auto cfg = ChineseITNConfig::defaultConfig();
    const auto digits = test::with([](ChineseITNConfig& c) { c.enable0To9 = true; });
    const std::vector<test::TagFn> taggers{Cardinal::tag};
    EXPECT_EQ(test::runTaggers("有两个", cfg, taggers), "有两个");
    EXPECT_EQ(test::runTaggers("有两个", digits, taggers), "有2个");
    // Only the cardinal tagger runs here. It cannot read 三四百 as one number, so 三 stays and 四百
    // becomes 400.
    EXPECT_EQ(test::runTaggers("三四百", cfg, taggers), "三400");
}

// A shorter second number takes its missing leading digits from the first: 1990-95 ends at 1995,
// and 10-5 at 15. Text that is not two plain numbers only has its dashes replaced, even when one
// side is empty.
TEST(SpecialCardinalTest, FormatDashRange) {
    const auto cfg = ChineseITNConfig::defaultConfig();
    EXPECT_EQ(SpecialCardinal::formatDashRange("1990-95", cfg), "1990到1995");
    EXPECT_EQ(SpecialCardinal::formatDashRange("3-5", cfg), "3到5");
    EXPECT_EQ(SpecialCardinal::formatDashRange("10-5", cfg), "10到15");
    EXPECT_EQ(SpecialCardinal::formatDashRange("a-b-c", cfg), "a到b到c");
    EXPECT_EQ(SpecialCardinal::formatDashRange("三-五", cfg), "三到五");
    EXPECT_EQ(SpecialCardinal::formatDashRange("-5", cfg), "到5");
    const auto sym =
        test::with([](ChineseITNConfig& c) { c.rangeOutputStyle = ChineseITNRangeOutputStyle::symbol; });
    EXPECT_EQ(SpecialCardinal::formatDashRange("35-6", sym), "35~36");
}

// The consumed field counts characters from the given position. The prefix holds what stands
// before the unit and the key holds the spoken pair, so 十一二 has an empty prefix and 三十五六 has 三.
TEST(SpecialCardinalTest, DashFormsAtPos) {
    const CharSeq a("十一二");
    const auto fa = SpecialCardinal::dashFormsAtPos(a, 0);
    ASSERT_EQ(fa.size(), 1u);
    EXPECT_EQ(fa[0].consumed, 3u);
    EXPECT_TRUE(fa[0].prefix.empty());
    EXPECT_EQ(fa[0].key, U"一二");

    const CharSeq b("三十五六");
    const auto fb = SpecialCardinal::dashFormsAtPos(b, 0);
    ASSERT_EQ(fb.size(), 1u);
    EXPECT_EQ(fb[0].consumed, 4u);
    EXPECT_EQ(fb[0].prefix, U"三");
    EXPECT_EQ(fb[0].key, U"五六");
    EXPECT_TRUE(SpecialCardinal::dashFormsAtPos(b, 3).empty());

    const CharSeq c("一百二三十");
    const auto fc = SpecialCardinal::dashFormsAtPos(c, 0);
    ASSERT_EQ(fc.size(), 1u);
    EXPECT_EQ(fc[0].consumed, 5u);
    EXPECT_EQ(fc[0].key, U"二三十");
    // The second end is left short, in the form that formatDashRange completes from the first,
    // giving 130.
    EXPECT_EQ(fc[0].dash, "120-30");

    // A number whose last unit is followed by a pair of digits names the next lower place.
    const CharSeq d("五百二三元");
    const auto fd = SpecialCardinal::dashFormsAtPos(d, 0);
    ASSERT_EQ(fd.size(), 1u);
    // Four of the five characters are consumed, which leaves 元 for whatever reads the currency.
    EXPECT_EQ(fd[0].consumed, 4u);
    EXPECT_EQ(fd[0].prefix, U"五百");
    EXPECT_EQ(fd[0].key, U"二三");
    EXPECT_EQ(fd[0].dash, "520-530");
}

// Both digits of the pair are scaled by a tenth of the last unit: 五百二三 gives 500 + 2 × 10 and 500
// + 3 × 10. After 十 they are ones, as in 135-136. The digits need not be neighbours, since 三五 is
// accepted. A null dash marks text that must be refused.
TEST(SpecialCardinalTest, TrailingPairAt) {
    const std::pair<const char*, const char*> cases[] = {
        {"五百二三", "520-530"},     {"三千五六", "3500-3600"}, {"一千五百二三", "1520-1530"},
        {"一百三十五六", "135-136"}, {"五百二三万", "520-530"}, {"两千三五", "2300-2500"},
        {"三十五六", nullptr},    // the shorter digit-shi form reads it
        {"五百二三四", nullptr},  // three digits after the unit are no pair
        {"五百二九", nullptr},    // not a spoken range
        {"五二三", nullptr},         {"百二三", nullptr},       {"六百一千二三", nullptr},
        {"五万二三", nullptr},  // 万 is the ten-thousands form's
    };
    for (const auto& [text, dash] : cases) {
        const CharSeq chars(text);
        const auto form = SpecialCardinal::trailingPairAt(chars, 0);
        if (dash == nullptr) {
            // The message reads form only when the check fails, which is exactly when form holds a
            // value.
            EXPECT_FALSE(form.has_value()) << text << " gave " << form->dash;
        } else {
            // Must be an ASSERT because form is dereferenced next; a failure also ends the loop,
            // so later rows are not run.
            ASSERT_TRUE(form.has_value()) << text;
            EXPECT_EQ(form->dash, dash) << text;
        }
    }
}

TEST(SpecialCardinalTest, TablesAreComplete) {
    EXPECT_EQ(SpecialCardinal::tildePairs().size(), 40u);
    EXPECT_EQ(SpecialCardinal::tildeValue(U"三五十"), "30~50");
    EXPECT_EQ(SpecialCardinal::dashValue(U"一二"), "1-2");
    EXPECT_EQ(SpecialCardinal::dashValue(U"五五"), nullopt);
    // Longer keys come first, so that a key such as 三五十 is tried before any of two characters.
    const auto& keys = SpecialCardinal::tildeKeysLongestFirst();
    ASSERT_EQ(keys.size(), 40u);
    EXPECT_EQ(keys.front().size(), 3u);
    EXPECT_EQ(keys.back().size(), 2u);
}

// In 五三五天 the pair 三五 follows another digit, so reading a range from index 1 would cut a digit
// string in two.
TEST(SpecialCardinalTest, RangeMustBeginANumber) {
    const auto expand =
        test::with([](ChineseITNConfig& c) { c.spokenRangeStyle = ChineseITNSpokenRangeStyle::expand; });
    EXPECT_EQ(test::wholeCandidate(SpecialCardinal::tag, "三五十个", expand), nullopt);  // 个 is not a unit
    const CharSeq chars("五三五天");
    Candidates out;
    SpecialCardinal::tag(chars, expand, out);
    // Candidates that start elsewhere are allowed, and an empty result passes too.
    for (const auto& c : out)
        EXPECT_NE(c.startIdx, 1);
}

}  // namespace
}  // namespace kh::itn
