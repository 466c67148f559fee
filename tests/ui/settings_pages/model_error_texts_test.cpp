// The local engine section when the model store reaches no usable server: the manifest request
// (Qt) and a file download (libcurl) against a refused port, a host name that does not resolve and
// a certificate nobody trusts, each failure line read from the section in Simplified Chinese and
// English: the store's summary, the kind of failure in the interface language, the transport's
// own words in brackets.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <regex>

#include "asr/models/model_host.h"
#include "asr/models/model_test_support.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "l10n/transport_error_text.h"
#include "support/unreachable_servers.h"
#include "ui/settings_pages/local_engine_section_model.h"

namespace kh {
namespace {

struct Case {
    const char* name;
    std::string url;
    const char* chinese;  // patterns of the whole failure line
    const char* english;
    bool lookup = false;  // the server's name is looked up
};

class ModelErrorTexts : public ::testing::Test {
protected:
    ModelErrorTexts() { SettingsStore::setStandard(&settings); }
    ~ModelErrorTexts() override { SettingsStore::setStandard(nullptr); }

    // Runs the offline download with the manifest at `manifestUrl` in each language and compares
    // the section's failure line (and its status line, which carries the same message).
    void expectFailure(const Case& c, const std::string& manifestUrl) {
        SCOPED_TRACE(c.name);
        ModelStoreConfig config;
        config.modelsDir = dir.path() / "models";
        config.manifestUrl = manifestUrl;
        config.expectedVersion = "seaco-paraformer-zh-2024-2";
        config.manifestTimeout = test::kLookupFailureTimeout;
        ASRModelManager manager(*http, config);
        LocalEngineSectionModel section(manager, [] {});
        ModelSetBlock& offline = *section.offline();
        for (const char* language : {"zh-Hans", "en"}) {
            settings.set("appLanguageOverride", std::string(language));
            // This machine's resolver can drop a query and answer after the request's time; a
            // lookup that timed out is made again, at most three times in all.
            std::string line;
            for (int attempt = 0; attempt < 3; ++attempt) {
                QCoro::waitFor(manager.downloadModels());
                line = offline.failureText().toStdString();
                if (!c.lookup ||
                    line.find(transportFailurePhrase(TransportFailureKind::timedOut)) == std::string::npos)
                    break;
            }
            ASSERT_EQ(manager.state().kind, ModelDownloadState::Kind::failed);
            EXPECT_TRUE(offline.showFailure());
            EXPECT_TRUE(
                std::regex_match(line, std::regex(std::string(language) == "en" ? c.english : c.chinese)))
                << line;
            EXPECT_EQ(offline.statusText().toStdString(), AppL10n::tr("失败: %@", line));
        }
    }

    test::TempDir dir;
    SettingsStore settings{std::filesystem::path{}};
    std::unique_ptr<HttpClient> http = makeHttpClient();
};

TEST_F(ModelErrorTexts, AManifestFromNoUsableServerIsToldInTheInterfaceLanguage) {
    test::UntrustedTlsServer untrusted(dir.path() / "untrusted");
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    const std::string path = "/models-seaco/manifest.json";
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + path,
         "^无法拉取模型清单: 服务器拒绝连接（Connection refused）$",
         "^Cannot fetch the model manifest: the server refused the connection \\(Connection refused\\)$"},
        {"no such host", "https://" + std::string(test::kUnresolvableHost) + path,
         "^无法拉取模型清单: 找不到服务器（Host kestrelia-errors\\.invalid not found）$",
         "^Cannot fetch the model manifest: server not found \\(Host kestrelia-errors\\.invalid not "
         "found\\)$",
         true},
        {"untrusted certificate", "https://127.0.0.1:" + std::to_string(untrusted.port()) + path,
         "^无法拉取模型清单: 无法建立安全连接（SSL handshake failed.+）$",
         "^Cannot fetch the model manifest: no secure connection could be made \\(SSL handshake "
         "failed.+\\)$"},
    };
    for (const Case& c : cases)
        expectFailure(c, c.url);
}

TEST_F(ModelErrorTexts, AFileFromNoUsableServerIsToldInTheInterfaceLanguage) {
    test::ModelHost host(dir.path() / "host");
    ASSERT_TRUE(host.started());
    test::UntrustedTlsServer untrusted(dir.path() / "untrusted");
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    const std::string file = "/files/model_quant.onnx";
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + file,
         "^下载 model_quant\\.onnx 失败: 服务器拒绝连接（.+）$",
         "^Downloading model_quant\\.onnx failed: the server refused the connection \\(.+\\)$"},
        {"no such host", "https://" + std::string(test::kUnresolvableHost) + file,
         "^下载 model_quant\\.onnx 失败: 找不到服务器（.*kestrelia-errors\\.invalid.*）$",
         "^Downloading model_quant\\.onnx failed: server not found \\(.*kestrelia-errors\\.invalid.*\\)$",
         true},
        {"untrusted certificate", "https://127.0.0.1:" + std::to_string(untrusted.port()) + file,
         "^下载 model_quant\\.onnx 失败: 无法建立安全连接（.+）$",
         "^Downloading model_quant\\.onnx failed: no secure connection could be made \\(.+\\)$"},
    };
    for (const Case& c : cases) {
        ModelManifest manifest;
        manifest.version = "seaco-paraformer-zh-2024-2";
        manifest.files = {{"model_quant.onnx", c.url, std::string(64, 'a'), 1000}};
        host.publishManifest(manifest);
        expectFailure(c, host.url("/models-seaco/manifest.json"));
    }
}

}  // namespace
}  // namespace kh
