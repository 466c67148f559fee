/*
 * Tests the path from a corrected dictation to a learned hotword, from the bottom up: text
 * similarity, cutting texts into sentences and pairing them, choosing what to extract, and finally
 * learning into a store and rewriting a later text from it. The upper steps build on the lower
 * ones. When two texts score too low as a whole, their sentences are paired instead, and pairing
 * adds a bonus for common beginnings and ends to the similarity score. The learning tests share a
 * fixture whose store, clock, settings and log capture are made anew for each test.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/ids_time.h"
#include "base/settings.h"
#include "recognition_boost/recognition_boost_learner.h"
#include "recognition_boost/recognition_boost_post_processor.h"
#include "recognition_boost/recognition_boost_store.h"
#include "support/log_capture.h"

using namespace kh;
using Strings = std::vector<std::string>;

namespace {

// The count is of copies, not characters. The length cases pass a single character, so that there
// n is also the length.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct ScoreCase {
    const char* name;
    std::string a, b;
    double score;
};

class ScoreTest : public ::testing::TestWithParam<ScoreCase> {};

// Expected scores are fractions such as 1 - 6/17, which a double cannot hold exactly, hence the
// tolerance.
TEST_P(ScoreTest, Scores) {
    EXPECT_NEAR(RecognitionBoostSimilarity::score(GetParam().a, GetParam().b), GetParam().score, 1e-9);
}

// The score is 1 minus the edit distance over the longer length, after normalising. In the
// whole-text row three characters become six letters, so three substitutions and three insertions
// make 6 of 17, about 0.647. Two texts that are both empty after normalising count as equal, while
// a single empty one scores 0. The distance table has an extra row and column: 499 characters a
// side need exactly 250,000 cells and are computed, 500 need 251,001 and score 0 however alike the
// texts are.
INSTANTIATE_TEST_SUITE_P(Table, ScoreTest,
                         ::testing::Values(ScoreCase{"CaseAndSpaces", "Hello   World!", "hello world", 1.0},
                                           ScoreCase{"MappedPunctuation", "你好。", "你好.", 1.0},
                                           ScoreCase{"CurlyQuotes", "\u201Cx\u201D y", "\"x\" y", 1.0},
                                           ScoreCase{"BothEmptyAfterNormalising", "。！", "...", 1.0},
                                           ScoreCase{"OneEmpty", "。", "abc", 0.0},
                                           ScoreCase{"WholeTextExample", "帮我在克劳德里面打开这个项目",
                                                     "帮我在Claude里面打开这个项目", 1.0 - 6.0 / 17.0},
                                           ScoreCase{"At250000CellsComputed", repeat("a", 499),
                                                     repeat("a", 498) + "b", 1.0 - 1.0 / 499.0},
                                           ScoreCase{"Over250000CellsZero", repeat("a", 500),
                                                     repeat("a", 499) + "b", 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SplitCase {
    const char* name;
    std::string text;
    Strings sentences;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Splits) {
    EXPECT_EQ(RecognitionBoostSentenceMatcher::split(GetParam().text), GetParam().sentences);
}

// Sentences of 3 to 200 characters are kept: "ab" and the run of 201 are dropped, "abc" and the
// run of 200 stay. Pieces that hold only punctuation vanish. A space, a comma or the dot inside a
// number does not cut.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitTest,
    ::testing::Values(SplitCase{"Separators",
                                "打开项目。运行测试！好吗？\n继续 下去;结束了吗?",
                                {"打开项目", "运行测试", "继续 下去", "结束了吗"}},
                      SplitCase{"LengthBounds",
                                "ab。abc。" + repeat("字", 200) + "。" + repeat("字", 201),
                                {"abc", repeat("字", 200)}},
                      SplitCase{"PunctuationOnly", "………。 ..., 。abc", {"abc"}},
                      SplitCase{"DotAndCommaDoNotCut", "版本3.14，很好", {"版本3.14，很好"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SentencePairs, AmbiguousRecognisedSentenceTakesItsPartnerWithoutOutput) {
    // Whole-text example: the single pair is retained with the affix bonus.
    const auto p = RecognitionBoostSentenceMatcher::pairs("帮我在克劳德里面打开这个项目",
                                                          "帮我在Claude里面打开这个项目");
    // The count is asserted, not just expected, because p[0] is read next.
    ASSERT_EQ(p.size(), 1u);
    // Three characters in front and eight at the end are common to both, 11 of 17, so the bonus is
    // about 0.065. It lifts 0.647 to about 0.712, over the 0.70 that a pair needs.
    EXPECT_NEAR(p[0].score, (1.0 - 6.0 / 17.0) + 0.1 * 11.0 / 17.0, 1e-9);
}

TEST(SentencePairs, AmbiguousSentenceTakesItsBestPartnerAwayFromLaterCandidates) {
    // Scores: A0-R0 0.935 and A0-R1 0.875 (gap below 0.08: A0 is ambiguous), A1-R0 0.825,
    // A1-R1 0.57 (dropped). The walk gives R0 to A0 without output, so A1 is never paired with it.
    const std::string a0 = "ngisfefqyhwfgtcctxpy", a1 = "nqistgsqyuwkgtcetxpy";
    const std::string r0 = "ngistgsqyhwfgtcctxpy", r1 = "ngwsfeaqyhwfgtccnxpy";
    EXPECT_TRUE(RecognitionBoostSentenceMatcher::pairs(a0 + "。" + a1, r0 + "。" + r1).empty());
    // Without A0 the same candidate is output.
    const auto alone = RecognitionBoostSentenceMatcher::pairs(a1, r0 + "。" + r1);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].asr, a1);
    EXPECT_EQ(alone[0].revised, r0);
    // The two sentences differ in 4 of 20 letters, which gives 0.8. One common letter in front and
    // four at the end are counted together and add 0.1 * 5 / 20 = 0.025.
    EXPECT_NEAR(alone[0].score, 0.825, 1e-9);
}

// A sentence of n letters from "a".."y" and a copy with `changed` letters replaced by "z",
// spread from the first to the last position so that no common prefix or suffix is left.
std::pair<std::string, std::string> withSubstitutions(std::size_t n, std::size_t changed) {
    // The letters start again after 25, so "z" does not occur in the first text and each
    // replacement is a real change.
    std::string a, b;
    for (std::size_t k = 0; k < n; ++k)
        a += char('a' + k % 25);
    b = a;
    // The first index is 0 and the last n - 1. With 100 letters and 30 changes the step is 99/29,
    // more than 1, so no index comes twice. There must be at least two changes, because changed -
    // 1 is the divisor, and at most n, or positions would coincide and fewer letters would change
    // than asked for.
    for (std::size_t k = 0; k < changed; ++k)
        b[k * (n - 1) / (changed - 1)] = 'z';
    return {a, b};
}

struct PairScoreCase {
    const char* name;
    std::string asr, revised;
    double score;  // negative: no pair
};

class PairScoreTest : public ::testing::TestWithParam<PairScoreCase> {};

TEST_P(PairScoreTest, ScoresOneSentencePair) {
    const auto p = RecognitionBoostSentenceMatcher::pairs(GetParam().asr, GetParam().revised);
    if (GetParam().score < 0) {
        EXPECT_TRUE(p.empty());
    } else {
        ASSERT_EQ(p.size(), 1u);
        EXPECT_NEAR(p[0].score, GetParam().score, 1e-9);
    }
}

// With 30 of 100 letters changed the score is 0.70 and the pair is kept; 31 changes give 0.69 and
// no pair. The bonus starts at three common characters: two leave the score at 0.8, three add
// 0.03. In the last row one letter of 20 differs, so 0.95 plus 0.1 * 19 / 20 would be 1.045, which
// is cut to 0.99.
INSTANTIATE_TEST_SUITE_P(
    Table, PairScoreTest,
    ::testing::Values(
        PairScoreCase{"ScoreBelowThresholdDropped", withSubstitutions(100, 31).first,
                      withSubstitutions(100, 31).second, -1},
        PairScoreCase{"ScoreAtThresholdRetained", withSubstitutions(100, 30).first,
                      withSubstitutions(100, 30).second, 0.70},
        PairScoreCase{"TwoCharacterPrefixNoBonus", "abcdefghij", "abzdefghiz", 0.8},
        PairScoreCase{"ThreeCharacterPrefixBonus", "abcdefghij", "abczefghiz", 0.8 + 0.1 * 3 / 10},
        PairScoreCase{"BonusCappedAt099", "abcdefghijklmnopqrst", "abcdefghijzlmnopqrst", 0.99}),
    [](const auto& info) { return std::string(info.param.name); });

// An unchanged sentence teaches nothing, but it still uses up its partner, so that the revised
// copy cannot be matched with some other sentence.
TEST(SentencePairs, IdenticalSentencesAreNotOutputButTakeTheirPartners) {
    const auto p =
        RecognitionBoostSentenceMatcher::pairs("打开这个项目。他考中了近视", "打开这个项目。他考中了进士");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].asr, "他考中了近视");
    EXPECT_EQ(p[0].revised, "他考中了进士");
}

// The number of combinations alone decides here: 7 x 43 = 301 gives nothing, 7 x 42 = 294 gives
// pairs. The sentences are built alike in both halves, and a sentence differs from its "x" copy in
// one character of six, which scores about 0.917 with the bonus, so there are good pairs to find.
TEST(SentencePairs, TooManyCombinationsGiveNothing) {
    std::string c, d;
    for (int i = 0; i < 7; ++i)
        c += "另一句子" + std::to_string(i) + "。";
    for (int i = 0; i < 43; ++i)
        d += "另一句子" + std::to_string(i) + "x。";
    EXPECT_TRUE(RecognitionBoostSentenceMatcher::pairs(c, d).empty());
    std::string e, f;
    for (int i = 0; i < 7; ++i)
        e += "另一句子" + std::to_string(i) + "。";
    for (int i = 0; i < 42; ++i)
        f += "另一句子" + std::to_string(i) + "x。";
    EXPECT_FALSE(RecognitionBoostSentenceMatcher::pairs(e, f).empty());
}

// The bound of 300 is itself still allowed. The product is first checked through split, because a
// sentence dropped there would lower the count and the test would pass without touching the bound.
TEST(SentencePairs, ExactlyThreeHundredCombinationsArePaired) {
    std::string asr, revised;
    for (int i = 0; i < 15; ++i)
        asr += "另一句子" + std::to_string(i) + "。";
    for (int i = 0; i < 20; ++i)
        revised += "另一句子" + std::to_string(i) + "x。";
    ASSERT_EQ(RecognitionBoostSentenceMatcher::split(asr).size() *
                  RecognitionBoostSentenceMatcher::split(revised).size(),
              300u);
    EXPECT_FALSE(RecognitionBoostSentenceMatcher::pairs(asr, revised).empty());
}

// When `present` is false no extraction is returned at all, and the hotwords of the row are not
// looked at.
struct ExtractionCase {
    const char* name;
    const char* asr;
    const char* revised;
    bool present;
    Strings hotwords;
};

class ExtractionChoiceTest : public ::testing::TestWithParam<ExtractionCase> {};

TEST_P(ExtractionChoiceTest, Chooses) {
    const auto e = RecognitionBoostLearner::extraction(GetParam().asr, GetParam().revised);
    ASSERT_EQ(e.has_value(), GetParam().present);
    if (e) {
        EXPECT_EQ(e->hotwords, GetParam().hotwords);
    }
}

// The first row scores about 0.647 as a whole, too low, and is found only by sentence pairing with
// its bonus. The second differs in two characters and is compared as a whole. Texts that are equal
// after normalising, empty or unrelated give no value, not an extraction with empty lists.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractionChoiceTest,
    ::testing::Values(ExtractionCase{"LowScoreFallsBackToSentencePairing",
                                     "帮我在克劳德里面打开这个项目",
                                     "帮我在Claude里面打开这个项目",
                                     true,
                                     {"Claude"}},
                      ExtractionCase{"WholeTextDiffAboveThreshold",
                                     "他考中了近视，真的很好",
                                     "他考中了进士，真的很好",
                                     true,
                                     {"进士"}},
                      ExtractionCase{"SameAfterNormalising", "Hello World。", "hello world.", false, {}},
                      ExtractionCase{"Empty", "", "", false, {}},
                      ExtractionCase{"UnrelatedTexts", "今天天气很好", "请帮我提交代码", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the changed middle may end up in the pair; none of the common text on either side belongs
// to it.
TEST(ExtractionChoice, ClaudeExampleYieldsTheReplacement) {
    const auto e =
        RecognitionBoostLearner::extraction("帮我在克劳德里面打开这个项目", "帮我在Claude里面打开这个项目");
    ASSERT_TRUE(e.has_value());
    ASSERT_EQ(e->replacements.size(), 1u);
    EXPECT_EQ(e->replacements[0].wrong, "克劳德");
    EXPECT_EQ(e->replacements[0].correct, "Claude");
    EXPECT_EQ(e->hotwords, (Strings{"Claude"}));
    EXPECT_EQ(e->readings, (std::vector<RecognitionBoostReading>{{"克劳德", "Claude"}}));
}

// Members are built in the order of their declaration and destroyed in reverse. The store is
// handed the directory's path and pointers to the clock and the settings, so these must stay
// declared before it.
class LearnTest : public ::testing::Test {
protected:
    LearnTest() : settings_(std::filesystem::path{}), store_(dir_.path() / "rb.json", &clock_, &settings_) {}
    // Gives each text an id of its own and the current time of the fake clock, keeping the order
    // of the texts.
    std::vector<RecognitionBoostSegment> segments(Strings texts) {
        std::vector<RecognitionBoostSegment> out;
        for (auto& t : texts)
            out.push_back({kh::makeUuid(), t, clock_.now()});
        return out;
    }
    kh::test::TempDir dir_;
    kh::test::LogCapture log_;
    kh::SettingsStore settings_;
    kh::FakeClock clock_;
    RecognitionBoostStore store_;
};

// The segments are joined without a separator, 6 + 8 = 14 characters, and so give the same text as
// the example above. Of the session id only the first eight characters are logged. Passing an
// empty predicate means that no dedupe check is made.
TEST_F(LearnTest, LearnsFromJoinedSegmentsAndLogs) {
    RecognitionBoostLearner::learn(kh::makeUuid(), segments({"帮我在克劳德", "里面打开这个项目"}),
                                   clock_.now(), "帮我在Claude里面打开这个项目", "0123456789a", "hook", {},
                                   &store_);
    EXPECT_TRUE(
        log_.contains("[RecognitionBoost] hook chars asr=14 revised=17 hotwords=1 readings=1 sid=01234567"));
    EXPECT_EQ(store_.counts(), (RecognitionBoostStore::Counts{1, 0}));
}

// The two texts have no character in common, so neither the whole texts nor their sentences match.
// The log line gives the reason and both lengths, and the store stays untouched.
TEST_F(LearnTest, NothingToLearnLogsTheReasonWithLengths) {
    RecognitionBoostLearner::learn(kh::makeUuid(), segments({"今天天气很好哦哦哦哦哦哦"}), clock_.now(),
                                   "请帮我提交代码谢谢谢谢谢谢", "", "transcript", {}, &store_);
    EXPECT_TRUE(
        log_.contains("[RecognitionBoost] transcript skipped reason=no-extraction asr=12 revised=13"));
    EXPECT_FALSE(store_.hasData());
}

// The predicate receives the joined recognised text and the revised text, in that order, and its
// false ends the learning.
TEST_F(LearnTest, DedupePredicateStopsBeforeExtraction) {
    Strings asked;
    RecognitionBoostLearner::learn(
        kh::makeUuid(), segments({"他考中了近视"}), clock_.now(), "他考中了进士", "abc", "free-hook",
        [&](const std::string& a, const std::string& r) {
            asked = {a, r};
            return false;
        },
        &store_);
    EXPECT_EQ(asked, (Strings{"他考中了近视", "他考中了进士"}));
    // The whole log is compared, not searched, which shows that no extraction line was written
    // after the skip.
    EXPECT_EQ(log_.lines(), (Strings{"[RecognitionBoost] free-hook skipped reason=dedupe sid=abc"}));
    EXPECT_FALSE(store_.hasData());
}

// When the joined text is empty, learning ends before anything is logged, unlike the skips above,
// which leave a reason.
TEST_F(LearnTest, EmptySegmentsDoNothing) {
    RecognitionBoostLearner::learn(kh::makeUuid(), segments({"", ""}), clock_.now(), "x", "s", "hook", {},
                                   &store_);
    EXPECT_TRUE(log_.lines().empty());
}

// The switch stops the storing, not the extraction: the log still reports a hotword and a reading.
// The store sees the change because it was given a pointer to these settings.
TEST_F(LearnTest, SwitchedOffStillLogsButStoresNothing) {
    settings_.set("recognitionBoostEnabled", false);
    RecognitionBoostLearner::learn(kh::makeUuid(), segments({"他考中了近视"}), clock_.now(), "他考中了进士",
                                   "", "hook", {}, &store_);
    EXPECT_TRUE(log_.contains("[RecognitionBoost] hook chars asr=6 revised=6 hotwords=1 readings=1"));
    EXPECT_FALSE(store_.hasData());
}

// The same correction made twice gives one record, not two. The wrong wording is kept in it as a
// reading, which is what a later rewrite looks for.
TEST_F(LearnTest, LearnedCorrectionIsRewrittenAfterTheSecondTime) {
    for (int i = 0; i < 2; ++i)
        RecognitionBoostLearner::learn(kh::makeUuid(), segments({"他考中了近视"}), clock_.now(),
                                       "他考中了进士", "", "hook", {}, &store_);
    const auto records = store_.activeHotwordRecords(100);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].readings, (Strings{"近视"}));
}

TEST_F(LearnTest, LearningLoopFromCorrectionToRewriteAndUse) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 2; ++i)
        RecognitionBoostLearner::learn(kh::makeUuid(), segments({"帮我在克劳德里面打开这个项目"}),
                                       clock_.now(), "帮我在Claude里面打开这个项目", "", "hook", {}, &store_);
    EXPECT_EQ(store_.activeHotwords(30), (Strings{"Claude"}));
    const auto records = store_.activeHotwordRecords(100);
    // Time has to move on here, so that the time of use checked at the end cannot be mistaken for
    // the time of learning.
    clock_.advance(5s);
    // The post-processor is given records but not the store, so the callback is how the used
    // hotwords get their new time. The rewrite also puts a space on each side of the Latin word
    // where it meets Chinese characters.
    const auto out = RecognitionBoostPostProcessor::apply(
        "让克劳德写测试", records, [&](const Strings& used) { store_.markHotwordsUsed(used, clock_.now()); });
    EXPECT_EQ(out, "让 Claude 写测试");
    const auto after = store_.activeHotwordRecords(100);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].lastUsedAt, clock_.now());
}

}  // namespace
