// Numbers said one after the other, units out of order, a pair of digits after a unit and very
// long digit strings, in whole sentences through the normaliser, for all three presets.

#include "textnorm/chinese_itn.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kh {
namespace {

struct SentenceCase {
    const char* spoken;
    const char* byDefault;         // ChineseITNConfig::defaultConfig()
    const char* byLibraryDefault;  // weTextLibraryDefault()
    const char* byOfficialTest;    // weTextOfficialTest()
};

// Before these rules: 78500, 1600, 5203 (or 520三), 500¥2~¥3, 3500六, 152030000, 1356.
const SentenceCase kSentences[] = {
    // Two numbers in a row stay two numbers.
    {"门牌号是七十八五百是楼层", "门牌号是78 500是楼层", "门牌号是78 500是楼层", "门牌号是78 500是楼层"},
    {"三百五百地往上加", "300 500地往上加", "300 500地往上加", "300 500地往上加"},
    {"读数是七十八负五百", "读数是78 -500", "读数是78 -500", "读数是78 -500"},
    // A larger unit after a smaller one starts a new number.
    {"他报的数是六百一千，不是一千六", "他报的数是600 1000，不是1600", "他报的数是600 1000，不是1600",
     "他报的数是600 1000，不是1600"},
    {"二十三百这种说法不是一个数", "20 300这种说法不是一个数", "20 300这种说法不是一个数",
     "20 300这种说法不是一个数"},
    // A pair of digits after a unit is a range of the next lower place: kept as spoken where
    // ranges are kept, written with the preset's connector where they are expanded.
    {"这次报名的大概有五百二三人", "这次报名的大概有五百二三人", "这次报名的大概有520~530人",
     "这次报名的大概有520~530人"},
    {"会场能坐三千五六个人", "会场能坐三千五六个人", "会场能坐3500~3600个人", "会场能坐3500~3600个人"},
    {"全年预算一千五百二三万", "全年预算一千五百二三万", "全年预算1520~1530万", "全年预算1520~1530万"},
    {"他今年一百三十五六岁了", "他今年一百三十五六岁了", "他今年135~136岁了", "他今年135~136岁了"},
    {"路程大约五百二三公里", "路程大约五百二三公里", "路程大约520~530 km", "路程大约520~530 km"},
    // The same shape before a currency.
    {"这台电脑卖五百二三元", "这台电脑卖五百二三元", "这台电脑卖¥520~¥530", "这台电脑卖¥520~¥530"},
    {"这台电脑卖五百二三美元", "这台电脑卖五百二三美元", "这台电脑卖$520~$530", "这台电脑卖$520~$530"},
    // A spoken digit string longer than any single number is grouped whole.
    {"请拨打幺三八一二三四五六七八九零一二三四五六七八九零一二三四五六七八九零一二三四",
     "请拨打1381 23456789012 34567890123 45678901234", "请拨打1381 23456789012 34567890123 45678901234",
     "请拨打1381 23456789012 34567890123 45678901234"},
    // Digits that are no spoken range stay apart from the number before them.
    {"五百二九", "520九", "520九", "520 9"},
    // Bare digits said in a row are one digit string, not two numbers.
    {"编号八零", "编号八零", "编号八零", "编号80"},
    // Unchanged: one number, a known range, a number before a word.
    {"三百五十个人参加了会议", "350个人参加了会议", "350个人参加了会议", "350个人参加了会议"},
    {"一千两百块", "1200块", "1200块", "1200块"},
    {"三十五六岁", "三十五六岁", "35~36岁", "35~36岁"},
};

TEST(NumberSequenceTest, SentencesInEveryPreset) {
    for (const auto& c : kSentences) {
        EXPECT_EQ(ChineseITN::normalize(c.spoken, ChineseITNConfig::defaultConfig()), c.byDefault)
            << c.spoken;
        EXPECT_EQ(ChineseITN::normalize(c.spoken, ChineseITNConfig::weTextLibraryDefault()),
                  c.byLibraryDefault)
            << c.spoken;
        EXPECT_EQ(ChineseITN::normalize(c.spoken, ChineseITNConfig::weTextOfficialTest()), c.byOfficialTest)
            << c.spoken;
    }
}

TEST(NumberSequenceTest, RangeUsesTheChineseConnectorWhenAskedFor) {
    ChineseITNConfig config = ChineseITNConfig::weTextOfficialTest();
    config.rangeOutputStyle = ChineseITNRangeOutputStyle::chineseConnector;
    EXPECT_EQ(ChineseITN::normalize("大概五百二三人", config), "大概520到530人");
    config.setEnableMoneyNormalization(false);
    EXPECT_EQ(ChineseITN::normalize("卖五百二三元", config), "卖520到530元");
}

// Groups of a digit string: every group has a length the digit-string rule accepts (a string too
// long for one call's piece is cut into pieces whose last group may be any readable length), and
// together they are the spoken digits in order.
void expectGroupedDigits(const std::string& out, const std::string& digits) {
    std::string joined;
    std::size_t from = 0;
    while (from <= out.size()) {
        std::size_t blank = out.find(' ', from);
        if (blank == std::string::npos) blank = out.size();
        const std::size_t len = blank - from;
        EXPECT_TRUE((len >= 3 && len <= 11) || len == 18) << "group of " << len;
        joined += out.substr(from, len);
        from = blank + 1;
    }
    EXPECT_EQ(joined, digits);
}

TEST(NumberSequenceTest, LongDigitStringsAreGroupedWhole) {
    static const char* const kSpoken[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    for (std::size_t n : {33u, 40u, 97u, 1000u, 3900u, 20000u}) {
        std::string spoken, digits;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t d = (i * 7 + 3) % 10;
            spoken += kSpoken[d];
            digits.push_back(static_cast<char>('0' + d));
        }
        SCOPED_TRACE(n);
        expectGroupedDigits(ChineseITN::normalize(spoken, ChineseITNConfig::defaultConfig()), digits);
        expectGroupedDigits(ChineseITN::normalize(spoken, ChineseITNConfig::weTextOfficialTest()), digits);
    }
}

}  // namespace
}  // namespace kh
