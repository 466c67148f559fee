// Text units of recognised speech and the SHA-256 digest.

#include <gtest/gtest.h>

#include "analytics/analytics_support.h"

namespace kh {
namespace {

struct UnitCase {
    const char* text;
    std::int64_t units;
};

class SpeechTextUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(SpeechTextUnits, Counts) {
    EXPECT_EQ(AnalyticsSupport::speechTextUnits(GetParam().text), GetParam().units) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    AnalyticsUnits, SpeechTextUnits,
    ::testing::Values(UnitCase{"", 0}, UnitCase{"你好", 2}, UnitCase{"你好world 2024", 4},
                      UnitCase{"ChatGPT很好用", 4}, UnitCase{"hello, world", 2}, UnitCase{"-abc", 1},
                      UnitCase{"gpt-4o", 1}, UnitCase{"a--b", 1}, UnitCase{"abc-", 1}, UnitCase{"- -", 0},
                      UnitCase{"abc - def", 2},
                      // a hyphen after an ideograph does not join: the ideograph ends any run
                      UnitCase{"好-abc", 2},
                      // letters and digits of other scripts, marks inside a run
                      UnitCase{"Привет мир", 2}, UnitCase{"café", 1}, UnitCase{"e\xCC\x81t\xC3\xA9", 1},
                      UnitCase{"こんにちは", 1}, UnitCase{"١٢٣ abc", 2}, UnitCase{"한국어 텍스트", 2},
                      // ideographs outside U+4E00..U+9FFF are letters and form runs
                      UnitCase{"\xE3\x90\x80\xE3\x90\x81", 1},
                      // emoji, punctuation and full-width punctuation end runs
                      UnitCase{"ok👍ok", 2}, UnitCase{"你好，世界。", 4}, UnitCase{"v1.2.3", 3},
                      UnitCase{"snake_case", 2}, UnitCase{"  ", 0}));

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(AnalyticsSupport::sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(AnalyticsSupport::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string hash = AnalyticsSupport::sha256Hex("你好");
    EXPECT_EQ(hash, "670d9743542cae3ea7ebe36af56bd53648b0a1126162e78d81a32934a711302e");
}

}  // namespace
}  // namespace kh
