// The shortcuts page as a screen-reader user meets it: the application binary with a temporary HOME
// on a private desktop (Xvfb, openbox, a private session bus with its accessibility bus switched
// on), keys pressed with xdotool, the page read through AT-SPI. The bound key ("⌥1") and every
// line that explains it are readable, and each object Tab reaches has a role and a name.

#include <gtest/gtest.h>

#include <QTest>

#include "support/desktop_app.h"
#include "support/keyboard_focus.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::ShownObject;

class ShortcutsScreenReaderX11Test : public ::testing::Test {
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

TEST_F(ShortcutsScreenReaderX11Test, TheBoundKeyAndItsExplanationsAreReadAndEveryStopIsNamed) {
    ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                  "appLanguageOverride": "zh-Hans"})"));
    test::DesktopApp app(
        desktop, homePath,
        {QStringLiteral("--ui-test-tab=settings"), QStringLiteral("--ui-test-settings-category=shortcuts")});
    const auto readable = [](const QString& text) {
        return [text](const ShownObject& o) { return !o.role.isEmpty() && o.name == text; };
    };
    ASSERT_TRUE(app.waitFor(readable(QStringLiteral("录音快捷键"))))
        << app.output().toStdString() << app.describe().toStdString();
    // The label shows "⌥1" and is named with its keys, which speech says.
    EXPECT_TRUE(app.waitFor(readable(QStringLiteral("Left Alt 1")), 5000)) << app.describe().toStdString();
    // The switch, its explanation beside it, the session's ways and, where the desktop binds no
    // key itself, the command with its note.
    EXPECT_TRUE(app.waitFor(test::named(QStringLiteral("启用全局快捷键")), 5000))
        << app.describe().toStdString();
    EXPECT_TRUE(app.waitFor(readable(QStringLiteral("快捷键")), 5000)) << app.describe().toStdString();
    for (const char* start : {"快捷键方式：", "文字输入方式："}) {
        EXPECT_TRUE(app.waitFor(test::nameStarts(QString::fromUtf8(start)), 5000))
            << start << "\n"
            << app.describe().toStdString();
    }
    if (!app.all(test::named(QStringLiteral("切换录音的命令"))).empty()) {
        EXPECT_TRUE(app.waitFor(
            test::nameStarts(QStringLiteral("在桌面的快捷键设置中把这条命令绑定到一个快捷键")), 5000))
            << app.describe().toStdString();
    }

    // Keys only: every stop of a full Tab round on the page (right of the sidebar, below the tab
    // bar) has a role and a name.
    const auto sidebar = app.all(test::role(QStringLiteral("list item")));
    const auto tabs = app.all(test::role(QStringLiteral("page tab")));
    ASSERT_FALSE(sidebar.empty());
    ASSERT_FALSE(tabs.empty());
    const int left = sidebar.front().x + sidebar.front().width, top = tabs.front().y + tabs.front().height;
    const auto round = test::tabRound(app);
    int onPage = 0;
    for (const auto& stop : round) {
        ASSERT_TRUE(stop) << "the focus went nowhere\n" << app.describe().toStdString();
        if (stop->x < left || stop->y < top) continue;
        ++onPage;
        EXPECT_FALSE(stop->role.isEmpty()) << stop->name.toStdString();
        EXPECT_FALSE(stop->name.trimmed().isEmpty())
            << stop->role.toStdString() << " at " << stop->x << "," << stop->y;
    }
    EXPECT_GE(onPage, 1) << app.describe().toStdString();
}

}  // namespace
}  // namespace kh
