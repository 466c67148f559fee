// The cloud recognition section against the fake cloud service on 127.0.0.1 over TLS: an accepted
// check (green, "配置可用", fingerprints equal to `sha256sum` of the trimmed keys), an error code
// (red, the stored message as plain text), a refused connection; an edited key shows
// "配置已变更，建议重新检测" and restoring it shows the stored result again. Also the
// notification answer of the desktop probe with and without a service on a private bus.

#include <gtest/gtest.h>

#include <QDBusConnection>

#include <QCoro/QCoroTask>

#include <regex>
#include <vector>

#include "asr/asr_test_support.h"
#include "asr/doubao_settings.h"
#include "asr/test_tls.h"
#include "base/process_runner.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "l10n/key_save_text.h"
#include "platform/permission_probe.h"
#include "platform/private_bus.h"
#include "support/unreachable_servers.h"
#include "support/wait_until.h"
#include "ui/kit/theme.h"
#include "ui/settings_pages/cloud_section_model.h"
#include "voice/manager/cloud_key_check.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::FakeDoubaoServer;

std::string sha256sum(const std::string& text) {
    ProcessOptions options;
    options.stdinData = text;
    const ProcessResult result = runProcess({"sha256sum"}, options);
    return result.ok() ? result.out.substr(0, 64) : "sha256sum failed: " + result.error;
}

class CloudSectionTest : public test::ServerTest {
protected:
    void SetUp() override {
        test::ServerTest::SetUp();
        std::string error;
        std::filesystem::create_directories(dir.path() / "tls");
        tls = test::makeTestTls(dir.path() / "tls", error);
        if (!tls) GTEST_SKIP() << error;
        tlsServer = std::make_unique<FakeDoubaoServer>(tls->server);
        ASSERT_TRUE(tlsServer->listen());
        settings = std::make_unique<SettingsStore>(dir.path() / "settings.json");
        SettingsStore::setStandard(settings.get());
        registerStandardDefaults(*settings);
        settings->set("appLanguageOverride", std::string("zh-Hans"));
        useHost(tlsServer->port());
        check = std::make_unique<CloudKeyCheck>(*settings, [this] { return keys; });
        check->configureClientForTesting = [this](DoubaoASRClient& c) {
            c.setTlsConfigurationForTesting(tls->client);
        };
        CloudSectionSources sources;
        sources.settings = settings.get();
        sources.check = check.get();
        sources.keys = [this] { return keys; };
        // As the voice manager does: typed keys are in use at once, a store writes them.
        sources.editKeys = [this](const std::string& app, const std::string& access) {
            keys = {doubao::trimKey(app), doubao::trimKey(access)};
        };
        sources.storeKeys = [this](const std::string& app, const std::string& access) {
            keys = {doubao::trimKey(app), doubao::trimKey(access)};
            stores.push_back(keys);
        };
        sources.saveProblem = [this] { return saveProblem; };
        section = std::make_unique<CloudSectionModel>(sources);
    }
    void TearDown() override {
        section.reset();
        SettingsStore::setStandard(nullptr);
        test::ServerTest::TearDown();
    }
    void useHost(quint16 port) {
        settings->set(doubao::DoubaoSettings::kHostKey, "127.0.0.1:" + std::to_string(port));
    }
    void runCheck() {
        int finished = 0;
        const QMetaObject::Connection counted =
            QObject::connect(section.get(), &CloudSectionModel::checkFinished, [&] { ++finished; });
        section->check();
        EXPECT_TRUE(section->checking());
        EXPECT_EQ(section->statusText(), AppL10n::qtr(QStringLiteral("正在检测配置...")));
        EXPECT_EQ(section->dotColor(), Theme::instance().orange());
        EXPECT_FALSE(section->checkEnabled());
        EXPECT_TRUE(test::waitUntil([&] { return finished == 1; }, 20s));
        QObject::disconnect(counted);
    }

    std::optional<test::TestTls> tls;
    std::unique_ptr<FakeDoubaoServer> tlsServer;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<CloudKeyCheck> check;
    std::unique_ptr<CloudSectionModel> section;
    doubao::Keys keys;
    std::vector<doubao::Keys> stores;  // each store asked for, in order
    std::string saveProblem;
};

// Typing never stores: the keys are stored once both fields are filled and one is left, or by the
// check; leaving a field while the other is empty stores nothing.
TEST_F(CloudSectionTest, KeysAreStoredWhenBothAreFilledAndAFieldIsLeftNeverPerKeystroke) {
    const auto typeInto = [&](void (CloudSectionModel::*set)(const QString&), const QString& text) {
        for (int i = 1; i <= text.size(); ++i)
            (section.get()->*set)(text.left(i));
    };
    typeInto(&CloudSectionModel::setAppKey, QStringLiteral("app-key-3141"));
    EXPECT_TRUE(stores.empty());
    EXPECT_EQ(keys.appKey, "app-key-3141");  // in use at once
    section->keyFieldLeft();                 // the access key is still empty
    EXPECT_TRUE(stores.empty());
    typeInto(&CloudSectionModel::setAccessKey, QStringLiteral("access-key-2718"));
    EXPECT_TRUE(stores.empty());
    EXPECT_TRUE(section->checkEnabled());
    section->keyFieldLeft();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].appKey, "app-key-3141");
    EXPECT_EQ(stores[0].accessKey, "access-key-2718");

    // An edit that is not left yet is stored by the check, before it runs.
    section->setAccessKey(QStringLiteral("access-key-2719"));
    EXPECT_EQ(stores.size(), 1u);
    runCheck();
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[1].accessKey, "access-key-2719");
    // Both emptied and left: stored (removed); one emptied: kept until both are filled again.
    section->setAppKey(QString());
    section->keyFieldLeft();
    EXPECT_EQ(stores.size(), 2u);
    section->setAccessKey(QString());
    section->keyFieldLeft();
    ASSERT_EQ(stores.size(), 3u);
    EXPECT_TRUE(stores[2].appKey.empty() && stores[2].accessKey.empty());
}

// Keys the keyring did not store are in use for this run only: the section says so, in red, in
// the interface language, until a save succeeds; then it says what it said before.
TEST_F(CloudSectionTest, KeysTheKeyringDidNotStoreAreShownAsNotSaved) {
    section->setAppKey(QStringLiteral("app"));
    section->setAccessKey(QStringLiteral("access"));
    const QString before = section->statusText();
    struct Case {
        const char* language;
        KeySaveFailure failure;
        std::string detail;
        const char* shown;
    };
    const Case cases[] = {
        {"zh-Hans", KeySaveFailure::unavailable, "",
         "密钥未能保存：没有可用的系统密钥环。已输入的密钥只在本次运行中有效。"},
        {"zh-Hans", KeySaveFailure::refused, "dismissed",
         "密钥未能保存：系统密钥环拒绝了保存（dismissed）。已输入的密钥只在本次运行中有效。"},
        {"en", KeySaveFailure::refused, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        settings->set("appLanguageOverride", std::string(c.language));
        int changes = 0;
        const QMetaObject::Connection counted =
            QObject::connect(section.get(), &SettingsPageBase::changed, [&] { ++changes; });
        saveProblem = keySaveFailureText(c.failure, c.detail);
        section->saveStateChanged();
        EXPECT_GE(changes, 1);
        if (c.shown) {
            EXPECT_EQ(section->statusText(), QString::fromUtf8(c.shown));
        }
        EXPECT_EQ(section->statusText(), QString::fromStdString(saveProblem));
        if (std::string(c.language) == "en") {
            EXPECT_FALSE(section->statusText().contains(QStringLiteral("密钥")));
        }
        EXPECT_EQ(section->dotColor(), Theme::instance().red());
        EXPECT_EQ(section->textColor(), Theme::instance().red());
        QObject::disconnect(counted);
    }
    settings->set("appLanguageOverride", std::string("zh-Hans"));
    saveProblem.clear();
    section->saveStateChanged();
    EXPECT_EQ(section->statusText(), before);
}

TEST_F(CloudSectionTest, AnAcceptedCheckAndAnEditedKey) {
    const Theme& theme = Theme::instance();
    EXPECT_EQ(section->statusText(), QStringLiteral("未配置完整"));
    EXPECT_EQ(section->dotColor(), withAlpha(theme.secondary(), 0.65));
    EXPECT_EQ(section->checkButton(), QStringLiteral("检测配置"));
    EXPECT_FALSE(section->checkEnabled());
    section->setAppKey(QStringLiteral("  app-key-1\n"));
    section->setAccessKey(QStringLiteral("   "));  // only spaces: still missing
    EXPECT_FALSE(section->checkEnabled());
    section->setAccessKey(QStringLiteral("access-key-1 "));
    EXPECT_EQ(section->statusText(), QStringLiteral("未检测"));
    EXPECT_TRUE(section->checkEnabled());

    runCheck();
    EXPECT_EQ(section->statusText(), QStringLiteral("配置可用"));
    EXPECT_EQ(section->dotColor(), theme.green());
    EXPECT_EQ(section->textColor(), theme.secondary());
    EXPECT_EQ(section->checkButton(), QStringLiteral("重新检测"));
    EXPECT_EQ(settings->stringValue(CloudKeyCheck::kAppFingerprintKey), sha256sum("app-key-1"));
    EXPECT_EQ(settings->stringValue(CloudKeyCheck::kAccessFingerprintKey), sha256sum("access-key-1"));

    section->setAccessKey(QStringLiteral("access-key-2"));
    EXPECT_EQ(section->statusText(), QStringLiteral("配置已变更，建议重新检测"));
    EXPECT_EQ(section->dotColor(), theme.orange());
    EXPECT_TRUE(section->checkEnabled());
    section->setAccessKey(QStringLiteral("access-key-1"));
    EXPECT_EQ(section->statusText(), QStringLiteral("配置可用"));
    EXPECT_EQ(section->dotColor(), theme.green());
}

TEST_F(CloudSectionTest, AnErrorCodeIsShownRedAsPlainStoredText) {
    tlsServer->onRequest = {FakeDoubaoServer::send(FakeDoubaoServer::errorFrame(45000001, "<b>bad</b>"))};
    section->setAppKey(QStringLiteral("app"));
    section->setAccessKey(QStringLiteral("access"));
    runCheck();
    const QString message = QString::fromStdString(settings->stringValue(CloudKeyCheck::kMessageKey));
    EXPECT_TRUE(message.contains(QStringLiteral("45000001"))) << message.toStdString();
    EXPECT_EQ(section->statusText(), message);
    EXPECT_EQ(section->dotColor(), Theme::instance().red());
    EXPECT_EQ(section->textColor(), Theme::instance().red());
    // A key emptied after a failed check: incomplete, the text stays red, the button disabled.
    section->setAppKey(QString());
    EXPECT_EQ(section->statusText(), QStringLiteral("未配置完整"));
    EXPECT_EQ(section->textColor(), Theme::instance().red());
    EXPECT_EQ(section->checkButton(), QStringLiteral("重新检测"));
    EXPECT_FALSE(section->checkEnabled());
}

// A service the check cannot reach: a failed check whose line gives the summary and then what the
// connection met, translated, with the socket's own words in brackets, in the interface language.
TEST_F(CloudSectionTest, ARefusedConnectionIsAFailedCheck) {
    test::UntrustedTlsServer untrusted(dir.path() / "untrusted");
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    struct Case {
        const char* name;
        std::string host;
        const char* chinese;  // patterns of the whole line
        const char* english;
    };
    const Case cases[] = {
        {"refused", "127.0.0.1:" + std::to_string(test::closedLoopbackPort()),
         "^连接或鉴权失败，请检查密钥和 ASR 资源授权：服务器拒绝连接（Connection refused）$",
         "^Connection or authentication failed; check the keys and the ASR resource grant: "
         "the server refused the connection \\(Connection refused\\)$"},
        {"no such host", test::kUnresolvableHost,
         "^连接或鉴权失败，请检查密钥和 ASR 资源授权：找不到服务器（.*not found）$",
         "^Connection or authentication failed; check the keys and the ASR resource grant: "
         "server not found \\(.*not found\\)$"},
        {"untrusted certificate", "127.0.0.1:" + std::to_string(untrusted.port()),
         "^连接或鉴权失败，请检查密钥和 ASR 资源授权：无法建立安全连接（.+）$",
         "^Connection or authentication failed; check the keys and the ASR resource grant: "
         "no secure connection could be made \\(.+\\)$"},
    };
    section->setAppKey(QStringLiteral("app"));
    section->setAccessKey(QStringLiteral("access"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->set(doubao::DoubaoSettings::kHostKey, c.host);
        for (const char* language : {"zh-Hans", "en"}) {
            settings->set("appLanguageOverride", std::string(language));
            runCheck();
            EXPECT_EQ(settings->stringValue(CloudKeyCheck::kStatusKey), "failed");
            const std::string shown = section->statusText().toStdString();
            EXPECT_TRUE(
                std::regex_match(shown, std::regex(std::string(language) == "en" ? c.english : c.chinese)))
                << shown;
            EXPECT_EQ(section->dotColor(), Theme::instance().red());
        }
    }
}

TEST_F(CloudSectionTest, AStatusOutsideTheThreeIsUnchecked) {
    keys = {"app", "access"};
    section->reloadKeys();
    settings->set(CloudKeyCheck::kStatusKey, std::string("maybe"));
    EXPECT_EQ(section->statusText(), QStringLiteral("未检测"));
    EXPECT_EQ(section->checkButton(), QStringLiteral("检测配置"));
    EXPECT_EQ(section->dotColor(), withAlpha(Theme::instance().secondary(), 0.65));
}

TEST(DesktopPermissionProbe, TheNotificationRowFollowsTheServiceOnTheBus) {
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon not available";
    auto probe = makePermissionProbe([] { return false; });
    EXPECT_FALSE(probe->notificationServiceOwned());

    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                            QStringLiteral("kh-fake-notify"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    EXPECT_TRUE(probe->notificationServiceOwned());
    service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    EXPECT_FALSE(probe->notificationServiceOwned());
    QDBusConnection::disconnectFromBus(QStringLiteral("kh-fake-notify"));
}

}  // namespace
}  // namespace kh
