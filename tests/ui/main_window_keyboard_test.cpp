// The main window from the keyboard, on the offscreen screen: Tab reaches the tab bar and the
// menu button, each showing its focus ring; Left and Right on the tab bar show the neighbouring
// tab's page (not only its highlight); Space and Return open the menu and Escape closes it and
// nothing else.

#include <gtest/gtest.h>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <memory>

#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language_settings.h"
#include "support/wait_until.h"
#include "ui/kit/ui_kit.h"
#include "ui/main/main_window_controller.h"
#include "ui/main/main_window_model.h"
#include "ui/menu/menu_bar_model.h"

namespace kh {
namespace {

class MainWindowKeyboardTest : public ::testing::Test {
protected:
    MainWindowKeyboardTest() {
        SettingsStore::setStandard(&settings);
        AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"C"});
        language.setSelectedLanguage(AppLanguage::zhHans);
    }
    ~MainWindowKeyboardTest() override {
        AppL10n::setSystemLanguagesForTesting(std::nullopt);
        SettingsStore::setStandard(nullptr);
    }
    // The item with the keyboard focus, and whether it shows its focus ring.
    QQuickItem* focused() const { return window->activeFocusItem(); }
    static bool ringShown(QQuickItem* item) {
        if (!item) return false;
        if (item->objectName() == QLatin1String("focusRing") && item->isVisible()) return true;
        const QList<QQuickItem*> children = item->childItems();
        return std::any_of(children.begin(), children.end(), [](QQuickItem* c) { return ringShown(c); });
    }
    void press(Qt::Key key) { QTest::keyClick(window, key); }

    SettingsStore settings{std::filesystem::path{}};
    AppLanguageSettings language{settings};
    QQuickWindow* window = nullptr;
};

TEST_F(MainWindowKeyboardTest, TabArrowsSpaceReturnAndEscapeOverTheTabBarAndTheMenu) {
    MainWindowModel model(settings, &language, 0);
    MenuBarSnapshot menu;
    menu.entries = {{MenuCommand::toggleWindow, false, "显示主窗口", true},
                    {MenuCommand::quit, false, "退出", true}};
    model.setMenu(menu, false);  // no tray: the window has its menu button
    MainWindowController controller([](QQmlEngine& e) { installViewKit(e); });
    ASSERT_TRUE(controller.setupWindow(&model));
    controller.show();
    window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QObject* popup = window->findChild<QObject*>(QStringLiteral("appMenu"));
    ASSERT_NE(popup, nullptr);
    const QVariantList tabs = model.tabs();
    ASSERT_EQ(tabs.size(), 4);
    const auto tag = [&](int i) { return tabs[i].toMap().value(QStringLiteral("tag")).toInt(); };
    const auto title = [&](int i) { return tabs[i].toMap().value(QStringLiteral("title")).toString(); };

    press(Qt::Key_Tab);
    ASSERT_TRUE(test::waitUntil([&] { return focused() && focused()->inherits("QQuickTabButton"); }));
    EXPECT_EQ(focused()->property("text").toString(), title(0));
    EXPECT_TRUE(ringShown(focused())) << "the focused tab shows it";

    // Each step: a key, then the page shown and the tab that has the focus.
    const struct {
        Qt::Key key;
        int page;  // index into the tabs
    } steps[] = {
        {Qt::Key_Right, 1}, {Qt::Key_Right, 2},  {Qt::Key_Right, 3}, {Qt::Key_Right, 3},  // stops at the end
        {Qt::Key_Left, 2},  {Qt::Key_Left, 1},   {Qt::Key_Left, 0},  {Qt::Key_Left, 0},
        {Qt::Key_Right, 1}, {Qt::Key_Return, 1},
    };
    for (const auto& step : steps) {
        const std::unique_ptr<char[]> stepName(QTest::toString(step.key));
        SCOPED_TRACE(stepName.get());
        press(step.key);
        EXPECT_TRUE(test::waitUntil([&] { return model.currentTab() == tag(step.page); }))
            << "the page follows the tab bar: " << model.currentTab();
        ASSERT_NE(focused(), nullptr);
        EXPECT_EQ(focused()->property("text").toString(), title(step.page));
        EXPECT_TRUE(ringShown(focused()));
    }

    // On past the tab bar: the menu button, its ring shown; Space opens the menu, Escape closes it
    // and leaves the page; Return opens it again.
    for (int i = 0; i < 8 && focused() && focused()->objectName() != QLatin1String("menuButton"); ++i)
        press(Qt::Key_Tab);
    ASSERT_NE(focused(), nullptr);
    ASSERT_EQ(focused()->objectName(), QStringLiteral("menuButton"));
    EXPECT_TRUE(ringShown(focused()));
    for (Qt::Key opener : {Qt::Key_Space, Qt::Key_Return}) {
        const std::unique_ptr<char[]> openerName(QTest::toString(opener));
        SCOPED_TRACE(openerName.get());
        press(opener);
        ASSERT_TRUE(test::waitUntil([&] { return popup->property("opened").toBool(); }));
        press(Qt::Key_Escape);
        EXPECT_TRUE(test::waitUntil([&] { return !popup->property("visible").toBool(); }))
            << "Escape closes the menu";
        EXPECT_EQ(model.currentTab(), tag(1));
        EXPECT_TRUE(window->isVisible());
    }
}

}  // namespace
}  // namespace kh
