// Host-to-device frames byte for byte: the documented examples as golden frames, the text cuts
// (whole characters against raw bytes) and the legacy status frame fitted to 20, 23 and 512 byte
// write limits on protocols 2, 3 and 4.

#include <gtest/gtest.h>

#include "device/protocol/device_frames.h"

namespace kh {
namespace {

using F = DeviceFrame;

std::string ascii(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(ControlFrames, Golden) {
    EXPECT_EQ(buildHandshake(true), (F{0x20, 5}));
    EXPECT_EQ(buildHandshake(false), (F{0x20, 4}));
    EXPECT_EQ(buildASRNotification(true, 2, std::string("ignored")), (F{0x06, 2}));
    EXPECT_EQ(buildASRNotification(false, 1, std::nullopt), (F{0x07, 1}));
    EXPECT_EQ(buildASRNotification(false, 1, std::string("ASR busy")),
              (F{0x07, 1, 'A', 'S', 'R', ' ', 'b', 'u', 's', 'y'}));
    EXPECT_EQ(buildVoiceState(4, std::string("text")), (F{0x04}));
    EXPECT_EQ(buildVoiceState(5, std::nullopt), (F{0x05}));
    EXPECT_EQ(buildVoiceState(5, std::string("Mic error")),
              (F{0x05, 'M', 'i', 'c', ' ', 'e', 'r', 'r', 'o', 'r'}));
    EXPECT_EQ(buildStopRecording(), (F{0x02}));
    EXPECT_EQ(buildBuzzerVolume(55), (F{0x37, 55}));
    EXPECT_EQ(buildBuzzerVolumePreview(20), (F{0x39, 20}));
    EXPECT_EQ(buildLedBrightness(80), (F{0x38, 80}));
    EXPECT_EQ(buildDevicePreferencesRequest(), (F{0x3A}));
    EXPECT_EQ(buildTransportModeConfirmationRequest(), (F{0x3D}));
}

TEST(ControlFrames, ErrorTextsAreRawBytePrefixes) {
    EXPECT_EQ(buildASRNotification(false, 1, ascii(40)).size(), 30u);
    EXPECT_EQ(buildVoiceState(5, ascii(40)).size(), 31u);
    // 27 ASCII bytes, then a two-byte character at bytes 28 and 29: the frame ends with its first byte.
    const auto f = buildASRNotification(false, 1, ascii(27) + "é");
    ASSERT_EQ(f.size(), 30u);
    EXPECT_EQ(f.back(), 0xC3);
}

TEST(DashboardFrames, TimeGolden) {
    EXPECT_EQ(buildV5Time(0), (F{0x54, 0x00, 0x00}));
    EXPECT_EQ(buildV5Time(23 * 60 + 59), (F{0x54, 0x9F, 0x05}));
}

TEST(DashboardFrames, SessionsGolden) {
    EXPECT_EQ(buildV5Sessions({}, 0, 0), (F{0x51, 0xFF, 0x00, 0xFF}));
    const std::vector<V5Session> two{{"ab", 0, 2, 40, 3}, {"终端", 1, 1, 90, 7}};
    EXPECT_EQ(buildV5Sessions(two, 1, 1), (F{0x51, 1,  2, 0, 2,    40,   3,    2,    'a',  'b',  1,
                                             1,    90, 7, 6, 0xE7, 0xBB, 0x88, 0xE7, 0xAB, 0xAF, 1}));
    std::vector<V5Session> thirteen(13, V5Session{"s", 0, 0, 0, 0});
    const auto f = buildV5Sessions(thirteen, 12, 12);
    EXPECT_EQ(f[1], 0xFF);
    EXPECT_EQ(f[2], 12);
    EXPECT_EQ(f.size(), 3u + 12u * 6u + 1u);
    EXPECT_EQ(f.back(), 0xFF);
}

TEST(DashboardFrames, SessionNamesAreCutAtWholeCharacters) {
    const std::vector<V5Session> a{{ascii(21), 0, 0, 0, 0}};
    EXPECT_EQ(buildV5Sessions(a, 0, 0)[7], 20);
    const std::vector<V5Session> b{{ascii(19) + "é", 0, 0, 0, 0}};
    EXPECT_EQ(buildV5Sessions(b, 0, 0)[7], 19);
    // A base letter with its combining mark is one character: both go or neither.
    EXPECT_EQ(cutWholeCharacters(ascii(18) + "e\xCC\x81", 20), ascii(18));
}

TEST(DashboardFrames, AgentInfoGolden) {
    const std::vector<V5AgentInfo> agents{
        {0, 10, 20, 3, 1, 2, 1, 0x01020304}, {1, 11, 21, 4, 0, 1, 2, 5}, {9, 9, 9, 9, 9, 9, 9, 9}};
    const auto f = buildV5AgentInfo(agents);
    EXPECT_EQ(f,
              (F{0x52, 2, 0, 10, 20, 3, 1, 2, 1, 11, 21, 4, 0, 1, 1, 0x04, 0x03, 0x02, 0x01, 2, 5, 0, 0, 0}));
    EXPECT_EQ(f.size(), 24u);
}

ClaudeStatus status(std::string project, std::string tool, std::size_t sessions) {
    ClaudeStatus s;
    s.phase = 2;
    s.sessionCount = static_cast<std::uint8_t>(sessions);
    s.projectName = std::move(project);
    s.toolName = std::move(tool);
    s.colorIndex = 4;
    s.usagePercent = 30;
    s.contextPercent = 60;
    s.tokenIn = 0x1234;
    s.tokenOut = 0x0056;
    s.linesAdded = 7;
    s.linesRemoved = 0x0100;
    for (std::size_t i = 0; i < sessions; ++i)
        s.sessions.push_back({"sess" + std::to_string(i), static_cast<std::uint8_t>(i), 1});
    s.exclusiveIndex = 2;
    return s;
}

TEST(LegacyStatusFrame, GoldenByProtocol) {
    const F base{2, 1, 4, 3, 'a', 'p', 'p', 4, 'E', 'd', 'i', 't', 30, 60};
    const auto s = status("app", "Edit", 1);
    EXPECT_EQ(buildClaudeStatus(s, 2, 512), base);
    F v3 = base;
    v3.insert(v3.end(), {0x34, 0x12, 0x56, 0x00, 7, 0, 0x00, 0x01, 1, 5, 's', 'e', 's', 's', '0', 0, 1});
    EXPECT_EQ(buildClaudeStatus(s, 3, 512), v3);
    F v4 = v3;
    v4.push_back(0xFF);  // exclusive index 2 is not below one block
    EXPECT_EQ(buildClaudeStatus(s, 4, 512), v4);
}

TEST(LegacyStatusFrame, FittedToTheWriteLimit) {
    // Base 13 bytes with 3-byte names, extension 8, count 1, exclusive 1: 23 without sessions.
    const auto s = status("abc", "xyz", 5);
    const auto at20 = buildClaudeStatus(s, 4, 20);  // the limit is at least 23
    ASSERT_EQ(at20.size(), 23u);
    EXPECT_EQ(at20[21], 0);
    EXPECT_EQ(at20[22], 0xFF);
    EXPECT_EQ(buildClaudeStatus(s, 4, 23), at20);
    // Each block is 1 + 5 + 2 = 8 bytes: 512 takes all five (protocol 4), three on protocol 3.
    EXPECT_EQ(buildClaudeStatus(s, 4, 512).size(), 23u + 5 * 8);
    EXPECT_EQ(buildClaudeStatus(s, 3, 512).size(), 22u + 3 * 8);
    // 40 bytes hold two blocks (23 + 16 = 39): the exclusive index 2 is no longer below K.
    const auto two = buildClaudeStatus(s, 4, 40);
    ASSERT_EQ(two.size(), 39u);
    EXPECT_EQ(two[21], 2);
    EXPECT_EQ(two.back(), 0xFF);
    // Three blocks make the exclusive index 2 valid.
    const auto three = buildClaudeStatus(s, 4, 47);
    ASSERT_EQ(three.size(), 47u);
    EXPECT_EQ(three.back(), 2);
    // On protocol 2 the same status is the base part whatever the limit.
    EXPECT_EQ(buildClaudeStatus(s, 2, 20).size(), 13u);
}

TEST(LegacyStatusFrame, BasePartWhenNothingElseFits) {
    const auto s = status(ascii(20), ascii(20), 2);
    const auto f = buildClaudeStatus(s, 4, 20);
    EXPECT_EQ(f.size(), 3u + 21 + 21 + 2);
    EXPECT_EQ(f, buildClaudeStatus(s, 2, 20));
}

TEST(LegacyStatusFrame, ProjectAndToolAreRawBytePrefixes) {
    const auto f = buildClaudeStatus(status(ascii(21), "t", 0), 2, 512);
    EXPECT_EQ(f[3], 20);
    const auto g = buildClaudeStatus(status(ascii(19) + "é", "t", 0), 2, 512);
    EXPECT_EQ(g[3], 20);
    EXPECT_EQ(g[4 + 19], 0xC3);  // ends inside the character
    const auto h = buildClaudeStatus(status("p", "t", 1), 3, 512);
    ClaudeStatus named = status("p", "t", 1);
    named.sessions[0].name = ascii(19) + "é";
    EXPECT_EQ(buildClaudeStatus(named, 3, 512)[h.size() - 8], 19);  // session names: whole characters
}

TEST(PromptRecommendations, TitlesDroppedFromTheEndUntilTheFrameFits) {
    // A stand-in encoder: opcode, request id, count, then each title with its length byte.
    const auto encode = [](std::span<const std::string> titles) {
        F f{0x58, 7, static_cast<std::uint8_t>(titles.size())};
        for (const auto& t : titles) {
            f.push_back(static_cast<std::uint8_t>(t.size()));
            f.insert(f.end(), t.begin(), t.end());
        }
        return f;
    };
    std::vector<std::string> titles;
    for (int i = 0; i < 10; ++i)
        titles.push_back(ascii(9));  // 10 bytes each with the length
    EXPECT_EQ(fitPromptRecommendationTitles(titles, 512, encode).size(), 8u);  // 9 and 10 never go
    EXPECT_EQ(fitPromptRecommendationTitles(titles, 53, encode).size(), 5u);
    EXPECT_EQ(fitPromptRecommendationTitles(titles, 52, encode).size(), 4u);
    EXPECT_TRUE(fitPromptRecommendationTitles(titles, 12, encode).empty());
}

TEST(WriteLength, ExactlyTheMaximumFits) {
    const F frame(182, 0x55);
    EXPECT_TRUE(fitsWriteLength(frame, 182));
    EXPECT_FALSE(fitsWriteLength(frame, 181));
}

}  // namespace
}  // namespace kh
