// The one wording of a failed network request: each kind of failure as a phrase in the interface
// language with the transport's own words in brackets, in Simplified Chinese and English, and the
// HTTP port's responses mapped onto those kinds.

#include "l10n/transport_error_text.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/http_client.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using K = TransportFailureKind;

// The wording functions are given no language, so the fixture passes it through the process-wide
// standard settings store: the tests write the override there and then ask for the text.
// GoogleTest builds a new fixture for each test, so a language set in one test does not carry over
// into the next.
class TransportErrorText : public ::testing::Test {
protected:
    void SetUp() override { SettingsStore::setStandard(&store); }
    // Runs before the fixture's members are destroyed, so the standard pointer is cleared while
    // the store still exists. Without it the pointer would refer to a destroyed object once the
    // test ends.
    void TearDown() override { SettingsStore::setStandard(nullptr); }
    // Sets the language, then words the failure. The override stays in the store afterwards, so
    // every expectation has to name its own language and cannot rely on the one before.
    std::string in(const char* language, const TransportFailure& failure) {
        store.set("appLanguageOverride", std::string(language));
        return transportErrorText(failure);
    }
    // Declared ahead of the store on purpose: members are built in this order and destroyed in
    // reverse, so the temporary home outlasts the store.
    test::TempHome home;
    SettingsStore store{std::filesystem::path{}};
};

// With an empty detail, an HTTP status supplies the bracket itself: 401 gives "(HTTP 401)". With a
// detail, that text is used alone, so "manifest HTTP 404" is not followed by a second status.
// Chinese text takes full-width brackets, English a space and ASCII ones.
TEST_F(TransportErrorText, EachKindIsOnePhraseWithTheDetailAfterIt) {
    struct Case {
        TransportFailure failure;
        std::string chinese;
        std::string english;
    };
    // Whether a detail repeats the phrase is judged per language: "cancelled" is dropped in
    // English, where the phrase is the same word, but kept after the Chinese phrase. "invalid URL"
    // stays in both, since it differs from "invalid address".
    const Case cases[] = {
        {{K::hostNotFound, 0, "Host models.example.invalid not found"},
         "找不到服务器（Host models.example.invalid not found）",
         "server not found (Host models.example.invalid not found)"},
        {{K::connectionRefused, 0, "Connection refused"},
         "服务器拒绝连接（Connection refused）",
         "the server refused the connection (Connection refused)"},
        {{K::connectionLost, 0, "Connection closed"},
         "连接中断（Connection closed）",
         "the connection was interrupted (Connection closed)"},
        {{K::timedOut, 0, "Operation timed out after 10001 milliseconds"},
         "请求超时（Operation timed out after 10001 milliseconds）",
         "the request timed out (Operation timed out after 10001 milliseconds)"},
        {{K::tls, 0, "SSL handshake failed: The certificate is self-signed, and untrusted"},
         "无法建立安全连接（SSL handshake failed: The certificate is self-signed, and untrusted）",
         "no secure connection could be made (SSL handshake failed: The certificate is self-signed, and "
         "untrusted)"},
        {{K::httpStatus, 401, ""}, "服务器拒绝访问（HTTP 401）", "access denied by the server (HTTP 401)"},
        {{K::httpStatus, 403, ""}, "服务器拒绝访问（HTTP 403）", "access denied by the server (HTTP 403)"},
        {{K::httpStatus, 404, "manifest HTTP 404"},
         "服务器上没有该内容（manifest HTTP 404）",
         "not found on the server (manifest HTTP 404)"},
        {{K::httpStatus, 429, ""}, "请求过于频繁（HTTP 429）", "too many requests (HTTP 429)"},
        {{K::httpStatus, 503, ""}, "服务器出错（HTTP 503）", "server error (HTTP 503)"},
        {{K::httpStatus, 304, ""},
         "服务器的回答异常（HTTP 304）",
         "unexpected answer from the server (HTTP 304)"},
        {{K::tooLarge, 0, "the response is larger than 1024 bytes"},
         "服务器返回的数据过大（the response is larger than 1024 bytes）",
         "the response is too large (the response is larger than 1024 bytes)"},
        // A detail that only repeats the phrase is left out.
        {{K::cancelled, 0, "cancelled"}, "已取消（cancelled）", "cancelled"},
        {{K::invalidAddress, 0, "invalid URL"}, "地址无效（invalid URL）", "invalid address (invalid URL)"},
        {{K::localFile, 0, "cannot create /x/y.part: Permission denied"},
         "无法写入下载的文件（cannot create /x/y.part: Permission denied）",
         "could not write the downloaded file (cannot create /x/y.part: Permission denied)"},
        {{K::other, 0, "Network unreachable"},
         "网络错误（Network unreachable）",
         "network error (Network unreachable)"},
        // No detail, or only white space: the phrase alone.
        {{K::hostNotFound, 0, ""}, "找不到服务器", "server not found"},
        {{K::other, 0, " \n"}, "网络错误", "network error"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as the detail followed by the status, for example
        // "manifest HTTP 404 404".
        SCOPED_TRACE(c.failure.detail + " " + std::to_string(c.failure.httpStatus));
        // Both languages are asked in one pass, which also shows that the setting is read at each
        // call: text remembered from the first call would fail on the second.
        EXPECT_EQ(in("zh-Hans", c.failure), c.chinese);
        EXPECT_EQ(in("en", c.failure), c.english);
    }
    // One row is enough to tell Traditional Chinese from Simplified: the expected word for server
    // is 伺服器 here and 服务器 in the table.
    EXPECT_EQ(in("zh-Hant", {K::hostNotFound, 0, "Host x.invalid not found"}),
              "找不到伺服器（Host x.invalid not found）");
}

// The summary arrives already worded. The expected strings differ in the joining mark, a
// full-width colon for Chinese and a colon with a space for English.
TEST_F(TransportErrorText, AFixedSummaryTakesTheReasonAfterIt) {
    const std::string reason = "server not found (Host x.invalid not found)";
    store.set("appLanguageOverride", std::string("zh-Hans"));
    EXPECT_EQ(withReason("连接或鉴权失败", "找不到服务器"), "连接或鉴权失败：找不到服务器");
    // An empty reason gives the summary alone, with no colon left hanging at its end.
    EXPECT_EQ(withReason("连接或鉴权失败", ""), "连接或鉴权失败");
    store.set("appLanguageOverride", std::string("en"));
    EXPECT_EQ(withReason("Connection or authentication failed", reason),
              "Connection or authentication failed: " + reason);
}

// No fixture is needed: the mapping yields a kind, a detail and a status, none of which depends on
// the interface language.
TEST(HttpTransportFailure, ResponsesMapOntoTheKinds) {
    struct Case {
        HttpError error;
        HttpNetworkCause cause;
        int status;
        K kind;
        std::string detail;
    };
    // The cause decides the kind for network errors; the other errors map by themselves. With no
    // error, a status of 404 counts as an HTTP answer, while status 0 means there was none and
    // becomes the kind for other failures.
    const Case cases[] = {
        {HttpError::network, HttpNetworkCause::hostNotFound, 0, K::hostNotFound, "text"},
        {HttpError::network, HttpNetworkCause::connectionRefused, 0, K::connectionRefused, "text"},
        {HttpError::network, HttpNetworkCause::connectionLost, 0, K::connectionLost, "text"},
        {HttpError::network, HttpNetworkCause::localFile, 0, K::localFile, "text"},
        {HttpError::network, HttpNetworkCause::unknown, 0, K::other, "text"},
        {HttpError::timeout, HttpNetworkCause::unknown, 0, K::timedOut, "text"},
        {HttpError::tls, HttpNetworkCause::unknown, 0, K::tls, "text"},
        {HttpError::tooLarge, HttpNetworkCause::unknown, 200, K::tooLarge, "text"},
        {HttpError::cancelled, HttpNetworkCause::unknown, 0, K::cancelled, "text"},
        {HttpError::invalidUrl, HttpNetworkCause::unknown, 0, K::invalidAddress, "text"},
        // An answer outside 2xx: its status, with "HTTP n" as the detail.
        {HttpError::none, HttpNetworkCause::unknown, 404, K::httpStatus, "HTTP 404"},
        {HttpError::none, HttpNetworkCause::unknown, 0, K::other, "text"},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        response.error = c.error;
        response.cause = c.cause;
        response.status = c.status;
        // The 404 row is left without error text, so its expected "HTTP 404" can only have been
        // built from the status. Every other row carries "text" and must hand it on unchanged.
        if (c.error != HttpError::none || c.status == 0) response.errorText = "text";
        const TransportFailure failure = transportFailure(response);
        EXPECT_EQ(failure.kind, c.kind) << int(c.error) << " " << int(c.cause);
        EXPECT_EQ(failure.detail, c.detail) << int(c.error) << " " << int(c.cause);
        // The status is passed on for the HTTP kind alone. The row for a response that is too
        // large arrives with status 200 and must still report 0, or a success code would accompany
        // a failure.
        EXPECT_EQ(failure.httpStatus, c.kind == K::httpStatus ? c.status : 0);
    }
}

}  // namespace
}  // namespace kh
