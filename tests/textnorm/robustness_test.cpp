// Hostile input through the public operations: ill-formed UTF-8, control characters, random
// bytes and very long lines never crash or hang, and the output is always valid UTF-8.

#include "textnorm/chinese_itn.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kh {
namespace {

// Relies on sanitizeUtf8 leaving well-formed text untouched and changing ill-formed text, so
// equality means the input was valid.
bool validUtf8(const std::string& s) {
    return sanitizeUtf8(s) == s;
}

// Letters are merged after normalisation, so the second step works on the rewritten text.
std::string fullChain(const std::string& text) {
    return ITNPostProcessor::mergeSpelledLetters(
        ChineseITN::normalize(text, ChineseITNConfig::defaultConfig()));
}

TEST(SanitizeTest, ReplacesIllFormedSequences) {
    // The literals are split before b, which is a hex digit and would otherwise be read as part of
    // the escape.
    EXPECT_EQ(sanitizeUtf8("a\xFF"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
    // The two bytes of a cut-off sequence give one U+FFFD together, whereas the two overlong bytes
    // below give one each.
    EXPECT_EQ(sanitizeUtf8("\xE4\xB8"), "\xEF\xBF\xBD");                      // truncated 3-byte sequence
    EXPECT_EQ(sanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");          // overlong
    EXPECT_EQ(sanitizeUtf8("\xED\xA0\x80").find("\xED"), std::string::npos);  // surrogate
    EXPECT_EQ(sanitizeUtf8("三百"), "三百");
}

TEST(RobustnessTest, IllFormedInputIsRepairedAndStillNormalised) {
    EXPECT_EQ(ChineseITN::normalize("\xFF三百五十\xFE", ChineseITNConfig::defaultConfig()),
              "\xEF\xBF\xBD"
              "350"
              "\xEF\xBF\xBD");
}

TEST(RobustnessTest, ControlCharactersPassThrough) {
    const char raw[] = "三百\0五十\x01\r\n\t";
    // The length is passed explicitly because the text holds a NUL, at which a plain C string
    // would end; the 1 taken off is the closing terminator. That NUL also splits the numeral,
    // giving 300 and 50 rather than 350.
    const std::string in(raw, sizeof raw - 1);
    const std::string out = ChineseITN::normalize(in, ChineseITNConfig::defaultConfig());
    EXPECT_TRUE(validUtf8(out));
    // Split after \0, since \050 would be read as a single octal escape.
    const char expected[] =
        "300\0"
        "50\x01\r\n\t";
    EXPECT_EQ(out, std::string(expected, sizeof expected - 1));
}

TEST(RobustnessTest, RandomBytesGiveValidUtf8) {
    // A fixed seed repeats the same engine sequence, and the round number in a failure message
    // points to the input. Even rounds string together numerals, units, broken sequences and
    // private-use characters, while odd rounds are raw bytes. A length of 0 is in range, so empty
    // input can occur too.
    std::mt19937 rng(20240305);
    const std::string alphabet[] = {
        "三", "百",       "十",   "点",       "五",           "万",           "亿", "年",   "月", "日",
        "号", "分",       "之",   "到",       "杠",           "负",           "正", "下午", " ",  "A",
        "x",  "\xCC\x81", "\xFF", "\xE4\xB8", "\xEE\x80\x80", "\xEE\x80\x81", "1",  "一个", "呃", "\n"};
    std::uniform_int_distribution<int> len(0, 80);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(alphabet)) - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 400; ++round) {
        std::string in;
        const int n = len(rng);
        for (int k = 0; k < n; ++k) {
            if (round % 2)
                in.push_back(static_cast<char>(byte(rng)));
            else
                in += alphabet[pick(rng)];
        }
        const std::string out = fullChain(in);
        ASSERT_TRUE(validUtf8(out)) << "round " << round;
        for (const auto& preset :
             {ChineseITNConfig::weTextLibraryDefault(), ChineseITNConfig::weTextOfficialTest()})
            ASSERT_TRUE(validUtf8(ChineseITN::normalize(in, preset))) << "round " << round;
    }
}

TEST(RobustnessTest, OneMegabyteMixedLineCompletes) {
    const std::string sentence =
        "我们在二零二四年三月五日下午三点半花了三百五十块钱，买了百分之二十的股份 A P I 一共三点五公里";
    std::string in;
    while (in.size() < (1u << 20))
        in += sentence;
    const std::string out = fullChain(in);
    EXPECT_TRUE(validUtf8(out));
    EXPECT_NE(out.find("2024/03/05 下午3:30"), std::string::npos);
    EXPECT_NE(out.find("20%"), std::string::npos);
}

// Long unbroken runs of numerals are the worst case of the taggers (every start re-reads the
// prefixes of its run); the work per start is bounded, so this stays linear.
TEST(RobustnessTest, LongNumeralRunsComplete) {
    // For a three-byte character such as 十, 131072 bytes make a run of 43691 numerals.
    for (const char* unit : {"十", "一", "零", "点一", "一点", "三五", "分之一", "百分之"}) {
        std::string in;
        while (in.size() < (1u << 17))
            in += unit;
        const std::string out = ChineseITN::normalize(in, ChineseITNConfig::defaultConfig());
        EXPECT_TRUE(validUtf8(out)) << unit;
        EXPECT_FALSE(out.empty()) << unit;
    }
}

TEST(RobustnessTest, LongLineWithoutPunctuationKeepsWhitelistPhrases) {
    // 一起 and 四川 contain numerals that must stay in Chinese throughout the 40008 bytes of text,
    // which offer no punctuation to divide it at.
    std::string in;
    while (in.size() < 40000)
        in += "我们一起去四川玩";
    const std::string out = ChineseITN::normalize(in, ChineseITNConfig::defaultConfig());
    EXPECT_EQ(out, in);
}

// A long line without punctuation is tagged in pieces; a piece boundary must not fall inside a
// number or date, wherever the number stands relative to the boundary.
TEST(RobustnessTest, LongLineWithoutPunctuationKeepsNumbersWhole) {
    const std::pair<const char*, const char*> cases[] = {
        {"二零二四年三月五日下午三点半", "2024/03/05 下午3:30"},
        {"三百五十块钱", "350块钱"},
        {"百分之三点五", "3.5%"},
    };
    for (const auto& [spoken, written] : cases) {
        // Moves the phrase one character at a time. The 14-character date and time ends just
        // before index 2000 at pad 1986, covers it from 1987 to 2000 and starts after it from 2001
        // on.
        for (int pad = 1985; pad <= 2005; ++pad) {
            std::string head;
            for (int k = 0; k < pad; ++k)
                head += "我";
            const std::string tail = "我们走吧我们走吧";
            const std::string out =
                ChineseITN::normalize(head + spoken + tail, ChineseITNConfig::defaultConfig());
            ASSERT_EQ(out, head + written + tail) << spoken << " after " << pad << " characters";
        }
    }
}

TEST(RobustnessTest, ConcurrentCallsAgree) {
    const std::string in = "二零二四年三月五日下午三点半花了三百五十块钱，十四五规划 A P I";
    const std::string expected = fullChain(in);
    std::vector<std::thread> threads;
    std::vector<std::string> results(6);
    // The results are sized before the threads start and each thread writes only its own slot, so
    // no lock is needed. k is captured by value because the loop goes on changing it.
    for (std::size_t k = 0; k < results.size(); ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 50; ++round)
                results[k] = fullChain(in);
        });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, expected);
}

// Digits already written in ASCII must come back unchanged and without grouping, however long the
// run is.
TEST(RobustnessTest, LongRunOfAsciiDigitsWithoutBreaks) {
    const std::string in(300000, '7');
    EXPECT_EQ(ChineseITN::normalize(in, ChineseITNConfig::defaultConfig()), in);
}

}  // namespace
}  // namespace kh
