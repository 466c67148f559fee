// What the General page says when something fails or is described: the fast-LLM connection test
// through the real HTTP client against servers it cannot use (a refused port, a host name that
// does not resolve, a certificate nobody trusts), read from the section's status line in
// Simplified Chinese and English; and the first-run row's description of the wizard.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <regex>

#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_login_item.h"
#include "platform/http_client.h"
#include "support/temp_home.h"
#include "support/unreachable_servers.h"
#include "support/wait_until.h"
#include "ui/settings/fast_llm_section_model.h"
#include "ui/settings/general_page_model.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

class GeneralPageTexts : public ::testing::Test {
protected:
    GeneralPageTexts() {
        registerStandardDefaults(settings);
        SettingsStore::setStandard(&settings);
    }
    ~GeneralPageTexts() override { SettingsStore::setStandard(nullptr); }

    test::TempDir dir;
    SettingsStore settings{dir.path() / "settings.json"};
};

TEST_F(GeneralPageTexts, AFailedConnectionTestSaysWhatTheConnectionMet) {
    test::UntrustedTlsServer untrusted(dir.path() / "untrusted");
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    struct Case {
        const char* name;
        std::string baseURL;
        const char* chinese;  // patterns of the whole status line
        const char* english;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/v1",
         "^连接失败: 服务器拒绝连接（Connection refused）$",
         "^Connection failed: the server refused the connection \\(Connection refused\\)$"},
        {"no such host", "https://" + std::string(test::kUnresolvableHost) + "/v1",
         "^连接失败: 找不到服务器（Host kestrelia-errors\\.invalid not found）$",
         "^Connection failed: server not found \\(Host kestrelia-errors\\.invalid not found\\)$"},
        {"untrusted certificate", "https://127.0.0.1:" + std::to_string(untrusted.port()) + "/v1",
         "^连接失败: 无法建立安全连接（SSL handshake failed.+）$",
         "^Connection failed: no secure connection could be made \\(SSL handshake failed.+\\)$"},
    };
    FakeCredentialStore keys;
    const std::unique_ptr<HttpClient> http = makeHttpClient();
    FastLLMSectionModel section(settings, &keys, http.get());
    section.loadOnce();
    ASSERT_TRUE(test::waitUntil([&] { return section.loaded(); }));
    section.setApiKey(QStringLiteral("sk-errors"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        section.setBaseURL(QString::fromStdString(c.baseURL));
        for (const char* language : {"zh-Hans", "en"}) {
            settings.set("appLanguageOverride", std::string(language));
            QSignalSpy finished(&section, &FastLLMSectionModel::testFinished);
            section.test();
            ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 1; }, 20s));
            EXPECT_FALSE(finished.first().first().toBool());
            const std::string shown = section.statusText().toStdString();
            EXPECT_TRUE(
                std::regex_match(shown, std::regex(std::string(language) == "en" ? c.english : c.chinese)))
                << shown;
        }
    }
}

// The first-run wizard has four pages; the row that brings it back says so, naming them.
TEST_F(GeneralPageTexts, TheFirstRunRowDescribesTheFourPageWizard) {
    FakeLoginItem login;
    GeneralPageModel page(GeneralPageServices{&settings, &login, nullptr, nullptr});
    const auto detail = [&](const char* language) {
        settings.set("appLanguageOverride", std::string(language));
        return page.texts().value(QStringLiteral("reopenDetail")).toString();
    };
    const QString chinese = detail("zh-Hans");
    EXPECT_TRUE(chinese.contains(QStringLiteral("四步"))) << chinese.toStdString();
    for (const char* title : {"辅助功能", "添加设备", "语音识别", "AI 增强"})
        EXPECT_TRUE(chinese.contains(QString::fromUtf8(title))) << chinese.toStdString();
    EXPECT_TRUE(detail("zh-Hant").contains(QStringLiteral("四步")));
    const QString english = detail("en");
    EXPECT_TRUE(english.contains(QStringLiteral("four-step"))) << english.toStdString();
    EXPECT_FALSE(english.contains(QStringLiteral("three"))) << english.toStdString();
}

}  // namespace
}  // namespace kh
