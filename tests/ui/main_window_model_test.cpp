// The main window's first page and its tab bar and title across a language change: the start
// follows the page the user last chose (the device page only while nothing was chosen and no
// device is connected), and after a language change the window, drawn from its QML, still marks
// the page it shows and is titled in the new language. Without a tray, its menu shows the entries.

#include "ui/main/main_window_model.h"

#include <gtest/gtest.h>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language_settings.h"
#include "ui/kit/ui_kit.h"
#include "ui/main/content_tabs.h"
#include "ui/main/main_window_controller.h"
#include "ui/menu/menu_bar_model.h"

namespace kh {
namespace {

TEST(MainWindowModelTest, TheFirstPageFollowsTheForcedThenTheDeviceThenTheLastChosenPage) {
    const std::optional<int> none;
    const struct {
        std::optional<int> forced;
        bool connected;
        std::optional<int> stored;
        int expected;
    } cases[] = {
        {none, false, 4, 1},  // settings was last used, no device: the device page
        {none, false, 2, 1},    {none, false, 0, 1},
        {none, true, 4, 4},     {none, true, 2, 2},  // a device: the page last chosen
        {none, false, none, 1},                      // nothing chosen yet, no device: the device page
        {none, true, none, 0},                       // nothing chosen yet, a device: status
        {none, true, 3, 0},                          // no such page: as if nothing was chosen
        {none, true, 7, 0},     {2, false, 4, 2},    // the forced page wins
        {3, true, 4, 4},                             // a forced tag that is no page is not used
    };
    for (const auto& c : cases)
        EXPECT_EQ(initialTabTag(c.forced, c.connected, c.stored), c.expected)
            << c.forced.value_or(-1) << " " << c.connected << " " << c.stored.value_or(-1);
}

class MainWindowLanguageTest : public ::testing::Test {
protected:
    MainWindowLanguageTest() {
        SettingsStore::setStandard(&settings);
        AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"C"});
        language.setSelectedLanguage(AppLanguage::zhHans);
    }
    ~MainWindowLanguageTest() override {
        AppL10n::setSystemLanguagesForTesting(std::nullopt);
        SettingsStore::setStandard(nullptr);
    }
    SettingsStore settings{std::filesystem::path{}};
    AppLanguageSettings language{settings};
};

TEST_F(MainWindowLanguageTest, TheTabBarKeepsTheShownPageAndTheTitleFollowsTheLanguage) {
    MainWindowModel model(settings, &language, 1);
    MainWindowController controller([](QQmlEngine& e) { installViewKit(e); });
    ASSERT_TRUE(controller.setupWindow(&model));
    QQuickWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    auto* bar = window->findChild<QQuickItem*>(QStringLiteral("tabBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("BM 声澜助手"));

    model.setCurrentTab(4);
    EXPECT_EQ(bar->property("currentIndex").toInt(), 3);
    for (const auto& [next, title] :
         {std::pair{AppLanguage::en, "BM Shenglan Assistant"}, std::pair{AppLanguage::zhHant, "BM 聲瀾助手"},
          std::pair{AppLanguage::zhHans, "BM 声澜助手"}}) {
        language.setSelectedLanguage(next);
        QTest::qWait(20);
        EXPECT_EQ(window->title(), QString::fromUtf8(title));
        EXPECT_EQ(bar->property("currentIndex").toInt(), 3) << title;
        EXPECT_EQ(model.currentTab(), 4);
    }
    // The page chosen afterwards is marked as well.
    model.setCurrentTab(2);
    EXPECT_EQ(bar->property("currentIndex").toInt(), 2);
}

// Without a tray the window's menu button opens the application menu: one row per entry while it is
// open (a separator row between), each action titled and enabled as the menu says; a click runs the
// entry's command and closes the menu.
TEST_F(MainWindowLanguageTest, TheWindowsMenuListsTheEntriesAndRunsTheClickedOne) {
    MainWindowModel model(settings, &language, 1);
    MenuBarSnapshot menu;
    menu.entries = {{MenuCommand::toggleWindow, false, "显示主窗口", true},
                    {MenuCommand::none, true, "", false},
                    {MenuCommand::toggleRecording, false, "开始录音", false},
                    {MenuCommand::quit, false, "退出", true}};
    model.setMenu(menu, false);
    std::vector<MenuCommand> ran;
    model.setMenuHandler([&](MenuCommand command) { ran.push_back(command); });
    MainWindowController controller([](QQmlEngine& e) { installViewKit(e); });
    ASSERT_TRUE(controller.setupWindow(&model));
    controller.show();
    QQuickWindow* window = controller.window();
    auto* button = window->findChild<QQuickItem*>(QStringLiteral("menuButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    QObject* popup = window->findChild<QObject*>(QStringLiteral("appMenu"));
    ASSERT_NE(popup, nullptr);

    // The menu's action rows shown, in their order on the screen.
    const auto rows = [&] {
        QList<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->inherits("QQuickMenuItem") && item->isVisible()) out.push_back(item);
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        if (auto* content = popup->property("contentItem").value<QQuickItem*>()) walk(content);
        std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
        });
        return out;
    };
    EXPECT_TRUE(rows().isEmpty()) << "no rows while the menu is closed";
    ASSERT_TRUE(QMetaObject::invokeMethod(popup, "open"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 3; }, 5000)) << rows().size();
    const QList<QQuickItem*> shown = rows();
    const struct {
        const char* title;
        bool enabled;
    } expected[] = {{"显示主窗口", true}, {"开始录音", false}, {"退出", true}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shown[i]->property("text").toString(), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(shown[i]->isEnabled(), expected[i].enabled) << expected[i].title;
    }
    const auto top = [](QQuickItem* item) { return item->mapToScene({0, 0}).y(); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return top(shown[2]) > top(shown[1]); }, 5000))
        << "laid out in a column";
    EXPECT_GT(top(shown[1]), top(shown[0]) + shown[0]->height()) << "a separator row between the first two";
    EXPECT_EQ(top(shown[2]), top(shown[1]) + shown[1]->height()) << "none between the last two";

    ASSERT_TRUE(QMetaObject::invokeMethod(shown[2], "clicked"));
    EXPECT_EQ(ran, std::vector<MenuCommand>{MenuCommand::quit});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, 5000));
}

}  // namespace
}  // namespace kh
