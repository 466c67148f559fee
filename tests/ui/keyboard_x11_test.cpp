// The window by keyboard only, in the application binary on a private desktop (Xvfb, openbox, a
// private session bus with its accessibility bus): keys pressed with xdotool, the focused object
// read through AT-SPI after each one.
//
// - The settings tab: Tab reaches every category of the sidebar; Space or Return shows a category's
//   page, Up and Down the neighbouring one's; on the voice page Tab reaches each engine segment, Space picks
//   one and Left the one before. The tab bar is one Tab stop, the tab of the page shown; Left moves
//   to the page before.
// - The set-up's recogniser page: its local/cloud choice reached by Tab and changed by Space and
//   the arrows.
// - A session's details on the status tab: opened with Space, closed with Escape, the focus back on
//   its button.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "support/desktop_app.h"
#include "support/keyboard_focus.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::focusedObject;
using test::named;
using test::pressMoving;
using test::ShownObject;
using test::tabTo;

test::ObjectTest focusedAs(const QString& role, const QString& name) {
    return [role, name](const ShownObject& o) { return o.role == role && o.name == name; };
}

class KeyboardX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
    }
    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
};

TEST_F(KeyboardX11Test, TheSettingsSidebarTheEngineChoiceAndTheTabBar) {
    ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                  "appLanguageOverride": "zh-Hans",
                                                  "asrEngine": "local"})"));
    test::DesktopApp app(desktop, homePath, {QStringLiteral("--ui-test-tab=settings")});
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("语音")))) << app.output().toStdString();
    std::vector<QString> categories;
    for (const ShownObject& o : app.all(test::role(QStringLiteral("list item"))))
        categories.push_back(o.name);
    ASSERT_EQ(categories.size(), 6u) << app.describe().toStdString();
    std::vector<ShownObject> tabs = app.all(test::role(QStringLiteral("page tab")));
    ASSERT_EQ(tabs.size(), 4u) << app.describe().toStdString();

    // Tab reaches the first category, and each next Tab the next one.
    QStringList walk;
    ASSERT_TRUE(tabTo(app, focusedAs(QStringLiteral("list item"), categories[0]), &walk))
        << walk.join(QStringLiteral(" > ")).toStdString();
    for (std::size_t i = 1; i < categories.size(); ++i) {
        const auto now = pressMoving(app, QStringLiteral("Tab"));
        ASSERT_TRUE(now) << app.describe().toStdString();
        EXPECT_EQ(now->name, categories[i]);
    }
    // Space shows the last category's page, Up each one before it, the focus going along.
    app.key(QStringLiteral("space"));
    for (std::size_t i = categories.size(); i-- > 0;) {
        SCOPED_TRACE(categories[i].toStdString());
        if (i + 1 < categories.size()) {
            const auto now = pressMoving(app, QStringLiteral("Up"));
            ASSERT_TRUE(now) << app.describe().toStdString();
            EXPECT_EQ(now->name, categories[i]);
        }
        EXPECT_TRUE(app.waitFor([&](const ShownObject& o) {
            return o.role == QLatin1String("list item") && o.name == categories[i] && o.has("selected");
        })) << app.describe().toStdString();
    }
    // Down and Return go to the voice page.
    const auto voice = std::find(categories.begin(), categories.end(), QStringLiteral("语音"));
    ASSERT_NE(voice, categories.end());
    for (auto c = categories.begin(); c != voice; ++c)
        pressMoving(app, QStringLiteral("Down"));
    ASSERT_TRUE(focusedObject(app) && focusedObject(app)->name == *voice) << app.describe().toStdString();
    app.key(QStringLiteral("Return"));
    EXPECT_TRUE(app.waitFor([&](const ShownObject& o) {
        return o.role == QLatin1String("list item") && o.name == *voice && o.has("selected");
    })) << app.describe().toStdString();

    // The voice page: Tab to the cloud segment, Space picks it, Left picks the local one.
    walk.clear();
    ASSERT_TRUE(tabTo(app, focusedAs(QStringLiteral("radio button"), QStringLiteral("豆包云端")), &walk))
        << walk.join(QStringLiteral(" > ")).toStdString();
    app.key(QStringLiteral("space"));
    EXPECT_TRUE(app.waitFor([](const ShownObject& o) {
        return o.role == QLatin1String("radio button") && o.name == QStringLiteral("豆包云端") &&
               o.has("checked");
    })) << app.describe().toStdString();
    const auto local = pressMoving(app, QStringLiteral("Left"));
    ASSERT_TRUE(local) << app.describe().toStdString();
    EXPECT_EQ(local->name, QStringLiteral("本地 Paraformer"));
    EXPECT_TRUE(app.waitFor([](const ShownObject& o) {
        return o.role == QLatin1String("radio button") && o.name == QStringLiteral("本地 Paraformer") &&
               o.has("checked");
    })) << app.describe().toStdString();

    // The tab bar (back there with Shift+Tab): its one Tab stop is the tab of the page shown (the
    // settings tab); Left goes to the page before, the focus with it.
    walk.clear();
    ASSERT_TRUE(tabTo(app, focusedAs(QStringLiteral("page tab"), tabs[3].name), &walk, 30,
                      QStringLiteral("shift+Tab")))
        << walk.join(QStringLiteral(" > ")).toStdString();
    EXPECT_FALSE(walk.join(' ').contains(QStringLiteral("page tab:") + tabs[0].name))
        << walk.join(QStringLiteral(" > ")).toStdString();
    const auto before = pressMoving(app, QStringLiteral("Left"));
    ASSERT_TRUE(before) << app.describe().toStdString();
    EXPECT_EQ(before->name, tabs[2].name);
    EXPECT_TRUE(app.waitFor([&](const ShownObject& o) {
        return o.role == QLatin1String("page tab") && o.name == tabs[2].name && o.has("checked");
    })) << app.describe().toStdString();
}

TEST_F(KeyboardX11Test, TheSetUpsRecogniserChoice) {
    ASSERT_TRUE(test::writeSettings(homePath, R"({"appLanguageOverride": "zh-Hans"})"));
    test::DesktopApp app(desktop, homePath, {});
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("1 / 4")))) << app.output().toStdString();
    // Pages 1 and 2 go by with "下一步", reached by Tab and pressed with Space.
    for (const char* counter : {"2 / 4", "3 / 4"}) {
        QStringList walk;
        ASSERT_TRUE(tabTo(app, focusedAs(QStringLiteral("push button"), QStringLiteral("下一步")), &walk))
            << walk.join(QStringLiteral(" > ")).toStdString();
        app.key(QStringLiteral("space"));
        ASSERT_TRUE(app.waitFor(named(QString::fromUtf8(counter)))) << app.describe().toStdString();
    }
    QStringList walk;
    ASSERT_TRUE(tabTo(app, focusedAs(QStringLiteral("radio button"), QStringLiteral("豆包云端")), &walk))
        << walk.join(QStringLiteral(" > ")).toStdString();
    app.key(QStringLiteral("space"));
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("需要 App Key 和 Access Key"))))
        << app.describe().toStdString();
    const auto local = pressMoving(app, QStringLiteral("Left"));
    ASSERT_TRUE(local) << app.describe().toStdString();
    EXPECT_EQ(local->name, QStringLiteral("本地 Paraformer"));
    EXPECT_TRUE(app.waitFor([](const ShownObject& o) {
        return o.role == QLatin1String("radio button") && o.name == QStringLiteral("本地 Paraformer") &&
               o.has("checked");
    })) << app.describe().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return app.all(named(QStringLiteral("需要 App Key 和 Access Key"))).empty(); }, 10000))
        << app.describe().toStdString();
    // Right goes back to the cloud part.
    const auto cloud = pressMoving(app, QStringLiteral("Right"));
    ASSERT_TRUE(cloud) << app.describe().toStdString();
    EXPECT_EQ(cloud->name, QStringLiteral("豆包云端"));
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("需要 App Key 和 Access Key"))))
        << app.describe().toStdString();
}

TEST_F(KeyboardX11Test, ASessionsDetailsCloseOnEscape) {
    ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                  "appLanguageOverride": "zh-Hans"})"));
    // Claude Code counts as installed with its launcher in ~/.local/bin.
    QDir().mkpath(homePath + QStringLiteral("/.local/bin"));
    QDir().mkpath(homePath + QStringLiteral("/project"));
    QFile claude(homePath + QStringLiteral("/.local/bin/claude"));
    ASSERT_TRUE(claude.open(QIODevice::WriteOnly));
    claude.write("#!/bin/sh\nexit 0\n");
    claude.close();
    claude.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = homePath + QStringLiteral("/hook.sock");
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("KESTRELIA_HOOK_SOCKET"), socket);
    test::DesktopApp app(desktop, homePath, {QStringLiteral("--ui-test-tab=status")}, extra);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 120000))
        << app.output().toStdString();
    // One session through the real hook script, as Claude Code runs it.
    for (const QByteArray& event : {QByteArray(R"("hook_event_name": "SessionStart")"),
                                    QByteArray(R"("hook_event_name": "UserPromptSubmit", "prompt": "go")")}) {
        QProcess hook;
        QProcessEnvironment env = desktop.environment();
        env.insert(QStringLiteral("HOME"), homePath);
        env.insert(QStringLiteral("KESTRELIA_HOOK_SOCKET"), socket);
        hook.setProcessEnvironment(env);
        hook.setWorkingDirectory(homePath + QStringLiteral("/project"));
        hook.start(QStringLiteral("python3"), {QStringLiteral(KH_HOOK_SCRIPT)});
        ASSERT_TRUE(hook.waitForStarted(10000));
        hook.write(R"({"session_id": "keys-5e55-session", "cwd": ")" +
                   (homePath + QStringLiteral("/project")).toUtf8() + R"(", )" + event + "}");
        hook.closeWriteChannel();
        ASSERT_TRUE(hook.waitForFinished(20000));
    }
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("会话详情")), 60000)) << app.describe().toStdString();

    // The popover is a dialog of its own; none shows while it is closed.
    const auto popover = [&] { return app.all(test::role(QStringLiteral("dialog"))); };
    ASSERT_TRUE(popover().empty()) << app.describe().toStdString();
    QStringList walk;
    ASSERT_TRUE(tabTo(app, focusedAs(QStringLiteral("push button"), QStringLiteral("会话详情")), &walk))
        << walk.join(QStringLiteral(" > ")).toStdString();
    app.key(QStringLiteral("space"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popover().empty(); }, 10000)) << app.describe().toStdString();
    app.key(QStringLiteral("Escape"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return popover().empty(); }, 10000)) << app.describe().toStdString();
    const auto back = focusedObject(app);
    ASSERT_TRUE(back) << app.describe().toStdString();
    EXPECT_EQ(back->name, QStringLiteral("会话详情"));
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("会话详情"))));  // the window stays
}

}  // namespace
}  // namespace kh
