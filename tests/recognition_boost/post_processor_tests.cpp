/*
 * Checks how misheard readings in a text are replaced by their hotwords. A table drives the full
 * apply pass and compares both the new text and the words reported as used; further tests call the
 * overlap choice, the space clean-up and the conflict filter on their own, and two look at what is
 * logged. Records come from one helper that makes them active. One log test changes a process-wide
 * environment variable and unsets it before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "recognition_boost/recognition_boost_post_processor.h"
#include "support/log_capture.h"

using namespace kh;
using Strings = std::vector<std::string>;

namespace {

// The state matters: apply passes over candidates, as the CandidatesIgnored row shows, so a record
// left in another state could make a row pass or fail for the wrong reason.
StoredRecognitionHotword active(std::string word, Strings readings) {
    StoredRecognitionHotword h;
    h.word = std::move(word);
    h.readings = std::move(readings);
    h.count = 2;
    h.state = RecognitionBoostHotwordState::active;
    return h;
}

struct RewriteCase {
    const char* name;
    std::vector<StoredRecognitionHotword> records;
    const char* input;
    const char* result;
    Strings used;
};

class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, RewritesAndReportsUse) {
    const auto& c = GetParam();
    Strings used;
    // Counting the calls as well as keeping the words shows that use is reported once for the
    // whole text, with all words together, and that the callback stays silent when nothing was
    // replaced.
    int calls = 0;
    const auto out = RecognitionBoostPostProcessor::apply(c.input, c.records, [&](const Strings& w) {
        used = w;
        ++calls;
    });
    EXPECT_EQ(out, c.result);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(calls, c.used.empty() ? 0 : 1);
}

// Rows worth tracing: abcdXefgh has 9 characters against a reading of 8 and still matches, so
// fuzzy windows may be longer than the reading, while a two-character Chinese reading must match
// exactly. In SentenceAlreadyHasWord the first 克劳德 stays because its sentence already holds
// "claude"; the full stop starts a new sentence, where the next one is replaced. Spaces are put
// between a technical word and its Chinese neighbours, and not at the start of the text.
INSTANTIATE_TEST_SUITE_P(
    Table, RewriteTest,
    ::testing::Values(
        RewriteCase{"ExactBetweenChinese",
                    {active("Claude", {"克劳德"})},
                    "让克劳德写测试",
                    "让 Claude 写测试",
                    {"Claude"}},
        RewriteCase{"SpaceBeforeFullStopRemoved",
                    {active("Claude", {"克劳德"})},
                    "用克劳德。",
                    "用 Claude。",
                    {"Claude"}},
        RewriteCase{"FuzzyWindow",
                    {active("Claude Code", {"cloud code"})},
                    "open claud code now",
                    "open Claude Code now",
                    {"Claude Code"}},
        RewriteCase{"NothingFoundKeepsSpaces", {active("Claude", {"克劳德"})}, "  你好  ", "  你好  ", {}},
        RewriteCase{"StartOfTextNoLeadingSpace",
                    {active("Claude", {"克劳德"})},
                    "克劳德你好",
                    "Claude 你好",
                    {"Claude"}},
        RewriteCase{"TechnicalNeighbourBlocks",
                    {active("Claude", {"code"})},
                    "xcode and 2code",
                    "xcode and 2code",
                    {}},
        RewriteCase{"PunctuationNeighbourAllows",
                    {active("Claude", {"克劳德"})},
                    "（克劳德）",
                    "（Claude ）",
                    {"Claude"}},
        RewriteCase{"SentenceAlreadyHasWord",
                    {active("Claude", {"克劳德"})},
                    "claude和克劳德。克劳德来了",
                    "claude和克劳德。 Claude 来了",
                    {"Claude"}},
        RewriteCase{"NoMatchAcrossTerminator",
                    {active("Claude Code", {"克劳德扣的"})},
                    "克劳德。扣的",
                    "克劳德。扣的",
                    {}},
        RewriteCase{"TwoCharChineseNoFuzzy", {active("进士", {"近视"})}, "近似", "近似", {}},
        RewriteCase{"EightCharReadingMatchesNineCharWindow",
                    {active("Kestrel", {"abcdefgh"})},
                    "一 abcdXefgh 二",
                    "一 Kestrel 二",
                    {"Kestrel"}},
        RewriteCase{"AmbiguousSpanLeftAlone",
                    {active("Claude", {"克劳德"}), active("Cloud", {"克劳德"})},
                    "让克劳德写",
                    "让克劳德写",
                    {}},
        RewriteCase{"ReverseConflictKeepsChineseToTechnical",
                    {active("Claude", {"克劳德"}), active("克劳德", {"Claude"})},
                    "克劳德。Claude",
                    "Claude。Claude",
                    {"Claude"}},
        RewriteCase{"EachWordReportedOnce",
                    {active("Claude", {"克劳德", "科劳德"})},
                    "克劳德，科劳德",
                    "Claude， Claude",
                    {"Claude"}},
        RewriteCase{"CandidatesIgnored",
                    {StoredRecognitionHotword{
                        "Claude", {"克劳德"}, 1, {}, {}, {}, RecognitionBoostHotwordState::candidate}},
                    "克劳德",
                    "克劳德",
                    {}},
        RewriteCase{"LetterWithCombiningMarkIsNotTechnical",
                    {active("Cafe\u0301", {"咖啡"}), active("e\u0301", {"一个"})},
                    "点咖啡和一个",
                    "点 Cafe\u0301 和e\u0301",
                    {"Cafe\u0301", "e\u0301"}},
        RewriteCase{"CaseInsensitiveExact",
                    {active("GitHub", {"git hub"})},
                    "push to GIT HUB now",
                    "push to GitHub now",
                    {"GitHub"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RewriteChoose, HigherScoreWinsOverlapAndEarlierWinsTies) {
    using M = RecognitionBoostPostProcessor::Match;
    // B covers 2 to 6 with the top score and pushes out A (0 to 4) and C (5 to 8), which both
    // overlap it. E ends at 10 where D begins; a shared border is no overlap, so both stay. The
    // result comes back in text order, E before D, although D was passed in first.
    const auto chosen = RecognitionBoostPostProcessor::choose(
        {M{0, 4, "A", "A", 0.9, 0}, M{2, 6, "B", "B", 1.0, 1}, M{5, 8, "C", "C", 0.9, 2},
         M{10, 12, "D", "D", 0.9, 3}, M{8, 10, "E", "E", 0.9, 4}});
    Strings words;
    for (const auto& m : chosen)
        words.push_back(m.hotword);
    EXPECT_EQ(words, (Strings{"B", "E", "D"}));
}

// A lead of 0.10 on the same span lets the better match through. A lead of 0.05 is too small to
// tell the two apart, so both are dropped and the text would stay as it was, instead of the higher
// score winning.
TEST(RewriteChoose, SameSpanNeedsALeadOfEightHundredths) {
    using M = RecognitionBoostPostProcessor::Match;
    EXPECT_EQ(
        RecognitionBoostPostProcessor::choose({M{0, 3, "A", "A", 1.0, 1}, M{0, 3, "B", "B", 0.9, 0}}).size(),
        1u);
    EXPECT_TRUE(RecognitionBoostPostProcessor::choose({M{0, 3, "A", "A", 1.0, 0}, M{0, 3, "B", "B", 0.95, 1}})
                    .empty());
}

TEST(RewriteSpaces, NormalizeSpacesTable) {
    EXPECT_EQ(RecognitionBoostPostProcessor::normalizeSpaces("a   b"), "a b");
    EXPECT_EQ(RecognitionBoostPostProcessor::normalizeSpaces("a ，b . c ;"), "a，b. c;");
    EXPECT_EQ(RecognitionBoostPostProcessor::normalizeSpaces("( x （ y"), "(x （y");
    // Line breaks are not treated as blanks here: the space and tab in front and the space at the
    // end go, but the newline between them survives.
    EXPECT_EQ(RecognitionBoostPostProcessor::normalizeSpaces(" \tx\n "), "x\n");
}

// Of the three settings tried, only "1" puts the dictated text into the log; unset and "yes" both
// give the line with counts alone. The variable is unset first so that a value inherited from the
// shell cannot change the first check.
TEST(RewriteLog, WritesCountsOrTextsDependingOnTheDebugVariable) {
    kh::test::LogCapture log;
    unsetenv("KLH_RECOGNITION_BOOST_DEBUG");
    RecognitionBoostPostProcessor::apply("让克劳德写测试", {active("Claude", {"克劳德"})});
    EXPECT_TRUE(log.contains("[RecognitionBoost] postprocess replacements=1 activeHotwords=1"));
    setenv("KLH_RECOGNITION_BOOST_DEBUG", "1", 1);
    RecognitionBoostPostProcessor::apply("用克劳德", {active("Claude", {"克劳德"})});
    setenv("KLH_RECOGNITION_BOOST_DEBUG", "yes", 1);
    RecognitionBoostPostProcessor::apply("无", {active("Claude", {"克劳德"})});
    unsetenv("KLH_RECOGNITION_BOOST_DEBUG");
    EXPECT_TRUE(log.contains(
        "[RecognitionBoost] postprocess before=\"用克劳德\" after=\"用 Claude\" replacements=1"));
    EXPECT_TRUE(log.contains("[RecognitionBoost] postprocess replacements=0 activeHotwords=1"));
}

// A record without readings has nothing to look for, so it counts as unusable and not even the
// counts line is written. That differs from a usable record that finds no match, which does log
// replacements=0.
TEST(RewriteLog, EmptyTextOrNoUsableRecordWritesNothing) {
    kh::test::LogCapture log;
    EXPECT_EQ(RecognitionBoostPostProcessor::apply("", {active("Claude", {"克劳德"})}), "");
    EXPECT_EQ(RecognitionBoostPostProcessor::apply("克劳德", {active("Claude", {})}), "克劳德");
    EXPECT_TRUE(log.lines().empty());
}

// Claude and 克劳德 are each other's reading, and the direction from Chinese to the technical word is
// kept. For foo and bar neither direction is preferred, so both records go. Self loses the reading
// that equals its own word apart from case and lives on with the other one. Five records go in and
// two come out.
TEST(RewriteConflicts, ReverseConflictLeavesOneRecord) {
    kh::test::LogCapture log;
    const auto out = RecognitionBoostPostProcessor::filterReverseConflicts(
        {active("Claude", {"克劳德"}), active("克劳德", {"Claude"}), active("foo", {"bar"}),
         active("bar", {"foo"}), active("Self", {"self", "塞尔夫"})});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].word, "Claude");
    EXPECT_EQ(out[1].word, "Self");
    EXPECT_EQ(out[1].readings, (Strings{"塞尔夫"}));
}

}  // namespace
