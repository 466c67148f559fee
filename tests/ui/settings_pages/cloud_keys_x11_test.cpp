// The voice page's two cloud keys typed as a person types them (xdotool, each key held), in the
// application binary on a private desktop (Xvfb, openbox, a private session bus with its
// accessibility bus), read through AT-SPI.
//
// With gnome-keyring on the bus, every write reaching it is counted (CreateItem on a collection,
// seen by dbus-monitor on that bus): one typing of both keys writes each key at most once, and
// the keyring ends up holding both. Without any Secret Service, the status line that says the keys
// were not stored is read by a screen reader. With neither keys nor a local runtime the page says
// that nothing can be dictated yet. Keys an earlier version kept in the settings file go into the
// keyring at the first start and out of the file; with no keyring to take them they stay in the
// file, in use, and the page says so.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <iostream>
#include <memory>
#include <vector>

#include "support/desktop_app.h"
#include "support/secret_service.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::named;
using test::ShownObject;

constexpr const char* kAppKey = "app-key-3141";
constexpr const char* kAccessKey = "access-key-2718";

QString keyringValue(const test::DesktopSession& desktop, const QString& account) {
    return test::runTurning(QStringLiteral("secret-tool"),
                            {"lookup", "server", "com.brightmoor.KestreliaHost", "user", account},
                            desktop.environment());
}

// The writes reaching the Secret Service on the desktop's bus, as the monitor saw them: one entry
// per CreateItem call, holding its arguments as dbus-monitor prints them.
class SecretWrites {
public:
    explicit SecretWrites(const test::DesktopSession& desktop) {
        monitor_.setProcessEnvironment(desktop.environment());
        monitor_.start(QStringLiteral("dbus-monitor"),
                       {QStringLiteral("--address"), QString::fromStdString(desktop.busAddress()),
                        QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Collection',"
                                       "member='CreateItem'")});
        // The monitor is in place once the bus has told it its name.
        ready_ = monitor_.waitForStarted(5000) &&
                 QTest::qWaitFor([&] { return read().contains(QStringLiteral("NameAcquired")); }, 10000);
    }
    ~SecretWrites() {
        monitor_.kill();
        monitor_.waitForFinished(3000);
    }
    bool ready() const { return ready_; }
    // The calls so far.
    std::vector<QString> calls() {
        read();
        std::vector<QString> out;
        const QStringList parts = output_.split(QStringLiteral("method call"));
        for (qsizetype i = 1; i < parts.size(); ++i)
            if (parts[i].contains(QStringLiteral("member=CreateItem"))) out.push_back(parts[i]);
        return out;
    }
    int callsFor(const QString& account) {
        int n = 0;
        for (const QString& call : calls())
            if (call.contains(QLatin1Char('"') + account + QLatin1Char('"'))) ++n;
        return n;
    }

private:
    const QString& read() {
        output_ += QString::fromUtf8(monitor_.readAllStandardOutput());
        return output_;
    }
    QProcess monitor_;
    QString output_;
    bool ready_ = false;
};

// The two key fields of the page: the Access Key is the page's one password field, the App Key
// the text field just before it (the hotword box above them is a text field too).
std::vector<ShownObject> keyFields(const test::DesktopApp& app) {
    std::optional<ShownObject> text;
    for (const ShownObject& o : app.shown()) {
        if (o.role == QLatin1String("text")) text = o;
        if (o.role == QLatin1String("password text")) {
            if (!text) return {};
            return {*text, o};
        }
    }
    return {};
}

// Types `text` into the focused field at a person's pace: xdotool holds each key down for half of
// the 120 ms between keys.
void typeHeld(const test::DesktopSession& desktop, const QString& text) {
    desktop.xdotool({"type", "--delay", "120", text});
}

class CloudKeysX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
        ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                      "appLanguageOverride": "zh-Hans",
                                                      "asrEngine": "doubao"})"));
    }
    // Starts the application on the voice page and types both keys, leaving each field with Tab.
    void typeBothKeys() {
        app = std::make_unique<test::DesktopApp>(
            desktop, homePath,
            QStringList{QStringLiteral("--ui-test-tab=settings"),
                        QStringLiteral("--ui-test-settings-category=voice")});
        // The cloud section sits at the foot of the page: scrolled to with the wheel.
        const auto engine = app->waitFor(named(QStringLiteral("豆包云端")));
        ASSERT_TRUE(engine) << app->output().toStdString();
        desktop.xdotool({"mousemove", "--sync", QString::number(engine->centreX()),
                         QString::number(engine->centreY() + 120)});
        std::vector<ShownObject> fields;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                desktop.xdotool({"click", "--repeat", "5", "5"});
                fields = keyFields(*app);
                return fields.size() == 2;
            },
            30000))
            << app->describe().toStdString();
        app->click(fields[0]);
        ASSERT_TRUE(app->waitFor([](const ShownObject& o) { return o.role == "text" && o.has("focused"); }))
            << app->describe().toStdString();
        typeHeld(desktop, QString::fromLatin1(kAppKey));
        app->key(QStringLiteral("Tab"));
        ASSERT_TRUE(app->waitFor([](const ShownObject& o) {
            return o.role == "password text" && o.has("focused");
        })) << app->describe().toStdString();
        typeHeld(desktop, QString::fromLatin1(kAccessKey));
        app->key(QStringLiteral("Tab"));
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
    std::unique_ptr<test::DesktopApp> app;
};

TEST_F(CloudKeysX11Test, OneTypingOfBothKeysWritesEachKeyAtMostOnce) {
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")).isEmpty())
        GTEST_SKIP() << "secret-tool or dbus-monitor is not installed";
    test::SecretService keyring(desktop.busAddress());
    if (!keyring.ready()) GTEST_SKIP() << "gnome-keyring is not available";
    SecretWrites writes(desktop);
    ASSERT_TRUE(writes.ready());

    typeBothKeys();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return keyringValue(desktop, QStringLiteral("doubaoAccessKey")) == QLatin1String(kAccessKey); },
        20000))
        << app->describe().toStdString();
    EXPECT_EQ(keyringValue(desktop, QStringLiteral("doubaoAppKey")), QLatin1String(kAppKey));
    // Whatever was still on its way has arrived once the check row says the keys are there.
    EXPECT_TRUE(app->waitFor(named(QStringLiteral("未检测")))) << app->describe().toStdString();
    const int appWrites = writes.callsFor(QStringLiteral("doubaoAppKey"));
    const int accessWrites = writes.callsFor(QStringLiteral("doubaoAccessKey"));
    std::cout << "[cloud keys] keyring writes for one typing: App Key " << appWrites << ", Access Key "
              << accessWrites << ", all " << writes.calls().size() << "\n";
    EXPECT_EQ(appWrites, 1);
    EXPECT_EQ(accessWrites, 1);
    EXPECT_EQ(writes.calls().size(), 2u);
}

TEST_F(CloudKeysX11Test, KeysNoKeyringTookAreSaidToAScreenReader) {
    // No Secret Service on the bus at all.
    typeBothKeys();
    const QString said =
        QStringLiteral("密钥未能保存：没有可用的系统密钥环。已输入的密钥只在本次运行中有效。");
    const auto found = app->waitFor(named(said));
    EXPECT_TRUE(found) << app->describe().toStdString();
}

QString settingsText(const QString& homePath) {
    QFile file(homePath + QStringLiteral("/.config/KestreliaHost/settings.json"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

constexpr const char* kOldKeysSettings = R"({"hasCompletedFirstRunSetup": true,
                                             "appLanguageOverride": "zh-Hans",
                                             "asrEngine": "doubao",
                                             "doubaoAppKey": "old-app-1618",
                                             "doubaoAccessKey": "old-access-1414"})";

const QStringList kVoicePage{QStringLiteral("--ui-test-tab=settings"),
                             QStringLiteral("--ui-test-settings-category=voice")};

TEST_F(CloudKeysX11Test, OldSettingsKeysMoveIntoTheKeyringAtTheFirstStart) {
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
        GTEST_SKIP() << "secret-tool is not installed";
    test::SecretService keyring(desktop.busAddress());
    if (!keyring.ready()) GTEST_SKIP() << "gnome-keyring is not available";
    ASSERT_TRUE(test::writeSettings(homePath, kOldKeysSettings));
    app = std::make_unique<test::DesktopApp>(desktop, homePath, kVoicePage);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return keyringValue(desktop, QStringLiteral("doubaoAppKey")) == QLatin1String("old-app-1618") &&
                   keyringValue(desktop, QStringLiteral("doubaoAccessKey")) ==
                       QLatin1String("old-access-1414");
        },
        60000))
        << app->output().toStdString();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !settingsText(homePath).contains(QStringLiteral("old-")); }, 20000))
        << settingsText(homePath).toStdString();
    EXPECT_FALSE(settingsText(homePath).contains(QStringLiteral("doubaoAppKey")));
    EXPECT_FALSE(settingsText(homePath).contains(QStringLiteral("doubaoAccessKey")));
    // The keys are in use: the page has something to dictate with, and no save problem.
    ASSERT_TRUE(app->waitFor(named(QStringLiteral("豆包云端")))) << app->describe().toStdString();
    EXPECT_TRUE(app->all(named(QStringLiteral("还不能听写：没有可用的识别方式"))).empty())
        << app->describe().toStdString();
    EXPECT_TRUE(app->all(test::nameStarts(QStringLiteral("设置文件中的旧密钥"))).empty())
        << app->describe().toStdString();

    // A second start finds them in the keyring and the file stays without them.
    app.reset();
    test::DesktopApp again(desktop, homePath, kVoicePage);
    ASSERT_TRUE(again.waitFor(named(QStringLiteral("豆包云端")))) << again.describe().toStdString();
    EXPECT_TRUE(again.all(named(QStringLiteral("还不能听写：没有可用的识别方式"))).empty())
        << again.describe().toStdString();
    EXPECT_FALSE(settingsText(homePath).contains(QStringLiteral("old-")));
}

// A keyring too busy to answer for a while at the first start (a loaded machine) still takes both
// old keys: none stays in the file, and the page never says there is no keyring.
TEST_F(CloudKeysX11Test, OldSettingsKeysWaitForAKeyringSlowToAnswer) {
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
        GTEST_SKIP() << "secret-tool is not installed";
    test::SecretService keyring(desktop.busAddress());
    if (!keyring.ready()) GTEST_SKIP() << "gnome-keyring is not available";
    ASSERT_TRUE(test::writeSettings(homePath, kOldKeysSettings));
    keyring.pause();
    QTimer::singleShot(8000, [&] { keyring.resume(); });
    app = std::make_unique<test::DesktopApp>(desktop, homePath, kVoicePage);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !settingsText(homePath).contains(QStringLiteral("old-")); }, 60000))
        << settingsText(homePath).toStdString() << app->describe().toStdString();
    EXPECT_EQ(keyringValue(desktop, QStringLiteral("doubaoAppKey")), QLatin1String("old-app-1618"));
    EXPECT_EQ(keyringValue(desktop, QStringLiteral("doubaoAccessKey")), QLatin1String("old-access-1414"));
    ASSERT_TRUE(app->waitFor(named(QStringLiteral("豆包云端")))) << app->describe().toStdString();
    EXPECT_TRUE(app->all(test::nameStarts(QStringLiteral("设置文件中的旧密钥"))).empty())
        << app->describe().toStdString();
    EXPECT_TRUE(app->all(named(QStringLiteral("还不能听写：没有可用的识别方式"))).empty())
        << app->describe().toStdString();
}

TEST_F(CloudKeysX11Test, OldSettingsKeysNoKeyringTakesStayInTheFileAndAreSaid) {
    // No Secret Service on the bus at all.
    ASSERT_TRUE(test::writeSettings(homePath, kOldKeysSettings));
    app = std::make_unique<test::DesktopApp>(desktop, homePath, kVoicePage);
    const QString said = QStringLiteral(
        "设置文件中的旧密钥未能移入系统密钥环：没有可用的系统密钥环。密钥仍留在设置文件中，下次启动时再试。");
    EXPECT_TRUE(app->waitFor(named(said))) << app->describe().toStdString();
    // In use for this run all the same, and never lost.
    EXPECT_TRUE(app->all(named(QStringLiteral("还不能听写：没有可用的识别方式"))).empty())
        << app->describe().toStdString();
    const QString settings = settingsText(homePath);
    EXPECT_TRUE(settings.contains(QStringLiteral("old-app-1618"))) << settings.toStdString();
    EXPECT_TRUE(settings.contains(QStringLiteral("old-access-1414"))) << settings.toStdString();
}

// A copy with neither cloud keys nor a local recognition runtime cannot dictate: the voice page
// says so, in each interface language; with a runtime where it is looked for, it does not.
TEST_F(CloudKeysX11Test, TheVoicePageSaysWhenNothingCanRecognise) {
    const struct {
        const char* language;
        const char* said;
    } cases[] = {
        {"zh-Hans", "还不能听写：没有可用的识别方式"},
        {"zh-Hant", "還不能聽寫：沒有可用的辨識方式"},
        {"en", "Dictation is not possible yet: no recogniser is available"},
    };
    const QStringList voicePage{QStringLiteral("--ui-test-tab=settings"),
                                QStringLiteral("--ui-test-settings-category=voice")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(test::writeSettings(homePath, QStringLiteral(R"({"hasCompletedFirstRunSetup": true,
                                                                   "appLanguageOverride": "%1"})")
                                                      .arg(QString::fromLatin1(c.language))
                                                      .toUtf8()));
        test::DesktopApp shown(desktop, homePath, voicePage);
        EXPECT_TRUE(shown.waitFor(named(QString::fromUtf8(c.said)))) << shown.describe().toStdString();
    }
    // A runtime library in the models folder: the line is gone (the page is up: its engine choice).
    const QString runtime = homePath + QStringLiteral("/.local/share/KestreliaHost/models/runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile library(runtime + QStringLiteral("/libfunasr_runtime.so"));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.close();
    test::DesktopApp withRuntime(desktop, homePath, voicePage);
    ASSERT_TRUE(withRuntime.waitFor(named(QStringLiteral("Local Paraformer"))))
        << withRuntime.describe().toStdString();
    EXPECT_TRUE(withRuntime.all(named(QString::fromUtf8(cases[2].said))).empty())
        << withRuntime.describe().toStdString();
}

}  // namespace
}  // namespace kh
