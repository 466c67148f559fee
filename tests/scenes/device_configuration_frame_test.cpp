// The configuration frame 0x53: string fields cut at whole characters, the title cap, the
// flag mask and the exact bytes of small frames.

#include "scenes/device_configuration_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kh {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes field(std::string_view text, std::size_t max) {
    Bytes out;
    appendUTF8Field(text, max, out);
    return out;
}

std::string repeat(std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += unit;
    return s;
}

TEST(DeviceConfigurationFrameTest, StringFieldsKeepWholeCharactersWithinTheLimit) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // 25 bytes
    struct Case {
        std::string text;
        std::size_t expectedBytes;
    } cases[] = {
        {repeat("a", 24), 24},
        {repeat("a", 25), 24},
        {repeat("\u6587", 9), 24},                   // nine CJK characters (27 bytes) -> eight
        {repeat("b", 8) + repeat("\u6587", 6), 23},  // letters and five CJK characters
        {family, 0},                                 // one cluster longer than the field
        {"e\u0301\u0301", 5},                        // a letter with combining marks stays whole
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes out = field(c.text, 24);
        ASSERT_EQ(out.size(), c.expectedBytes + 1);
        EXPECT_EQ(out[0], c.expectedBytes);
        EXPECT_EQ(std::string(out.begin() + 1, out.end()), c.text.substr(0, c.expectedBytes));
    }
    // A combining mark is never split from its base letter.
    EXPECT_EQ(field(repeat("a", 23) + "e\u0301", 24),
              (Bytes{23,  'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                     'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'}));
}

TEST(DeviceConfigurationFrameTest, FrameLayout) {
    // No titles: the six-byte frame.
    EXPECT_EQ(
        DeviceConfigurationFrameEncoder::encode(0, {}, 1, DeviceDisplayLanguage::traditionalChinese, 0x02),
        (Bytes{0x53, 0, 0, 1, 2, 0x02}));
    // Two titles, one of them empty; flags 0xFF are masked to 0x03.
    EXPECT_EQ(DeviceConfigurationFrameEncoder::encode(7, {"Go", ""}, 0, DeviceDisplayLanguage::english, 0xFF),
              (Bytes{0x53, 7, 2, 2, 'G', 'o', 0, 0, 0, 0x03}));
    // Ten titles: count 8 and the first eight, in order.
    std::vector<std::string> titles;
    for (int i = 0; i < 10; ++i)
        titles.push_back(std::string(1, char('A' + i)));
    const Bytes frame =
        DeviceConfigurationFrameEncoder::encode(0, titles, 0, DeviceDisplayLanguage::simplifiedChinese, 0);
    Bytes expected{0x53, 0, 8};
    for (int i = 0; i < 8; ++i) {
        expected.push_back(1);
        expected.push_back(std::uint8_t('A' + i));
    }
    expected.insert(expected.end(), {0, 1, 0});
    EXPECT_EQ(frame, expected);
    // The longest frame: eight titles of 24 bytes.
    EXPECT_EQ(DeviceConfigurationFrameEncoder::encode(0, std::vector<std::string>(9, repeat("x", 40)), 0,
                                                      DeviceDisplayLanguage::english, 0)
                  .size(),
              206u);
}

}  // namespace
}  // namespace kh
