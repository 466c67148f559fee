// The first-run screens in the application binary on a private desktop (Xvfb, openbox, a private
// session bus with the accessibility bus launcher), read through AT-SPI and clicked with xdotool:
//
// - wizard page 1 changes when the desktop's accessibility is switched on from outside, with
//   nothing touching the window;
// - the repair screen says what to do where no settings can be opened, and "请求权限" turns the
//   trust on and hands over to the main content without the window losing the focus;
// - the wizard's window has one fixed size (960 × 640) the window manager cannot change;
// - the README's quick path (scripts/standin-models, then the application with the stand-in
//   runtime) counts as an earlier set-up in a fresh HOME, as it does beside a settings file: the
//   repair screen opens while Accessibility is off;
// - the last page's "完成设置" comes on by itself once the model downloaded on page 3 is usable;
// - cloud keys already in the keyring (gnome-keyring on the private bus) at a first start are an
//   earlier set-up: the wizard gives way to the repair screen while Accessibility is off.
//
// (AT-SPI does not tell whether a Qt Quick button is enabled: a press that is swallowed or taken
// tells it.)

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <thread>

#include "model_host.h"
#include "support/desktop_app.h"
#include "support/secret_service.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::named;
using test::ShownObject;

void seedSettings(const QString& home, const QByteArray& json) {
    QDir().mkpath(home + QStringLiteral("/.config/KestreliaHost"));
    QFile seed(home + QStringLiteral("/.config/KestreliaHost/settings.json"));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write(json);
}

// True while `test` finds nothing shown for `ms` (the window stays as it is).
bool staysAbsent(const test::DesktopApp& app, const test::ObjectTest& test, int ms) {
    return !app.waitFor(test, ms);
}

// Stores `secret` for one of the application's accounts with the keyring's own tool.
bool storeInKeyring(const test::DesktopSession& desktop, const QString& account, const QByteArray& secret) {
    QProcess p;
    p.setProcessEnvironment(desktop.environment());
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("store"), QStringLiteral("--label=KestreliaHost"), QStringLiteral("server"),
             QStringLiteral("com.brightmoor.KestreliaHost"), QStringLiteral("user"), account,
             QStringLiteral("type"), QStringLiteral("plaintext"), QStringLiteral("xdg:schema"),
             QStringLiteral("org.qt.keychain")});
    if (!p.waitForStarted(10000)) return false;
    p.write(secret);
    p.closeWriteChannel();
    static_cast<void>(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 30000));
    return p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// What runs the desktop's programs: no settings panel to open (not GNOME), Chinese texts.
void plainDesktop() {
    qputenv("XDG_CURRENT_DESKTOP", "openbox");
    qputenv("LANGUAGE", "zh_CN");
}

TEST(FirstRunTrustX11, WizardPageOneFollowsTheDesktopSwitchWithoutTheFocusChanging) {
    test::DesktopSession desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    plainDesktop();
    ASSERT_TRUE(desktop.setAccessibility(false));
    test::TempHome home;
    const QString homePath = QString::fromStdString(home.path().string());
    seedSettings(homePath, R"({"appLanguageOverride": "zh-Hans"})");
    test::DesktopApp app(desktop, homePath, {});

    ASSERT_TRUE(app.waitFor(named(QStringLiteral("1 / 4")))) << app.output().toStdString();
    auto turnOn = app.waitFor(named(QStringLiteral("开启")));
    ASSERT_TRUE(turnOn) << app.describe().toStdString();
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("打开辅助功能设置"))));
    // The window has shown and taken the focus; from here on nothing touches it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("开启")), 1000));

    ASSERT_TRUE(desktop.setAccessibility(true));
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("已开启")), 15000)) << app.describe().toStdString();
    EXPECT_TRUE(staysAbsent(app, named(QStringLiteral("打开辅助功能设置")), 1000));

    ASSERT_TRUE(desktop.setAccessibility(false));
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("开启")), 15000)) << app.describe().toStdString();
}

TEST(FirstRunTrustX11, RepairScreenSaysWhatToDoAndTakesTheGrantedRequestAtOnce) {
    test::DesktopSession desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    plainDesktop();
    ASSERT_TRUE(desktop.setAccessibility(false));
    test::TempHome home;
    const QString homePath = QString::fromStdString(home.path().string());
    seedSettings(homePath, R"({"hasSkippedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})");
    test::DesktopApp app(desktop, homePath, {});

    ASSERT_TRUE(app.waitFor(named(QStringLiteral("请求权限")))) << app.describe().toStdString();
    EXPECT_TRUE(app.all(named(QStringLiteral("状态"))).empty());

    // No desktop settings to open here: the screen says so, and what to do instead.
    auto open = app.waitFor(named(QStringLiteral("打开辅助功能设置")));
    ASSERT_TRUE(open) << app.describe().toStdString();
    app.click(*open);
    EXPECT_TRUE(
        app.waitFor(test::nameStarts(QStringLiteral("这个桌面没有可以从这里打开的辅助功能设置。")), 15000))
        << app.describe().toStdString();

    auto request = app.waitFor(named(QStringLiteral("请求权限")));
    ASSERT_TRUE(request) << app.describe().toStdString();
    app.click(*request);
    // Trusted at once: the screen hands over to the main content by itself.
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("状态")), 15000)) << app.describe().toStdString();
}

TEST(FirstRunTrustX11, TheWizardWindowHasOneFixedSize) {
    test::DesktopSession desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    plainDesktop();
    ASSERT_TRUE(desktop.setAccessibility(false));
    test::TempHome home;
    const QString homePath = QString::fromStdString(home.path().string());
    seedSettings(homePath, R"({"appLanguageOverride": "zh-Hans"})");
    test::DesktopApp app(desktop, homePath, {});
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("1 / 4")))) << app.output().toStdString();

    // The size hints the window manager reads: minimum and maximum both 960 × 640.
    QString hints;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QString& id : test::applicationWindows(desktop)) {
                const QString h = test::runTurning(QStringLiteral("xprop"), {"-id", id, "WM_NORMAL_HINTS"},
                                                   desktop.environment());
                if (h.contains(QStringLiteral("minimum size"))) hints = h;
            }
            return !hints.isEmpty();
        },
        15000));
    EXPECT_TRUE(hints.contains(QStringLiteral("program specified minimum size: 960 by 640")))
        << hints.toStdString();
    EXPECT_TRUE(hints.contains(QStringLiteral("program specified maximum size: 960 by 640")))
        << hints.toStdString();
}

TEST(FirstRunTrustX11, TheReadmeQuickPathIsAnEarlierSetUpWithOrWithoutSettings) {
    test::DesktopSession desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    plainDesktop();
    ASSERT_TRUE(desktop.setAccessibility(false));  // a desktop with no screen reader running
    for (const bool settingsFile : {false, true}) {
        SCOPED_TRACE(settingsFile ? "with a settings file" : "without a settings file");
        test::TempHome home;
        const QString homePath = QString::fromStdString(home.path().string());

        // "scripts/standin-models" as the README runs it: into the models folder of this HOME.
        QProcessEnvironment env = desktop.environment();
        env.insert(QStringLiteral("HOME"), homePath);
        env.insert(QStringLiteral("XDG_DATA_HOME"), homePath + QStringLiteral("/.local/share"));
        int code = -1;
        test::runTurning(QStringLiteral(KH_STANDIN_MODELS_SCRIPT), {}, env, &code);
        ASSERT_EQ(code, 0);
        ASSERT_TRUE(
            QFile::exists(homePath + QStringLiteral("/.local/share/KestreliaHost/models/manifest.json")));
        if (settingsFile) seedSettings(homePath, "{}");
        ASSERT_EQ(QFile::exists(homePath + QStringLiteral("/.config/KestreliaHost/settings.json")),
                  settingsFile);

        qputenv("KH_FUNASR_RUNTIME", KH_STANDIN_RUNTIME);
        test::DesktopApp app(desktop, homePath, {});
        EXPECT_TRUE(app.waitFor(named(QStringLiteral("请求权限")))) << app.describe().toStdString();
        EXPECT_TRUE(app.all(named(QStringLiteral("1 / 4"))).empty());
    }
}

TEST(FirstRunTrustX11, TheLastPageFinishesOnceTheDownloadedModelIsUsable) {
    test::DesktopSession desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    plainDesktop();
    test::TempHome home;
    const QString homePath = QString::fromStdString(home.path().string());
    seedSettings(homePath, R"({"appLanguageOverride": "zh-Hans"})");

    // The stand-in set served by a loopback model host, its model file held after a few bytes.
    const QString standIn = homePath + QStringLiteral("/stand-in");
    int code = -1;
    test::runTurning(QStringLiteral(KH_STANDIN_MODELS_SCRIPT), {standIn}, desktop.environment(), &code);
    ASSERT_EQ(code, 0);
    test::ModelHost host(home.path() / "model-host");
    ASSERT_TRUE(host.started());
    ModelManifest manifest;
    manifest.version = "seaco-paraformer-zh-2024-2";
    const QDir set(standIn + QStringLiteral("/seaco-paraformer-zh-2024-2"));
    for (const QString& name : set.entryList(QDir::Files, QDir::Name)) {
        QFile file(set.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        manifest.files.push_back(
            host.publish("/files/" + name.toStdString(), name.toStdString(), file.readAll().toStdString()));
    }
    ASSERT_GE(manifest.files.size(), 5u);
    host.publishManifest(manifest);
    host.setControl(R"({"hold": {"/files/model_quant.onnx": 4}})");

    qputenv("KH_FUNASR_RUNTIME", KH_STANDIN_RUNTIME);
    test::DesktopApp app(desktop, homePath,
                         {QStringLiteral("--ui-test-model-host=") + QString::fromStdString(host.url(""))});
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("1 / 4")))) << app.output().toStdString();
    for (const char* counter : {"2 / 4", "3 / 4"}) {
        auto next = app.waitFor(named(QStringLiteral("下一步")));
        ASSERT_TRUE(next) << app.describe().toStdString();
        app.click(*next);
        ASSERT_TRUE(app.waitFor(named(QString::fromUtf8(counter)))) << app.describe().toStdString();
    }
    auto download = app.waitFor(named(QStringLiteral("下载模型")));
    ASSERT_TRUE(download) << app.describe().toStdString();
    app.click(*download);
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("本地模型下载中")))) << app.describe().toStdString();
    auto next = app.waitFor(named(QStringLiteral("下一步")));
    ASSERT_TRUE(next);
    app.click(*next);
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("4 / 4")))) << app.describe().toStdString();
    // While the model is still on its way the footer is off: a press changes nothing.
    auto finish = app.waitFor(named(QStringLiteral("完成设置")));
    ASSERT_TRUE(finish) << app.describe().toStdString();
    app.click(*finish);
    EXPECT_TRUE(staysAbsent(app, named(QStringLiteral("状态")), 3000)) << app.describe().toStdString();
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("4 / 4")), 1000));

    // The rest of the model arrives and the recogniser loads; the window only ever gets presses of
    // "完成设置" (a disabled button swallows them), never a change of the focus. Once the model is
    // usable, the press hands over to the main content.
    host.setControl("{}");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            if (auto button = app.waitFor(named(QStringLiteral("完成设置")), 1000)) app.click(*button);
            return app.waitFor(named(QStringLiteral("状态")), 2000).has_value();
        },
        90000))
        << app.describe().toStdString();
}

TEST(FirstRunTrustX11, CloudKeysInTheKeyringLeadToTheRepairScreenWhileAccessibilityIsOff) {
    test::DesktopSession desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
        GTEST_SKIP() << "secret-tool (libsecret-tools) is not installed";
    plainDesktop();
    ASSERT_TRUE(desktop.setAccessibility(false));
    test::TempHome home;  // the keyring lands here too
    test::SecretService keyring(desktop.busAddress());
    if (!keyring.ready()) GTEST_SKIP() << "gnome-keyring is not available";
    ASSERT_TRUE(storeInKeyring(desktop, QStringLiteral("doubaoAppKey"), "app-key-3141"));
    ASSERT_TRUE(storeInKeyring(desktop, QStringLiteral("doubaoAccessKey"), "access-key-2718"));
    const QString homePath = QString::fromStdString(home.path().string());
    // No flag, no device, no model: only the keys tell that the system was set up before.
    seedSettings(homePath, R"({"appLanguageOverride": "zh-Hans"})");
    test::DesktopApp app(desktop, homePath, {});

    // The repair screen (its buttons are what AT-SPI shows of it).
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("请求权限")))) << app.describe().toStdString();
    EXPECT_TRUE(app.all(named(QStringLiteral("状态"))).empty()) << app.describe().toStdString();
    EXPECT_TRUE(app.all(named(QStringLiteral("1 / 4"))).empty()) << app.describe().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(app.settingsFile());
            return file.open(QIODevice::ReadOnly) &&
                   file.readAll().contains("\"hasCompletedFirstRunSetup\": true");
        },
        10000));

    // "稍后处理" hands over to the main content.
    auto later = app.waitFor(named(QStringLiteral("稍后处理")));
    ASSERT_TRUE(later) << app.describe().toStdString();
    app.click(*later);
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("状态")), 15000)) << app.describe().toStdString();
}

}  // namespace
}  // namespace kh
