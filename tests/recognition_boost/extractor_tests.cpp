/*
 * Checks how a recognised text and its corrected form are turned into differences worth learning:
 * tokens, sounds, phrases, and pairs of wrong and right wording. Tables feed the parameterised
 * tests, so a new case is usually one more row. The extraction table runs the whole path from two
 * strings to the result lists, while the later tests call single filters and rules of that path
 * directly. The functions under test are called without an object or fixture, so no test depends
 * on another having run first.
 */
#include <gtest/gtest.h>

#include "recognition_boost/pinyin.h"
#include "recognition_boost/recognition_boost_extractor.h"

using namespace kh;
using Strings = std::vector<std::string>;

namespace {

struct TokenCase {
    const char* text;
    Strings tokens;
};

class TokenizeTest : public ::testing::TestWithParam<TokenCase> {};

// Joining the tokens must give back the input byte for byte, so the tokenizer may not drop or
// normalise anything. The double space between two Latin words, for instance, stays one token of
// two spaces.
TEST_P(TokenizeTest, SplitsIntoTokensThatJoinBack) {
    const auto& c = GetParam();
    const auto tokens = RecognitionBoostExtractor::tokenize(c.text);
    EXPECT_EQ(tokens, c.tokens);
    std::string joined;
    for (const auto& t : tokens)
        joined += t;
    EXPECT_EQ(joined, c.text);
}

// A number takes in one dot: "3.1.4" gives "3.1", and then "." and "4" on their own. A run that
// begins with letters keeps its dot, as in "api2.1". The Chinese characters here stand alone,
// apart from the numerals that group in "三百", and CR LF is not split.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenizeTest,
    ::testing::Values(TokenCase{"api2.1", {"api2.1"}}, TokenCase{"3.14", {"3.14"}},
                      TokenCase{"3.1.4", {"3.1", ".", "4"}}, TokenCase{"a+b x/y-z", {"a+b", " ", "x/y-z"}},
                      TokenCase{"3.a", {"3.", "a"}},
                      TokenCase{"打开Claude  Code", {"打", "开", "Claude", "  ", "Code"}},
                      TokenCase{"三百个", {"三百", "个"}}, TokenCase{"é\r\nx", {"é", "\r\n", "x"}}));

// The syllables carry no tone, so words written with different characters compare equal when they
// sound alike. The last pair shares "qi" but goes on with "shi" against "zhi", so it must differ.
TEST(Pinyin, SameSoundDifferentToneComparesEqual) {
    EXPECT_EQ(pinyinSyllables("近视"), (Strings{"jin", "shi"}));
    EXPECT_EQ(pinyinSyllables("进士"), pinyinSyllables("近视"));
    EXPECT_NE(pinyinSyllables("骑士"), pinyinSyllables("旗帜"));
}

// A replacement holds the wrong text, the right text and its candidate phrases. An empty candidate
// list means that the change is reported but teaches no hotword.
struct ExtractCase {
    const char* name;
    const char* asr;
    const char* revised;
    Strings hotwords;
    std::vector<RecognitionBoostReading> readings;
    std::vector<RecognitionBoostReplacement> replacements;
    Strings deletions;
    std::vector<RecognitionBoostAddition> additions;
};

class ExtractTest : public ::testing::TestWithParam<ExtractCase> {};

// Empty lists are compared as well, so a row also fails when the extractor reports something
// extra.
TEST_P(ExtractTest, ProducesTheExpectedExtraction) {
    const auto& c = GetParam();
    const auto e = RecognitionBoostExtractor::extract(c.asr, c.revised);
    EXPECT_EQ(e.hotwords, c.hotwords);
    EXPECT_EQ(e.readings, c.readings);
    EXPECT_EQ(e.replacements, c.replacements);
    EXPECT_EQ(e.deletions, c.deletions);
    EXPECT_EQ(e.additions, c.additions);
}

// Candidates are not yet hotwords: the first row has three candidates, but the two single words
// lie inside the whole phrase, so only the phrase is left. Punctuation that is merely added or
// removed is dropped, yet a comma between two changes joins them into one replacement without
// candidates. In the last row twelve wrong characters stand against two letters, too many for a
// tight pair.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ExtractTest,
    ::testing::Values(
        ExtractCase{"LatinPhrase",
                    "打开克劳德扣的",
                    "打开Claude Code",
                    {"Claude Code"},
                    {{"克劳德扣的", "Claude Code"}},
                    {{"克劳德扣的", "Claude Code", {"Claude", "Code", "Claude Code"}}},
                    {},
                    {}},
        ExtractCase{"SameSoundChinese",
                    "他考中了近视",
                    "他考中了进士",
                    {"进士"},
                    {{"近视", "进士"}},
                    {{"近视", "进士", {"进士"}}},
                    {},
                    {}},
        ExtractCase{"JoinedAcrossCommaNotTight",
                    "克劳德，扣的",
                    "Claude，Code",
                    {},
                    {},
                    {{"克劳德，扣的", "Claude，Code", {}}},
                    {},
                    {}},
        ExtractCase{"Identical", "打开这个项目", "打开这个项目", {}, {}, {}, {}, {}},
        ExtractCase{"TrailingHashTrimmed",
                    "open itemm",
                    "open item#",
                    {"item"},
                    {{"itemm", "item"}},
                    {{"itemm", "item", {"item"}}},
                    {},
                    {}},
        ExtractCase{"SingleLetterPhrase",
                    "we are 诶替姆",
                    "we are A Team",
                    {"A Team"},
                    {{"诶替姆", "A Team"}},
                    {{"诶替姆", "A Team", {"Team", "A Team"}}},
                    {},
                    {}},
        ExtractCase{"MixedFallsBackToItself",
                    "看弟三把",
                    "看第3版",
                    {"第3版"},
                    {{"弟三把", "第3版"}},
                    {{"弟三把", "第3版", {"第3版"}}},
                    {},
                    {}},
        ExtractCase{"LetterWithHashIsNoCandidate", "open c", "open C#", {}, {}, {{"c", "C", {}}}, {}, {}},
        ExtractCase{"OneChineseCharacterNoCandidate", "红骑", "红旗", {}, {}, {{"骑", "旗", {}}}, {}, {}},
        ExtractCase{"DifferentSyllables", "打开香蕉", "打开苹果", {}, {}, {{"香蕉", "苹果", {}}}, {}, {}},
        ExtractCase{
            "InsertionOfChineseWords", "打开项目", "打开新的项目", {}, {}, {}, {}, {{"新的", {"新的"}}}},
        ExtractCase{"InsertionOfPunctuationDropped", "打开项目", "打开，项目", {}, {}, {}, {}, {}},
        ExtractCase{"DeletionOfPunctuationDropped", "打开，项目", "打开项目", {}, {}, {}, {}, {}},
        ExtractCase{"DeletionKept", "打开那个项目", "打开项目", {}, {}, {}, {"那个"}, {}},
        ExtractCase{"LongWrongNotTight",
                    "这是一个非常非常长的识别结果",
                    "这是Go",
                    {},
                    {},
                    {{"一个非常非常长的识别结果", "Go", {}}},
                    {},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Exact repeats go, and so do phrases contained in a longer one. The comparison respects case, so
// two spellings that differ only in case both stay.
TEST(Extractor, PhraseFilterKeepsCaseVariantsAndDropsContainedWords) {
    EXPECT_EQ(RecognitionBoostExtractor::dedupePhrases({"Claude", "claude"}), (Strings{"Claude", "claude"}));
    EXPECT_EQ(RecognitionBoostExtractor::dedupePhrases({"Claude", "Claude Code", "Claude"}),
              (Strings{"Claude Code"}));
}

// One pass would not be enough: "进士了吧" loses "吧" first and then "了". A text made of nothing but
// fillers ends up empty, which callers must expect.
TEST(Extractor, FillerSuffixesAreStrippedRepeatedly) {
    EXPECT_EQ(RecognitionBoostExtractor::stripChineseFillerSuffix("进士了吧"), "进士");
    EXPECT_EQ(RecognitionBoostExtractor::stripChineseFillerSuffix("看一下吧"), "看");
    EXPECT_EQ(RecognitionBoostExtractor::stripChineseFillerSuffix("的了吧"), "");
}

TEST(Extractor, TightPairRules) {
    EXPECT_TRUE(RecognitionBoostExtractor::isTightReplacementPair("克劳德扣的", "Claude Code"));
    // The wrong side has only six characters, within the limit of 8, so it is the comma that makes
    // this pair fail.
    EXPECT_FALSE(RecognitionBoostExtractor::isTightReplacementPair("克劳德，扣的", "Claude"));
    EXPECT_TRUE(
        RecognitionBoostExtractor::isTightReplacementPair("一二三四五六七八", "a"));  // 8 <= max(8, 2)
    EXPECT_FALSE(RecognitionBoostExtractor::isTightReplacementPair("一二三四五六七八九", "a"));  // 9 > 8
    EXPECT_TRUE(RecognitionBoostExtractor::isTightReplacementPair("a\r\nb", "ab"));  // CR LF is one character
    EXPECT_FALSE(RecognitionBoostExtractor::isTightReplacementPair("", "x"));
}

// The token must not merge with its own copies when it is tokenized, or n copies would not count
// as n tokens. A single ordinary Chinese character meets this.
std::string repeatTokens(const char* token, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += token;
    return s;
}

// The table has one row and one column more than there are tokens, so 499 tokens a side just reach
// the limit and 500 exceed it. Both pairs of texts end in a real difference; without it the
// extraction would be empty anyway and the bound would go untested.
TEST(Extractor, TokenTableBound) {
    // 499 x 499 tokens: (500 x 500) = 250,000 cells are diffed.
    std::string a = repeatTokens("好", 497) + "近视";
    std::string b = repeatTokens("好", 497) + "进士";
    EXPECT_FALSE(RecognitionBoostExtractor::extract(a, b).empty());
    // 500 x 500 tokens: 251,001 cells give the empty extraction.
    a = repeatTokens("好", 498) + "近视";
    b = repeatTokens("好", 498) + "进士";
    EXPECT_TRUE(RecognitionBoostExtractor::extract(a, b).empty());
}

}  // namespace
