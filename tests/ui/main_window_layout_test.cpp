// The main window's size per tab: the settings tab makes it exactly 620 wide and every other tab
// narrows a wide window to 370, about the window's centre and within the screen's visible area.

#include "ui/main/main_window_controller.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QScreen>

#include "base/settings.h"
#include "l10n/app_language_settings.h"
#include "ui/main/main_window_model.h"

namespace kh {
namespace {

TEST(MainWindowLayoutTest, ResizedFrameKeepsTheCentreWithinTheVisibleArea) {
    const QRect screen(0, 0, 1280, 800);
    const struct {
        QRect frame;
        int width;
        std::optional<QRect> area;
        QRect expected;
    } cases[] = {
        {{500, 50, 370, 700}, 620, screen, {375, 50, 620, 700}},                // about the centre
        {{375, 50, 620, 700}, 370, screen, {500, 50, 370, 700}},                // and back
        {{100, 50, 370, 700}, 620, screen, {0, 50, 620, 700}},                  // not past the left edge
        {{900, 50, 370, 700}, 620, screen, {660, 50, 620, 700}},                // nor the right edge
        {{40, 10, 370, 500}, 620, QRect(20, 0, 600, 800), {20, 10, 620, 500}},  // too narrow a screen
        {{100, 50, 370, 700}, 620, std::nullopt, {-25, 50, 620, 700}},          // no screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindowController::resizedFrame(c.frame, c.width, c.area), c.expected) << c.frame.x();
}

TEST(MainWindowLayoutTest, SettingsWidensToExactly620AndLeavingNarrowsIt) {
    SettingsStore settings{std::filesystem::path{}};
    AppLanguageSettings language(settings);
    MainWindowModel model(settings, &language, 0);
    MainWindowController controller;
    controller.applyLayout(4);
    EXPECT_EQ(controller.currentMinWidth(), 620) << "recorded before the window exists";
    controller.applyLayout(0);
    ASSERT_TRUE(controller.setupWindow(&model));
    QQuickWindow* window = controller.window();
    const QRect area = window->screen()->availableGeometry();
    window->setGeometry(area.center().x() - 250, area.top() + 10, 500, 500);

    controller.applyLayout(0);
    EXPECT_EQ(window->width(), 500) << "a hand-made width under 620 stays";
    const int centre = window->geometry().center().x();
    controller.applyLayout(4);
    EXPECT_EQ(window->width(), 620);
    EXPECT_LE(std::abs(window->geometry().center().x() - centre), 1);
    EXPECT_EQ(window->minimumWidth(), 620);
    controller.applyLayout(4);
    EXPECT_EQ(window->width(), 620);
    controller.applyLayout(1);
    EXPECT_EQ(window->width(), 370);
    EXPECT_LE(std::abs(window->geometry().center().x() - centre), 1);

    window->setGeometry(area.right() - 380, area.top() + 10, 370, 500);
    controller.applyLayout(4);
    EXPECT_EQ(window->geometry().right(), area.right()) << "widened at the right edge, still on screen";
    controller.resetAutoExpandedWindow();
    EXPECT_EQ(window->width(), 370);
    EXPECT_EQ(controller.currentMinWidth(), 370);
}

}  // namespace
}  // namespace kh
