// The application binary as a user starts it (temporary HOME) on a private desktop (Xvfb, openbox,
// a private session bus with its accessibility bus), read through AT-SPI and clicked with
// xdotool: on a computer without a Bluetooth adapter the device tab and the discovery sheet say
// so; a start after quitting on the settings tab opens on the device tab while no device is
// connected;
// a language change keeps the shown tab marked in the tab bar and retitles the window.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "support/desktop_app.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::ShownObject;

// A Bluetooth controller the kernel knows ("hci0", ...).
bool hasBluetoothController() {
    for (const QString& name :
         QDir(QStringLiteral("/sys/class/bluetooth")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        bool number = false;
        if (name.startsWith(QLatin1String("hci"))) name.mid(3).toInt(&number);
        if (number) return true;
    }
    return false;
}

test::ObjectTest tab(const QString& title) {
    return [title](const ShownObject& o) { return o.role == QLatin1String("page tab") && o.name == title; };
}

class MainWindowStartX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
        ASSERT_TRUE(test::writeSettings(
            homePath, R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})"));
    }
    std::unique_ptr<test::DesktopApp> start(const QStringList& arguments = {}) {
        return std::make_unique<test::DesktopApp>(desktop, homePath, arguments);
    }
    QJsonObject settings() const {
        QFile file(homePath + QStringLiteral("/.config/KestreliaHost/settings.json"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // Waits until the tab `title` is the one the tab bar marks.
    bool waitForMarkedTab(const test::DesktopApp& app, const QString& title) const {
        return app
            .waitFor([&](const ShownObject& o) { return tab(title)(o) && o.has(QStringLiteral("checked")); })
            .has_value();
    }
    // The window's title as the window manager shows it.
    QString windowTitle() const {
        const QString id =
            desktop.xdotool({"search", "--onlyvisible", "--class", "kestreliahost"}).section('\n', 0, 0);
        return id.isEmpty() ? QString() : desktop.xdotool({"getwindowname", id});
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
};

TEST_F(MainWindowStartX11Test, WithoutAnAdapterTheDeviceTabAndTheSheetSaySo) {
    if (hasBluetoothController()) GTEST_SKIP() << "this computer has a Bluetooth controller";
    auto app = start();
    // Nothing chosen yet and no device: the device tab, with the reason above its empty state.
    ASSERT_TRUE(app->waitFor(test::named(QStringLiteral("未找到蓝牙适配器"))))
        << app->output().toStdString() << app->describe().toStdString();
    EXPECT_TRUE(waitForMarkedTab(*app, QStringLiteral("设备")));
    EXPECT_TRUE(app->waitFor(test::named(
        QStringLiteral("这台电脑没有蓝牙适配器，无法扫描设备。接入蓝牙适配器后重新打开本 App。"))));

    // The sheet says it too, in place of "ready to scan", and offers no scan.
    auto add = app->waitFor(test::named(QStringLiteral("添加设备")));
    ASSERT_TRUE(add) << app->describe().toStdString();
    app->click(*add);
    std::optional<ShownObject> scan;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            scan = std::nullopt;
            for (const ShownObject& o : app->shown())
                if (o.name == QStringLiteral("开始扫描") && o.role == QLatin1String("push button")) scan = o;
            return scan && app->all(test::named(QStringLiteral("未找到蓝牙适配器"))).size() == 2;
        },
        15000))
        << app->describe().toStdString();
    EXPECT_TRUE(app->all(test::named(QStringLiteral("准备扫描设备"))).empty());
    // Pressing it starts nothing, and the reason stays.
    app->click(*scan);
    QTest::qWait(500);
    EXPECT_TRUE(app->all(test::named(QStringLiteral("停止扫描"))).empty());
    EXPECT_EQ(app->all(test::named(QStringLiteral("未找到蓝牙适配器"))).size(), 2u)
        << app->describe().toStdString();
    // The sheet's close button: the symbol button right of the scan button, named by its help.
    std::optional<ShownObject> close;
    for (const ShownObject& o : app->all(test::role(QStringLiteral("push button"))))
        if (std::abs(o.centreY() - scan->centreY()) < 10 && o.x > scan->x) close = o;
    ASSERT_TRUE(close) << app->describe().toStdString();
    EXPECT_FALSE(close->name.isEmpty());
    app->click(*close);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return app->all(test::named(QStringLiteral("未找到蓝牙适配器"))).size() == 1; }, 10000))
        << "the sheet closes, the tab's notice stays";
}

TEST_F(MainWindowStartX11Test, AStartAfterQuittingOnSettingsOpensOnTheDeviceTabWithoutADevice) {
    {
        auto app = start();
        auto settingsTab = app->waitFor(tab(QStringLiteral("设置")));
        ASSERT_TRUE(settingsTab) << app->output().toStdString() << app->describe().toStdString();
        app->click(*settingsTab);
        ASSERT_TRUE(waitForMarkedTab(*app, QStringLiteral("设置"))) << app->describe().toStdString();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return settings().value("lastSelectedMainTab").toInt() == 4; }, 10000));
        // Quit from the window's menu (this desktop has no tray).
        const auto menu = app->waitFor(test::named(QStringLiteral("应用菜单")), 10000);
        ASSERT_TRUE(menu) << app->describe().toStdString();
        app->click(*menu);
        auto quit = app->waitFor(test::named(QStringLiteral("退出")), 10000);
        ASSERT_TRUE(quit) << app->describe().toStdString();
        app->click(*quit);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->process().state() == QProcess::NotRunning; }, 30000));
    }
    EXPECT_EQ(settings().value("lastSelectedMainTab").toInt(), 4);
    auto again = start();
    EXPECT_TRUE(waitForMarkedTab(*again, QStringLiteral("设备"))) << again->describe().toStdString();
    EXPECT_FALSE(waitForMarkedTab(*again, QStringLiteral("设置")));
}

TEST_F(MainWindowStartX11Test, ALanguageChangeKeepsTheShownTabMarkedAndRetitlesTheWindow) {
    auto app = start({QStringLiteral("--ui-test-tab=settings")});
    ASSERT_TRUE(waitForMarkedTab(*app, QStringLiteral("设置")))
        << app->output().toStdString() << app->describe().toStdString();
    EXPECT_EQ(windowTitle(), QStringLiteral("BM 声澜助手"));
    auto picker = app->waitFor(test::role(QStringLiteral("combo box")));
    ASSERT_TRUE(picker) << app->describe().toStdString();
    app->click(*picker);
    auto english = app->waitFor(test::named(QStringLiteral("English")), 10000);
    ASSERT_TRUE(english) << app->describe().toStdString();
    app->click(*english);

    ASSERT_TRUE(app->waitFor(tab(QStringLiteral("Settings")), 15000)) << app->describe().toStdString();
    EXPECT_TRUE(waitForMarkedTab(*app, QStringLiteral("Settings"))) << app->describe().toStdString();
    auto status = app->waitFor(tab(QStringLiteral("Status")));
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->has(QStringLiteral("checked"))) << app->describe().toStdString();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return windowTitle() == QStringLiteral("BM Shenglan Assistant"); }, 10000))
        << windowTitle().toStdString();
}

}  // namespace
}  // namespace kh
