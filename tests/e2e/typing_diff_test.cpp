// The typing matrix's own yardstick: how a received text is told apart from the one meant to
// arrive.

#include "e2e/typing_diff.h"

#include <gtest/gtest.h>

#include <string>

namespace kh::test {
namespace {

struct DiffCase {
    const char* expected;
    const char* received;
    std::size_t lost, doubled, reordered, foreign;
};

TEST(TypingDiff, ClassifiesEveryDifference) {
    const DiffCase cases[] = {
        {"端口 8080", "端口 8080", 0, 0, 0, 0},
        {"端口 8080", "端 8080", 1, 0, 0, 0},                              // one character dropped
        {"端口 8080", "端口口 8080", 0, 1, 0, 0},                          // one character typed twice
        {"端口 8080", "口端 8080", 0, 0, 1, 0},                            // two characters swapped
        {"fix 8080", "fix \xC2\xB8\xC2\xB0\xC2\xB8\xC2\xB0", 4, 0, 0, 4},  // digits as meta characters
        {"a😀b", "ab", 1, 0, 0, 0},                                         // a character outside the BMP lost
        {"abc", "", 3, 0, 0, 0},
        {"", "xy", 0, 0, 0, 2},
        {"ab",
         "a\xE6"
         "b",
         0, 0, 0, 1},  // a stray byte is a character of its own
    };
    for (const auto& c : cases) {
        const TypingDiff d = compareTyped(c.expected, c.received);
        EXPECT_EQ(d.lost, c.lost) << c.expected << " / " << c.received << ": " << d.summary;
        EXPECT_EQ(d.doubled, c.doubled) << c.expected << " / " << c.received << ": " << d.summary;
        EXPECT_EQ(d.reordered, c.reordered) << c.expected << " / " << c.received << ": " << d.summary;
        EXPECT_EQ(d.foreign, c.foreign) << c.expected << " / " << c.received << ": " << d.summary;
        EXPECT_EQ(d.exact(), c.lost + c.doubled + c.reordered + c.foreign == 0);
    }
}

TEST(TypingDiff, StrayBytesAreKeptApartFromCharacters) {
    EXPECT_EQ(decodeLenient("a\xE6\x97\xA5"), U"a日");
    EXPECT_EQ(decodeLenient("\xC2\xB8"), U"\u00B8");
    EXPECT_EQ(decodeLenient("\xB8\xC0\xAF"), std::u32string({0xDCB8, 0xDCC0, 0xDCAF}));  // overlong '/'
}

}  // namespace
}  // namespace kh::test
