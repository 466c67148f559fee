// A cloud recognition whose connection fails: the WebSocket against a refused port, a host name
// that does not resolve and a certificate nobody trusts, told in the voice state's error text in
// the interface language with the socket's own words in brackets, while the debug log keeps those
// words alone.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QUrl>

#include <regex>

#include "asr/asr_error.h"
#include "asr/websocket_connection.h"
#include "base/settings.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/unreachable_servers.h"
#include "voice/manager/error_reporting.h"

namespace kh {
namespace {

TEST(ConnectionErrorText, TheErrorStateSaysWhatTheConnectionMet) {
    test::TempDir dir;
    SettingsStore settings{std::filesystem::path{}};
    SettingsStore::setStandard(&settings);
    test::UntrustedTlsServer untrusted(dir.path() / "untrusted");
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    struct Case {
        const char* name;
        std::string url;
        TransportFailureKind kind;
        const char* chinese;  // patterns of the whole text
        const char* english;
    };
    const Case cases[] = {
        {"refused", "ws://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/",
         TransportFailureKind::connectionRefused, "^网络连接失败，请检查网络：服务器拒绝连接（.+）$",
         "^Network connection failed; please check the network: the server refused the connection \\(.+\\)$"},
        {"no such host", "wss://" + std::string(test::kUnresolvableHost) + "/",
         TransportFailureKind::hostNotFound, "^网络连接失败，请检查网络：找不到服务器（.+）$",
         "^Network connection failed; please check the network: server not found \\(.+\\)$"},
        {"untrusted certificate", "wss://127.0.0.1:" + std::to_string(untrusted.port()) + "/",
         TransportFailureKind::tls, "^网络连接失败，请检查网络：无法建立安全连接（.+）$",
         "^Network connection failed; please check the network: no secure connection could be made "
         "\\(.+\\)$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = WsConnection::create();
        const auto outcome = test::run(connection->open(QUrl(QString::fromStdString(c.url)), {}));
        ASSERT_TRUE(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const ASRConnectionError& e) {
            EXPECT_EQ(e.transportFailure().kind, c.kind) << e.what();
        } catch (...) {
            ADD_FAILURE() << "not a connection error";
        }
        for (const char* language : {"zh-Hans", "en"}) {
            settings.set("appLanguageOverride", std::string(language));
            const std::string shown = localizedErrorDescription(outcome.error);
            EXPECT_TRUE(
                std::regex_match(shown, std::regex(std::string(language) == "en" ? c.english : c.chinese)))
                << shown;
        }
        // The log line keeps the socket's own words.
        test::LogCapture log;
        ASRErrorReport report;
        report.error = outcome.error;
        handleASRError(report, nullptr, std::nullopt);
        std::string what;
        try {
            std::rethrow_exception(outcome.error);
        } catch (const std::exception& e) {
            what = e.what();
        }
        EXPECT_TRUE(log.contains("[ASR] ERROR: " + what)) << what;
    }
    SettingsStore::setStandard(nullptr);
}

}  // namespace
}  // namespace kh
