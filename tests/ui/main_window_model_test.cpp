// The main window's first page and its tab bar and title across a language change: the start
// follows the page the user last chose (the device page only while nothing was chosen and no
// device is connected), and after a language change the window, drawn from its QML, still marks
// the page it shows and is titled in the new language.

#include "ui/main/main_window_model.h"

#include <gtest/gtest.h>
#include <QQuickItem>
#include <QTest>

#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language_settings.h"
#include "ui/main/content_tabs.h"
#include "ui/main/main_window_controller.h"

namespace kh {
namespace {

TEST(MainWindowModelTest, TheFirstPageFollowsTheForcedThenTheLastChosenPage) {
    const std::optional<int> none;
    const struct {
        std::optional<int> forced;
        bool connected;
        std::optional<int> stored;
        int expected;
    } cases[] = {
        {none, false, 4, 4},  // settings was last used, no device: settings again
        {none, false, 2, 2},   {none, false, 0, 0},
        {none, true, 4, 4},    {none, false, none, 1},  // nothing chosen yet, no device: the device page
        {none, true, none, 0},                          // nothing chosen yet, a device: status
        {none, false, 3, 1},                            // no such page: as if nothing was chosen
        {none, true, 7, 0},    {2, false, 4, 2},        // the forced page wins
        {3, true, 4, 4},                                // a forced tag that is no page is not used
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
    MainWindowController controller;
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

}  // namespace
}  // namespace kh
