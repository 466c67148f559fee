// The application binary as a screen-reader user meets it: a private desktop (Xvfb, openbox, a
// private session bus whose accessibility bus is on, as a running screen reader leaves it), keys
// pressed with xdotool, and after each one what AT-SPI gives: the objects (atspi_tree.py) and the
// events a screen reader acts on (atspi_events.py).
//
// - Secrets: where a key is typed (the voice page's Access Key, the general page's fast-LLM API
//   Key, the set-up's Access Key and API Key), the field is a named password text and nothing of
//   the typed key is on AT-SPI: not in a text, not in a name, not in an event.
// - The permissions page: each "在系统设置打开" button names its permission and that one's state.
// - The ☰ menu: opened by Space, its entries walked by Down, Up and Tab, one run by Return; Ctrl+Q
//   quits, tray or not.
// - Results: the fast-LLM section's Save and the updates page's check announce their outcome (a
//   notification becoming showing) while the focus stays on the named button pressed; the status
//   tab's device and recogniser lines and the missing Claude Code line are on AT-SPI.

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "support/desktop_app.h"
#include "support/keyboard_focus.h"
#include "support/secret_service.h"
#include "support/temp_home.h"
#include "support/tree_check.h"

namespace kh {
namespace {

using test::focusedObject;
using test::named;
using test::nameStarts;
using test::ShownEvent;
using test::ShownObject;

// Presses `keys` until the focused object passes `test`, at most `times` presses; that object.
std::optional<ShownObject> pressUntil(const test::DesktopApp& app, const QString& keys,
                                      const test::ObjectTest& test, int times = 60) {
    for (int i = 0; i <= times; ++i) {
        std::optional<ShownObject> now;
        // A moment for the focus to settle after the key.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                now = focusedObject(app);
                return now && test(*now);
            },
            i == 0 ? 3000 : 700));
        if (now && test(*now)) return now;
        if (i < times) app.key(keys);
    }
    return std::nullopt;
}

bool isFocusedRole(const ShownObject& o, const char* role) {
    return o.role == QLatin1String(role);
}

// Where on AT-SPI `secret` (or any part of it of four characters or more) shows.
QStringList leaksOf(const QString& secret, const std::vector<ShownObject>& objects,
                    const std::vector<ShownEvent>& events) {
    QStringList found;
    const auto holds = [&](const QString& s) {
        for (int i = 0; i + 4 <= secret.size(); ++i)
            if (s.contains(secret.mid(i, 4))) return true;
        return false;
    };
    for (const ShownObject& o : objects)
        if (holds(o.name) || holds(o.text))
            found << o.role + QStringLiteral(": ") + o.name + QStringLiteral(" / ") + o.text;
    for (const ShownEvent& e : events)
        if (holds(e.name) || holds(e.data))
            found << e.type + QStringLiteral(": ") + e.name + QStringLiteral(" / ") + e.data;
    return found;
}

class ScreenReaderX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
    }
    // Whatever the test did, every window it left has a consistent tree.
    void TearDown() override {
        if (!app || app->process().state() != QProcess::Running) return;
        const QStringList faults = test::treeFaults(desktop, QStringLiteral("KestreliaHost"));
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    }
    void start(const QByteArray& settings, const QStringList& arguments) {
        ASSERT_TRUE(test::writeSettings(homePath, settings));
        app = std::make_unique<test::DesktopApp>(desktop, homePath, arguments);
        ASSERT_TRUE(app->waitFor([](const ShownObject& o) { return o.role == QLatin1String("frame"); }))
            << app->output().toStdString();
    }
    // Tabs to the next password field, types `secret` into it and leaves it with Tab; fails when
    // the field is not a named password text or when anything of the secret is on AT-SPI.
    void typeSecretAndCheck(const QString& secret, const QString& fieldName) {
        test::AtspiEvents events(desktop);
        ASSERT_TRUE(events.ready());
        const auto field = pressUntil(*app, QStringLiteral("Tab"),
                                      [](const ShownObject& o) { return isFocusedRole(o, "password text"); });
        ASSERT_TRUE(field) << app->describe().toStdString();
        EXPECT_EQ(field->name, fieldName);
        app->type(secret);
        app->key(QStringLiteral("Tab"));
        // The focus has left the field: the page has taken the key.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto now = focusedObject(*app);
                return !now || now->role != QLatin1String("password text");
            },
            5000))
            << app->describe().toStdString();
        QTest::qWait(500);
        const QStringList leaks = leaksOf(secret, app->shown(), events.events());
        EXPECT_TRUE(leaks.isEmpty()) << leaks.join('\n').toStdString();
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
    std::unique_ptr<test::DesktopApp> app;
};

TEST_F(ScreenReaderX11Test, NoKeyFieldHandsOutWhatIsTyped) {
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans", "asrEngine": "doubao"})",
          {QStringLiteral("--ui-test-tab=settings"), QStringLiteral("--ui-test-settings-category=voice")});
    SCOPED_TRACE("voice page");
    typeSecretAndCheck(QStringLiteral("zq7w-9xv-2718"), QStringLiteral("Access Key"));
}

TEST_F(ScreenReaderX11Test, NoFastLLMKeyFieldHandsOutWhatIsTyped) {
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
          {QStringLiteral("--ui-test-tab=settings"), QStringLiteral("--ui-test-settings-category=general")});
    typeSecretAndCheck(QStringLiteral("sk-qzv8-1618"), QStringLiteral("API Key"));
}

// The set-up: the recogniser page's Access Key (cloud engine chosen by keys) and the fast LLM's key.
TEST_F(ScreenReaderX11Test, NoSetUpKeyFieldHandsOutWhatIsTyped) {
    start(R"({"appLanguageOverride": "zh-Hans", "asrEngine": "doubao"})", {});
    for (const char* counter : {"2 / 4", "3 / 4"}) {
        const auto next = pressUntil(*app, QStringLiteral("Tab"), named(QStringLiteral("下一步")));
        ASSERT_TRUE(next) << app->describe().toStdString();
        app->key(QStringLiteral("space"));
        ASSERT_TRUE(app->waitFor(named(QString::fromUtf8(counter)))) << app->describe().toStdString();
    }
    {
        SCOPED_TRACE("recogniser page");
        typeSecretAndCheck(QStringLiteral("zq7w-9xv-3141"), QStringLiteral("Access Key"));
    }
    const auto next = pressUntil(*app, QStringLiteral("Tab"), named(QStringLiteral("下一步")));
    ASSERT_TRUE(next) << app->describe().toStdString();
    app->key(QStringLiteral("space"));
    ASSERT_TRUE(app->waitFor(named(QStringLiteral("4 / 4")))) << app->describe().toStdString();
    SCOPED_TRACE("fast LLM page");
    typeSecretAndCheck(QStringLiteral("sk-wqzv-2236"), QStringLiteral("API Key"));
}

TEST_F(ScreenReaderX11Test, PermissionButtonsNameTheirPermissionAndItsState) {
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
          {QStringLiteral("--ui-test-tab=settings"),
           QStringLiteral("--ui-test-settings-category=permissions")});
    const QStringList permissions{QStringLiteral("辅助功能"), QStringLiteral("快捷键监听"),
                                  QStringLiteral("麦克风"), QStringLiteral("通知"), QStringLiteral("蓝牙")};
    const QStringList states{QStringLiteral("已授权"),   QStringLiteral("未授权"),
                             QStringLiteral("无适配器"), QStringLiteral("BlueZ 未运行"),
                             QStringLiteral("不可用"),   QStringLiteral("已关闭")};
    // By keys: each button in turn, as a screen reader reads it when it gets the focus.
    QStringList heard;
    std::optional<ShownObject> button = pressUntil(*app, QStringLiteral("Tab"), [](const ShownObject& o) {
        return o.role == QLatin1String("push button") && o.name.startsWith(QStringLiteral("在系统设置打开"));
    });
    while (button && button->name.startsWith(QStringLiteral("在系统设置打开")) && heard.size() < 10) {
        heard << button->name;
        const QString previous = button->name;
        button = pressUntil(
            *app, QStringLiteral("Tab"), [&](const ShownObject& o) { return o.name != previous; }, 1);
    }
    ASSERT_EQ(heard.size(), 5) << heard.join('\n').toStdString() << "\n" << app->describe().toStdString();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(heard[i].toStdString());
        EXPECT_TRUE(heard[i].contains(permissions[i]));
        const bool hasState = std::any_of(states.begin(), states.end(),
                                          [&](const QString& st) { return heard[i].endsWith(st); });
        EXPECT_TRUE(hasState);
    }
}

TEST_F(ScreenReaderX11Test, TheMenuIsWalkedAndRunByKeys) {
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
          {QStringLiteral("--ui-test-tab=status")});
    const auto menuButton = pressUntil(*app, QStringLiteral("Tab"), named(QStringLiteral("应用菜单")));
    ASSERT_TRUE(menuButton) << app->describe().toStdString();
    app->key(QStringLiteral("space"));
    const auto isItem = [](const ShownObject& o) { return o.role == QLatin1String("menu item"); };
    const auto first = pressUntil(*app, QStringLiteral("Down"), isItem, 0);
    ASSERT_TRUE(first) << app->describe().toStdString();
    // Down walks every entry and comes round; Up goes back; Tab goes on like Down.
    QStringList walked{first->name};
    for (int i = 0; i < 3; ++i) {
        const QString previous = walked.back();
        const auto next = pressUntil(
            *app, QStringLiteral("Down"),
            [&](const ShownObject& o) { return isItem(o) && o.name != previous; }, 1);
        ASSERT_TRUE(next) << walked.join(',').toStdString() << "\n" << app->describe().toStdString();
        walked << next->name;
    }
    EXPECT_EQ(walked[3], walked[0]) << walked.join(',').toStdString();
    EXPECT_TRUE(walked.contains(QStringLiteral("开始录音"))) << walked.join(',').toStdString();
    EXPECT_TRUE(walked.contains(QStringLiteral("退出"))) << walked.join(',').toStdString();
    const auto up = pressUntil(
        *app, QStringLiteral("Up"), [&](const ShownObject& o) { return isItem(o) && o.name == walked[2]; },
        1);
    EXPECT_TRUE(up) << app->describe().toStdString();
    const auto quit = pressUntil(*app, QStringLiteral("Tab"), named(QStringLiteral("退出")), 3);
    ASSERT_TRUE(quit) << app->describe().toStdString();
    app->key(QStringLiteral("Return"));
    EXPECT_TRUE(app->process().waitForFinished(20000)) << "退出 by Return did not quit";
}

TEST_F(ScreenReaderX11Test, ControlQQuits) {
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
          {QStringLiteral("--ui-test-tab=settings")});
    ASSERT_TRUE(
        pressUntil(*app, QStringLiteral("Tab"), [](const ShownObject& o) { return !o.name.isEmpty(); }));
    app->key(QStringLiteral("ctrl+q"));
    EXPECT_TRUE(app->process().waitForFinished(20000)) << "Ctrl+Q did not quit";
}

// Presses the focused button with Space and waits for the outcome a screen reader announces: a
// notification becoming showing, its name the outcome. The focus is still on a named object.
std::optional<ShownEvent> pressAndHear(const test::DesktopApp& app, test::AtspiEvents& events) {
    const size_t from = events.events().size();
    app.key(QStringLiteral("space"));
    return events.waitFor(
        [](const ShownEvent& e) {
            return e.type == QLatin1String("object:state-changed:showing") &&
                   e.detail == QLatin1String("1") && e.role == QLatin1String("notification") &&
                   !e.name.isEmpty();
        },
        from, 20000);
}

TEST_F(ScreenReaderX11Test, SaveAnnouncesItsOutcomeAndKeepsTheFocus) {
    test::SecretService keyring(desktop.busAddress());
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
          {QStringLiteral("--ui-test-tab=settings"), QStringLiteral("--ui-test-settings-category=general")});
    test::AtspiEvents events(desktop);
    ASSERT_TRUE(events.ready());
    ASSERT_TRUE(pressUntil(*app, QStringLiteral("Tab"), [](const ShownObject& o) {
        return isFocusedRole(o, "password text");
    })) << app->describe().toStdString();
    app->type(QStringLiteral("sk-save-2236"));
    app->key(QStringLiteral("Tab"));
    app->type(QStringLiteral("https://api.deepseek.com"));
    app->key(QStringLiteral("Tab"));
    app->type(QStringLiteral("deepseek-chat"));
    const auto save = pressUntil(*app, QStringLiteral("Tab"), named(QStringLiteral("保存")), 6);
    ASSERT_TRUE(save) << app->describe().toStdString();
    const auto heard = pressAndHear(*app, events);
    ASSERT_TRUE(heard) << events.describe().toStdString();
    std::cout << "[save] a screen reader hears: " << heard->name.toStdString() << "\n";
    if (keyring.ready()) {
        EXPECT_EQ(heard->name, QStringLiteral("已保存"));
    }
    EXPECT_TRUE(app->waitFor(named(heard->name)));
    const auto now = focusedObject(*app);
    ASSERT_TRUE(now) << app->describe().toStdString();
    EXPECT_EQ(now->name, QStringLiteral("保存"));
}

TEST_F(ScreenReaderX11Test, TheUpdateCheckAnnouncesItsOutcome) {
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
          {QStringLiteral("--ui-test-tab=settings"),
           QStringLiteral("--ui-test-settings-category=productUpdates")});
    test::AtspiEvents events(desktop);
    ASSERT_TRUE(events.ready());
    const auto check = pressUntil(*app, QStringLiteral("Tab"), named(QStringLiteral("检查更新")));
    ASSERT_TRUE(check) << app->describe().toStdString();
    const auto heard = pressAndHear(*app, events);
    ASSERT_TRUE(heard) << events.describe().toStdString();
    EXPECT_EQ(heard->name, QStringLiteral("未设置更新服务器"));
    const auto now = focusedObject(*app);
    ASSERT_TRUE(now) << app->describe().toStdString();
    EXPECT_FALSE(now->name.isEmpty());
}

TEST_F(ScreenReaderX11Test, TheStatusTabSaysTheDeviceTheRecogniserAndAMissingClaudeCode) {
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
          {QStringLiteral("--ui-test-tab=status")});
    for (const QString& said : {QStringLiteral("未连接设备"), QStringLiteral("暂无活跃会话")}) {
        SCOPED_TRACE(said.toStdString());
        EXPECT_TRUE(app->waitFor(nameStarts(said), 10000)) << app->describe().toStdString();
    }
    EXPECT_TRUE(app->waitFor([](const ShownObject& o) {
        return o.name.contains(QStringLiteral("未找到 Claude Code"));
    })) << app->describe().toStdString();
    EXPECT_TRUE(app->waitFor(nameStarts(QStringLiteral("ASR")))) << app->describe().toStdString();
}

}  // namespace
}  // namespace kh
