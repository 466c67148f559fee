#include "textnorm/punctuation_fixer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kh::RecognitionPunctuationPostProcessor::apply;

struct PunctuationCase {
    const char* input;
    const char* expected;
};

class PunctuationFixer : public ::testing::TestWithParam<PunctuationCase> {};

TEST_P(PunctuationFixer, FixesOnlyTheLastCharacter) {
    EXPECT_EQ(apply(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PunctuationFixer,
    ::testing::Values(
        // Questions ending in a full stop get the full-width question mark.
        PunctuationCase{"为什么不行。", "为什么不行？"}, PunctuationCase{"你好吗.", "你好吗？"},
        PunctuationCase{"吗。", "吗？"}, PunctuationCase{"在哪里.", "在哪里？"},
        PunctuationCase{"可不可以帮我看看这个问题。", "可不可以帮我看看这个问题？"},
        // Other endings of a question stay; nothing is added.
        PunctuationCase{"为什么不行？", "为什么不行？"}, PunctuationCase{"为什么不行!", "为什么不行!"},
        PunctuationCase{"为什么不行", "为什么不行"}, PunctuationCase{"吗？", "吗？"},
        PunctuationCase{"是不是?", "是不是?"},
        // A question word not at the start does not count; seven ideographs keep the stop.
        PunctuationCase{"我想知道为什么。", "我想知道为什么。"},
        // Short statements lose the full stop; five or more counted characters keep it.
        PunctuationCase{"好的。", "好的"}, PunctuationCase{"OK.", "OK"}, PunctuationCase{"1234.", "1234"},
        PunctuationCase{"12345.", "12345."}, PunctuationCase{"谢谢大家了。", "谢谢大家了。"},
        PunctuationCase{"好, 的。", "好, 的"}, PunctuationCase{"a b c d e.", "a b c d e."},
        PunctuationCase{"好!", "好!"}, PunctuationCase{"好", "好"},
        // Trailing whitespace is kept after the fixed character.
        PunctuationCase{"谁。  ", "谁？  "}, PunctuationCase{"好。\n", "好\n"},
        PunctuationCase{"好的。\t\u3000", "好的\t\u3000"},
        // Nothing to look at.
        PunctuationCase{"", ""}, PunctuationCase{"   ", "   "}, PunctuationCase{"\n\t", "\n\t"},
        PunctuationCase{"。", ""}, PunctuationCase{".", ""},
        // Marks count as word characters (e + combining acute, twice, is four scalars).
        PunctuationCase{"e\u0301e\u0301.", "e\u0301e\u0301"},
        PunctuationCase{"e\u0301e\u0301e.", "e\u0301e\u0301e."}));

TEST(PunctuationFixerInput, RepairsInvalidUtf8AndKeepsControls) {
    EXPECT_EQ(apply(std::string("\xff\xfe。")), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(apply(std::string("好\x01。")), "好\x01");
    EXPECT_EQ(apply(std::string("\x01\x02")), std::string("\x01\x02"));
    EXPECT_EQ(apply(std::string("为什么\0。", 13)), std::string("为什么\0？", 13));
}

TEST(PunctuationFixerInput, LongTextIsHandledFromTheEnd) {
    std::string text(1 << 20, 'a');
    text += "。";
    EXPECT_EQ(apply(text), text);
    std::string question = "为什么" + std::string(1 << 20, ' ') + "。";
    EXPECT_EQ(apply(question).substr(question.size() - 3), "？");
}

}  // namespace
