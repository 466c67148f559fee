/*
 * Runs the hotword input parser over a table of texts and limits and compares the whole word list,
 * order included. Two generators build a numbered comma-separated input and the list expected from
 * its first words, so the limit row takes 25 words in and wants the first 20 back.
 */
#include <gtest/gtest.h>

#include "recognition_boost/asr_hotword_input_parser.h"

using kh::ASRHotwordInputParser;
using Strings = std::vector<std::string>;

namespace {

struct ParseCase {
    const char* name;
    std::string text;
    long limit;
    Strings words;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Parses) {
    EXPECT_EQ(ASRHotwordInputParser::parse(GetParam().text, GetParam().limit), GetParam().words);
}

std::string many(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "word" + std::to_string(i) + (i + 1 < n ? "," : "");
    return s;
}

Strings manyWords(int n) {
    Strings s;
    for (int i = 0; i < n; ++i)
        s.push_back("word" + std::to_string(i));
    return s;
}

// White space parts words only while the text has no comma or line break: a single trailing
// newline is enough to keep "Claude Code Codex" whole. Refused words do not use up the limit. With
// a limit of 2, "a,Git,git,Hub" loses "a" for its length and "git" as a repeat, and "Hub" still
// gets in.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTest,
    ::testing::Values(
        ParseCase{"ZeroLimit", "Claude Code", 0, {}}, ParseCase{"NegativeLimit", "Claude", -1, {}},
        ParseCase{"Empty", "", 20, {}}, ParseCase{"WhiteOnly", " \t\u3000 ", 20, {}},
        ParseCase{"WordsAtWhiteSpace", "Claude\tCodex\u3000Kestrel", 20, {"Claude", "Codex", "Kestrel"}},
        ParseCase{"ListKeepsPhrases", "Claude Code, GitHub Actions", 20, {"Claude Code", "GitHub Actions"}},
        ParseCase{"LineKeepsSpaces", "Claude Code Codex\n", 20, {"Claude Code Codex"}},
        ParseCase{
            "MixedSeparators", "甲乙，丙丁,,\r\n\n戊己\u2028庚辛", 20, {"甲乙", "丙丁", "戊己", "庚辛"}},
        ParseCase{"EnumerationCommaAndSemicolonStay", "a、b,c;d", 20, {"a、b", "c;d"}},
        ParseCase{"LengthAndLetterRules",
                  "x,12345,!!,ab," + std::string(64, 'q') + "," + std::string(65, 'z'),
                  20,
                  {"ab", std::string(64, 'q')}},
        ParseCase{"CaseDuplicates", "Git,git,GIT,Hub", 20, {"Git", "Hub"}},
        ParseCase{"LimitCountsAccepted", many(25), 20, manyWords(20)},
        ParseCase{"DroppedDoNotCount", "a,Git,git,Hub", 2, {"Git", "Hub"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
