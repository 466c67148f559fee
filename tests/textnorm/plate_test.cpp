/*
 * Checks the rewriting of spoken Chinese licence plates from two sides with one table. Each row
 * goes straight to LicensePlate::tag, where the candidate's span, text, weight and source are
 * checked, and also through ChineseITN::normalize with the default configuration, where other
 * rules take part too. Rows without a plate still have a normalised form, because their numerals
 * may be turned into digits by those other rules.
 */
#include "textnorm/chinese_itn.h"
#include "textnorm/plate_tagger.h"
#include "textnorm/taggers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kh::ChineseITNConfig;
using kh::itn::Candidates;
using kh::itn::CharSeq;

struct PlateCase {
    const char* input;
    const char* output;  // nullptr: no candidate
    // Exclusive end in characters, not bytes: 京, A and five digits give 7. In the 沪 row the tagger
    // stops after six of the seven digits, so the end is 8 and 七 stays as it was.
    int endIdx;
    const char* normalized;
};

void PrintTo(const PlateCase& c, std::ostream* os) {
    *os << c.input;
}

class LicensePlateTagger : public ::testing::TestWithParam<PlateCase> {};

TEST_P(LicensePlateTagger, WritesThePlate) {
    const PlateCase& c = GetParam();
    const CharSeq chars(c.input);
    Candidates out;
    kh::itn::LicensePlate::tag(chars, ChineseITNConfig::defaultConfig(), out);
    if (c.output == nullptr) {
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(out.empty()) << out.front().output;
        return;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].startIdx, 0);
    EXPECT_EQ(out[0].endIdx, c.endIdx);
    EXPECT_EQ(out[0].output, c.output);
    EXPECT_DOUBLE_EQ(out[0].weight, 1.0);
    EXPECT_EQ(out[0].source, "license_plate");
}

TEST_P(LicensePlateTagger, NormaliserWritesIt) {
    const PlateCase& c = GetParam();
    EXPECT_EQ(kh::ChineseITN::normalize(c.input, ChineseITNConfig::defaultConfig()), c.normalized);
}

INSTANTIATE_TEST_SUITE_P(Cases, LicensePlateTagger,
                         ::testing::Values(PlateCase{"京A一二三四五", "京A12345", 7, "京A12345"},
                                           PlateCase{"粤b12345", "粤b12345", 7, "粤b12345"},
                                           PlateCase{"沪A一二三四五六七", "沪A123456", 8, "沪A123456七"},
                                           PlateCase{"川AB一二C三", "川AB12C3", 7, "川AB12C3"},
                                           PlateCase{"京A一二三四", nullptr, 0, "京A1234"},
                                           PlateCase{"京一二三四五六", nullptr, 0, "京123456"},
                                           PlateCase{"港A12345", nullptr, 0, "港A12345"},
                                           PlateCase{"京A", nullptr, 0, "京A"},
                                           PlateCase{"京", nullptr, 0, "京"}));

TEST(LicensePlateSentences, InsideASentence) {
    EXPECT_EQ(kh::ChineseITN::normalize("车牌是京A一二三四五的车", ChineseITNConfig::defaultConfig()),
              "车牌是京A12345的车");
}

}  // namespace
