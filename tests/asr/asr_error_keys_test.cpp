// Error texts, the one key-trimming rule, header safety and the service host setting.

#include "asr/asr_error.h"
#include "asr/doubao_keys.h"
#include "asr/doubao_settings.h"
#include "base/settings.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

// Pins the exact wording of recogniser errors, the trimming and header checks applied to keys, and
// the endpoints built from the service host setting. Error texts follow a process-wide standard
// SettingsStore, which one test installs and removes again. The host tests instead hand
// DoubaoSettings a store of their own and change it between calls. Fixed inputs sit in small
// tables inside the tests, so a new case is usually one more row.
struct MessageCase {
    ASRError error;
    const char* text;
};

TEST(ASRErrorText, EveryCaseHasItsChineseText) {
    const MessageCase cases[] = {
        {ASRError::serverError(45000081, std::nullopt), "ASR 服务错误 (code: 45000081)"},
        {ASRError::serverError(-3, std::nullopt), "ASR 服务错误 (code: -3)"},
        {ASRError(ASRError::Kind::missingCredentials), "请先配置豆包 ASR 的 App Key 和 Access Key"},
        {ASRError(ASRError::Kind::invalidAudio), "音频数据无效"},
        {ASRError(ASRError::Kind::invalidURL), "WebSocket URL 无效"},
        {ASRError(ASRError::Kind::unexpectedMessage), "收到非预期的消息类型"},
        {ASRError(ASRError::Kind::timeout), "语音识别超时 (15s)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        // what() must carry the same words as message(), so code that catches a plain
        // std::exception still shows the user's text.
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

TEST(ASRErrorText, MessagesFollowTheInterfaceLanguageAndFillTheCodeAsText) {
    SettingsStore store({});
    registerStandardDefaults(store);
    SettingsStore::setStandard(&store);
    // Each error is built after the language is set, so this does not settle whether an existing
    // error would change its text.
    store.set("appLanguageOverride", "en");
    EXPECT_EQ(ASRError::serverError(45000001, std::nullopt).message(), "ASR service error (code: 45000001)");
    EXPECT_EQ(ASRError(ASRError::Kind::timeout).message(), "Speech recognition timed out (15s)");
    store.set("appLanguageOverride", "zh-Hant");
    EXPECT_EQ(ASRError(ASRError::Kind::invalidAudio).message(), "音訊資料無效");
    store.set("appLanguageOverride", "zh-Hans");
    EXPECT_EQ(ASRError::serverError(-3, std::nullopt).message(), "ASR 服务错误 (code: -3)");
    // The standard store is a pointer to a local, so it is reset before that local is destroyed.
    // The checks above are EXPECTs, which do not return early and skip this.
    SettingsStore::setStandard(nullptr);
}

TEST(ASRErrorText, DescribeErrorPrefersTheUserText) {
    EXPECT_EQ(describeError(std::make_exception_ptr(ASRError(ASRError::Kind::invalidAudio))), "音频数据无效");
    EXPECT_EQ(describeError(std::make_exception_ptr(std::runtime_error("socket gone"))), "socket gone");
}

TEST(DoubaoKeys, TrimmedOneWayEverywhere) {
    // Only the ends are trimmed: "\r\nabc def\t" keeps its inner space.
    const std::pair<std::string, std::string> cases[] = {
        {"  abc\n", "abc"},
        {"\r\nabc def\t", "abc def"},
        {"\xE3\x80\x80key\xE3\x80\x80", "key"},  // ideographic space
        {" \n\t ", ""},
        {"plain", "plain"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(doubao::trimKey(in), out) << in;
}

TEST(DoubaoKeys, HeaderSafety) {
    EXPECT_TRUE(doubao::isHeaderSafe("abc-DEF_123"));
    EXPECT_TRUE(doubao::isHeaderSafe("with space\tand tab"));
    EXPECT_FALSE(doubao::isHeaderSafe("abc\r\nX-Evil: 1"));
    EXPECT_FALSE(doubao::isHeaderSafe("abc\ndef"));
    // The explicit length 3 keeps the zero byte in the string; built from the bare literal it
    // would be just "a".
    EXPECT_FALSE(doubao::isHeaderSafe(std::string("a\0b", 3)));
    EXPECT_FALSE(doubao::isHeaderSafe("a\x7F"));
}

TEST(DoubaoSettingsHost, DefaultAndConfiguredHost) {
    SettingsStore store({});
    doubao::DoubaoSettings settings(store);
    EXPECT_EQ(settings.host(), "openspeech.bytedance.com");
    EXPECT_EQ(settings.endpoints().oneShot, "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_nostream");
    EXPECT_EQ(settings.endpoints().stream, "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_async");

    // The blanks around the host are dropped and the port is kept. The same settings object sees
    // the change without being rebuilt.
    store.set("doubaoServiceHost", " asr.example.test:8443 ");
    EXPECT_EQ(settings.endpoints().stream, "wss://asr.example.test:8443/api/v3/sauc/bigmodel_async");
    store.set("doubaoServiceHost", "[::1]:9000");
    EXPECT_EQ(settings.endpoints().oneShot, "wss://[::1]:9000/api/v3/sauc/bigmodel_nostream");
}

TEST(DoubaoSettingsHost, HostsThatAreNotPlainGiveNoEndpoint) {
    SettingsStore store({});
    doubao::DoubaoSettings settings(store);
    // Ports 0 and 99999 lie outside 1 to 65535. One bad host must blank both endpoints, not just
    // one.
    for (const char* bad : {"evil.test/path", "user@host", "a b", "host\r\nX: y", "host:0", "host:99999",
                            "host:", "-host", "", "host?q", "ws://host"}) {
        store.set("doubaoServiceHost", bad);
        EXPECT_TRUE(settings.endpoints().oneShot.empty()) << bad;
        EXPECT_TRUE(settings.endpoints().stream.empty()) << bad;
    }
}

}  // namespace
}  // namespace kh
