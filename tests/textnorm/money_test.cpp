/*
 * Checks how spoken Chinese amounts of money are written, first at the level of the money taggers
 * and then through the whole normaliser. Each MoneyCase row drives two tests: one compares the
 * output and source of the tagger candidate that covers the entire text, the other compares what
 * ChineseITN::normalize returns under the same configuration. A row can therefore expect no
 * candidate and still expect changed text, because the number may be converted without the money
 * tagger. The remaining tests look at candidate order, empty text and the helper functions, and
 * finally at amounts inside sentences.
 */
#include "itn_test_support.h"
#include "textnorm/chinese_itn.h"
#include "textnorm/money_tagger.h"
#include "textnorm/taggers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kh::ChineseITNConfig;
using kh::itn::Candidate;
using kh::itn::Candidates;
using kh::itn::CharSeq;

enum class MoneyStyle { defaults, expand, zeroToNine, symbol };

// Starts from a fresh default configuration on each call, so no row can affect another. Every
// style other than defaults changes only the fields set in its case.
ChineseITNConfig configFor(MoneyStyle style) {
    ChineseITNConfig c = ChineseITNConfig::defaultConfig();
    switch (style) {
        case MoneyStyle::defaults:
            break;
        case MoneyStyle::expand:
            c.spokenRangeStyle = kh::ChineseITNSpokenRangeStyle::expand;
            break;
        case MoneyStyle::zeroToNine:
            c.enable0To9 = true;
            break;
        // Range expansion is switched on together with the symbols, which is why 一二美元 is expected
        // as $1~$2 here but stays as spoken under the defaults style.
        case MoneyStyle::symbol:
            c.currencyOutputStyle = kh::ChineseITNCurrencyOutputStyle::symbol;
            c.rangeOutputStyle = kh::ChineseITNRangeOutputStyle::symbol;
            c.spokenRangeStyle = kh::ChineseITNSpokenRangeStyle::expand;
            break;
    }
    return c;
}

// The candidate the lattice would take over the whole text: the first one spanning it.
std::optional<Candidate> wholeMoneyCandidate(const std::string& text, const ChineseITNConfig& config) {
    // The tagger has to match the configured output style: one writes the currency in front of the
    // number, the other leaves its name behind it.
    const bool symbol = config.currencyOutputStyle == kh::ChineseITNCurrencyOutputStyle::symbol;
    return kh::test::wholeTextCandidate(symbol ? kh::test::TagFn(kh::itn::Money::tagSymbolPrefix)
                                               : kh::test::TagFn(kh::itn::Money::tagCurrencySuffix),
                                        text, config, [](const Candidate& c, int) {
                                            // These checks apply to the candidates passed in,
                                            // whatever the row expects: a money candidate has the
                                            // fixed weight 1.04 and must cover at least one
                                            // character.
                                            EXPECT_DOUBLE_EQ(c.weight, 1.04);
                                            EXPECT_LT(c.startIdx, c.endIdx);
                                        });
}

// In a row that expects no candidate, both output and source are null. The normalized field must
// always be set, since it is compared as a string.
struct MoneyCase {
    MoneyStyle style;
    const char* input;
    const char* output;  // nullptr: no candidate over the whole text
    // Identifies the rule that produced the candidate. Suffix rules use names such as
    // money_suffix_range, their symbol counterparts money_range.
    const char* source;
    const char* normalized;  // what the whole normaliser writes for the text alone
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// MoneyCase. The style is printed because the same input occurs under several styles.
void PrintTo(const MoneyCase& c, std::ostream* os) {
    *os << c.input << " (style " << static_cast<int>(c.style) << ")";
}

class MoneyTagger : public ::testing::TestWithParam<MoneyCase> {};

TEST_P(MoneyTagger, ProposesTheWrittenAmount) {
    const MoneyCase& c = GetParam();
    kh::test::expectWholeTextCandidate(wholeMoneyCandidate(c.input, configFor(c.style)), c.output, c.source);
}

// Runs for rows without a candidate too: 一百块 is no money candidate, yet the normaliser still
// writes 100块.
TEST_P(MoneyTagger, NormaliserWritesIt) {
    const MoneyCase& c = GetParam();
    EXPECT_EQ(kh::ChineseITN::normalize(c.input, configFor(c.style)), c.normalized);
}

// A candidate may repeat its input: 三万美元 is proposed unchanged under the defaults, whereas 五美元
// gets no candidate at all until enable0To9 is set. A bare 三元 or 五角 is not proposed either, but
// 三元五角 is, as 3元5角.
INSTANTIATE_TEST_SUITE_P(
    Suffix, MoneyTagger,
    ::testing::Values(
        MoneyCase{MoneyStyle::defaults, "一百美元", "100美元", "money_suffix_cardinal", "100美元"},
        MoneyCase{MoneyStyle::defaults, "两百港元", "200港元", "money_suffix_cardinal", "200港元"},
        MoneyCase{MoneyStyle::defaults, "五美元", nullptr, nullptr, "五美元"},
        MoneyCase{MoneyStyle::defaults, "三万美元", "三万美元", "money_suffix_cardinal", "三万美元"},
        MoneyCase{MoneyStyle::defaults, "一百到两百美元", "100到200美元", "money_suffix_range",
                  "100到200美元"},
        MoneyCase{MoneyStyle::defaults, "一点五美元", "1.5美元", "money_suffix_decimal", "1.5美元"},
        MoneyCase{MoneyStyle::defaults, "三元五角", "3元5角", "money_suffix_yjf", "3元5角"},
        MoneyCase{MoneyStyle::defaults, "三元五毛", "3元5毛", "money_suffix_yjf", "3元5毛"},
        MoneyCase{MoneyStyle::defaults, "十二元三角四分", "12元3角4分", "money_suffix_yjf", "12元3角4分"},
        MoneyCase{MoneyStyle::defaults, "三元五角二分", "3元5角2分", "money_suffix_yjf", "3元5角2分"},
        MoneyCase{MoneyStyle::defaults, "一二美元", "一二美元", "money_suffix_tilde", "一二美元"},
        MoneyCase{MoneyStyle::defaults, "二十三四美元", "二十三四美元", "money_suffix_dash", "二十三四美元"},
        MoneyCase{MoneyStyle::defaults, "一百", nullptr, nullptr, "100"},
        MoneyCase{MoneyStyle::defaults, "一百块", nullptr, nullptr, "100块"},
        MoneyCase{MoneyStyle::defaults, "五角", nullptr, nullptr, "五角"},
        MoneyCase{MoneyStyle::defaults, "三元", nullptr, nullptr, "三元"},
        MoneyCase{MoneyStyle::defaults, "一百人民币", "100人民币", "money_suffix_cardinal", "100人民币"},
        MoneyCase{MoneyStyle::defaults, "两千五百万日元", "2500万日元", "money_suffix_cardinal",
                  "2500万日元"},
        MoneyCase{MoneyStyle::expand, "一二美元", "1到2美元", "money_suffix_tilde", "1到2美元"},
        MoneyCase{MoneyStyle::expand, "十一二美元", "11到12美元", "money_suffix_dash", "11到12美元"},
        MoneyCase{MoneyStyle::expand, "二十三四美元", "23到24美元", "money_suffix_dash", "23到24美元"},
        MoneyCase{MoneyStyle::expand, "三百一二十美元", "310到320美元", "money_suffix_dash", "310到320美元"},
        MoneyCase{MoneyStyle::zeroToNine, "五美元", "5美元", "money_suffix_cardinal", "5美元"},
        MoneyCase{MoneyStyle::zeroToNine, "三万美元", "3万美元", "money_suffix_cardinal", "3万美元"},
        MoneyCase{MoneyStyle::zeroToNine, "三到五欧元", "3到5欧元", "money_suffix_range", "3到5欧元"}));

// Here the prefix is repeated at both ends of a range, and 角 and 分 become decimal places, so
// 十二元三角四分 gives ¥12.34. Single digits are converted without enable0To9, as in $5. Some currencies
// are written with a code instead of a sign, as in HKD200.
INSTANTIATE_TEST_SUITE_P(
    Symbol, MoneyTagger,
    ::testing::Values(
        MoneyCase{MoneyStyle::symbol, "一百美元", "$100", "money_cardinal", "$100"},
        MoneyCase{MoneyStyle::symbol, "两百港元", "HKD200", "money_cardinal", "HKD200"},
        MoneyCase{MoneyStyle::symbol, "一百日元", "JPY100", "money_cardinal", "JPY100"},
        MoneyCase{MoneyStyle::symbol, "一百人民币", "¥100", "money_cardinal", "¥100"},
        MoneyCase{MoneyStyle::symbol, "一百元", "¥100", "money_cardinal", "¥100"},
        MoneyCase{MoneyStyle::symbol, "五美元", "$5", "money_cardinal", "$5"},
        MoneyCase{MoneyStyle::symbol, "三万美元", "$3万", "money_cardinal", "$3万"},
        MoneyCase{MoneyStyle::symbol, "一百到两百美元", "$100~$200", "money_range", "$100~$200"},
        MoneyCase{MoneyStyle::symbol, "一百到两百人民币", "¥100~¥200", "money_range", "¥100~¥200"},
        MoneyCase{MoneyStyle::symbol, "一点五美元", "$1.5", "money_decimal", "$1.5"},
        MoneyCase{MoneyStyle::symbol, "三元五角", "¥3.5", "money_yjf", "¥3.5"},
        MoneyCase{MoneyStyle::symbol, "十二元三角四分", "¥12.34", "money_yjf", "¥12.34"},
        MoneyCase{MoneyStyle::symbol, "三元五角二分", "¥3.52", "money_yjf", "¥3.52"},
        MoneyCase{MoneyStyle::symbol, "一二美元", "$1~$2", "money_tilde", "$1~$2"},
        MoneyCase{MoneyStyle::symbol, "十一二美元", "$11~$12", "money_dash", "$11~$12"},
        MoneyCase{MoneyStyle::symbol, "二十三四美元", "$23~$24", "money_dash", "$23~$24"},
        MoneyCase{MoneyStyle::symbol, "一百块", nullptr, nullptr, "100块"},
        MoneyCase{MoneyStyle::symbol, "五角", nullptr, nullptr, "五角"},
        MoneyCase{MoneyStyle::symbol, "五十英镑", "£50", "money_cardinal", "£50"},
        MoneyCase{MoneyStyle::symbol, "一百新台币", "TWD100", "money_cardinal", "TWD100"},
        MoneyCase{MoneyStyle::symbol, "一百尼加拉瓜科尔多瓦", "C$100", "money_cardinal", "C$100"}));

// The tagger offers both readings, shorter first, and leaves the choice to a later step. Indices
// count characters and the end is exclusive: 三元 ends at 2, 三元五角 at 4.
TEST(MoneyTaggerShapes, ThreeYuanAlsoGetsTheShorterAmountInSymbolStyle) {
    const auto config = configFor(MoneyStyle::symbol);
    const CharSeq chars("三元五角");
    Candidates out;
    kh::itn::Money::tagSymbolPrefix(chars, config, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].output, "¥3");
    EXPECT_EQ(out[0].endIdx, 2);
    EXPECT_EQ(out[1].output, "¥3.5");
    EXPECT_EQ(out[1].endIdx, 4);
}

// Both taggers write to the same vector, which must still be empty after the second call.
TEST(MoneyTaggerShapes, EmptyTextGivesNothing) {
    const CharSeq chars("");
    Candidates out;
    kh::itn::Money::tagSymbolPrefix(chars, configFor(MoneyStyle::symbol), out);
    kh::itn::Money::tagCurrencySuffix(chars, configFor(MoneyStyle::defaults), out);
    EXPECT_TRUE(out.empty());
}

TEST(MoneyHelpers, CurrencyPrefixes) {
    using kh::itn::Money::currencyPrefixFor;
    EXPECT_EQ(currencyPrefixFor(U"人民币"), "¥");
    EXPECT_EQ(currencyPrefixFor(U"美元"), "$");
    EXPECT_EQ(currencyPrefixFor(U"韩元"), "₩");
    EXPECT_EQ(currencyPrefixFor(U"印尼盾"), "Rp");
    // Names in both tables are written with their symbol, never their code.
    EXPECT_EQ(currencyPrefixFor(U"英镑"), "£");
    EXPECT_EQ(currencyPrefixFor(U"印度卢比"), "₹");
    EXPECT_EQ(currencyPrefixFor(U"马来西亚令吉"), "RM");
    EXPECT_EQ(currencyPrefixFor(U"墨西哥比索"), "MXN");
    EXPECT_EQ(currencyPrefixFor(U"澳元"), "A$");
    EXPECT_EQ(currencyPrefixFor(U"比特币"), "");
    const auto& names = kh::itn::Money::normalizedCurrenciesSorted();
    // This count must be updated whenever a currency name is added or removed. The two checks
    // below pin the ends of a longest-first order, from eight characters down to one.
    EXPECT_EQ(names.size(), 45u);
    EXPECT_EQ(names.front(), U"尼加拉瓜科尔多瓦");
    EXPECT_EQ(names.back(), U"元");
}

// The flag of singleDigitMagnitudeOutput chooses between a digit and a character for the number;
// traditional 億 and 萬 become simplified either way. 十万 is refused because its number part is more
// than a single digit.
TEST(MoneyHelpers, NumberConversions) {
    using namespace kh::itn::Money;
    const auto config = configFor(MoneyStyle::defaults);
    EXPECT_EQ(singleDigitMagnitudeOutput(U"三万", true), "3万");
    EXPECT_EQ(singleDigitMagnitudeOutput(U"五億", false), "五亿");
    EXPECT_EQ(singleDigitMagnitudeOutput(U"五億", true), "5亿");
    EXPECT_EQ(singleDigitMagnitudeOutput(U"三萬", false), "三万");
    EXPECT_EQ(singleDigitMagnitudeOutput(U"十万", true), std::nullopt);
    EXPECT_EQ(parseCurrencyUnitNumber(U"五", config, false), std::nullopt);
    EXPECT_EQ(parseCurrencyUnitNumber(U"五", config, true), "5");
    EXPECT_EQ(parseCurrencyUnitNumber(U"", config, true), std::nullopt);
    // Unlike parseCurrencyUnitNumber, which refuses a lone 五 when the flag is false, a range
    // endpoint is returned as spoken, so the range can still be written.
    EXPECT_EQ(parseCurrencyRangeEndpoint(U"五", config, false), "五");
    EXPECT_EQ(parseCurrencyRangeEndpoint(U"五", config, true), "5");
    EXPECT_EQ(parseCurrencyRangeEndpoint(U"三万", config, false), "三万");
    EXPECT_EQ(formatCurrencyRange("1~2", "$", configFor(MoneyStyle::symbol)), "$1~$2");
    // Only a range of exactly two parts gets the prefix at both ends; with three parts it is put
    // once in front of the whole text.
    EXPECT_EQ(formatCurrencyRange("1~2~3", "$", configFor(MoneyStyle::symbol)), "$1~2~3");
}

struct MoneySentenceCase {
    const char* input;
    const char* expected;
};

class MoneySentences : public ::testing::TestWithParam<MoneySentenceCase> {};

TEST_P(MoneySentences, DefaultNormaliser) {
    EXPECT_EQ(kh::ChineseITN::normalize(GetParam().input, ChineseITNConfig::defaultConfig()),
              GetParam().expected);
}

// The amounts have text before them, after them or both, so they must be found inside the
// sentence. The last row stays unchanged because lone digits are not converted by default.
INSTANTIATE_TEST_SUITE_P(Cases, MoneySentences,
                         ::testing::Values(MoneySentenceCase{"这件衣服一百美元。", "这件衣服100美元。"},
                                           MoneySentenceCase{"我只有三元五角了", "我只有3元5角了"},
                                           MoneySentenceCase{"大概一百到两百美元吧", "大概100到200美元吧"},
                                           MoneySentenceCase{"汇率是一点五美元", "汇率是1.5美元"},
                                           MoneySentenceCase{"给我五美元", "给我五美元"}));

}  // namespace
