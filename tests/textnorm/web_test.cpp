/*
 * Feeds spoken web addresses, with the dots said as 点 and letters often spaced out, to the address
 * tagger and to the whole normaliser. Each case in the table runs through both parameterised
 * tests. The first checks the single candidate's span, text, weight and source, or that there is
 * none; the second checks the final string, where a refused input must come back unchanged. A last
 * test puts an address in the middle of a sentence.
 */
#include "textnorm/chinese_itn.h"
#include "textnorm/taggers.h"
#include "textnorm/web_tagger.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kh::ChineseITNConfig;
using kh::itn::Candidates;
using kh::itn::CharSeq;

struct WebCase {
    const char* input;
    const char* output;  // nullptr: no candidate
    // Counts characters, not bytes, and points one past the match: in the first case com ends at
    // 21. In the case that goes on with 点 cn it is 22, because the space after com is taken too.
    int endIdx;
    const char* normalized;
};

// gtest finds this by argument lookup and names a failing case by its input.
void PrintTo(const WebCase& c, std::ostream* os) {
    *os << c.input;
}

class WebAddressTagger : public ::testing::TestWithParam<WebCase> {};

TEST_P(WebAddressTagger, WritesTheAddress) {
    const WebCase& c = GetParam();
    const CharSeq chars(c.input);
    Candidates out;
    kh::itn::Electronic::tag(chars, ChineseITNConfig::defaultConfig(), out);
    if (c.output == nullptr) {
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(out.empty()) << out.front().output;
        return;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].startIdx, 0);
    EXPECT_EQ(out[0].endIdx, c.endIdx);
    EXPECT_EQ(out[0].output, c.output);
    EXPECT_DOUBLE_EQ(out[0].weight, 1.0);
    EXPECT_EQ(out[0].source, "electronic");
}

TEST_P(WebAddressTagger, NormaliserWritesIt) {
    const WebCase& c = GetParam();
    EXPECT_EQ(kh::ChineseITN::normalize(c.input, ChineseITNConfig::defaultConfig()), c.normalized);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebAddressTagger,
    ::testing::Values(WebCase{"w w w 点 example 点 com", "www.example.com", 21, "www.example.com"},
                      WebCase{"w w w 点 e x a m p l e 点 c o m", "www.example.com", 29, "www.example.com"},
                      WebCase{"w w w 点 example 点 com 点 cn", "www.example.com", 22, "www.example.com点 cn"},
                      WebCase{"w w w 点 Example 点 COM", "www.Example.COM", 21, "www.Example.COM"},
                      WebCase{"w w w 点 example点com", nullptr, 0, "w w w 点 example点com"},
                      WebCase{"www点example点com", nullptr, 0, "www点example点com"},
                      WebCase{"w w w 点 163 点 com", nullptr, 0, "w w w 点 163 点 com"},
                      WebCase{"w w w 点   点 com", nullptr, 0, "w w w 点   点 com"},
                      WebCase{"w w w 点 example 点  ", nullptr, 0, "w w w 点 example 点  "},
                      WebCase{"w w w 点", nullptr, 0, "w w w 点"}));

TEST(WebAddressSentences, InsideASentence) {
    EXPECT_EQ(
        kh::ChineseITN::normalize("打开 w w w 点 example 点 com 看看", ChineseITNConfig::defaultConfig()),
        "打开 www.example.com看看");
}

}  // namespace
