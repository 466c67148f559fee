// The main window's size per tab: the settings tab makes it exactly 620 wide and every other tab
// narrows a wide window to 370, about the window's centre and within the screen's visible area.
// A tab's page is made the first time the tab shows, never behind the first-run form.

#include "ui/main/main_window_controller.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include <array>
#include <fstream>

#include "base/settings.h"
#include "l10n/app_language_settings.h"
#include "support/temp_home.h"
#include "ui/kit/ui_kit.h"
#include "ui/main/main_window_model.h"

namespace kh {
namespace {

TEST(MainWindowLayoutTest, ResizedFrameKeepsTheCentreWithinTheVisibleArea) {
    const QRect screen(0, 0, 1280, 800);
    // Widening 370 to 620 moves the left edge by 125, half the difference: 500 becomes 375. From
    // 100 that gives -25, held at 0; from 900 it gives 775, held at 1280 - 620 = 660. Where the
    // area is narrower than the window, the left edge wins and the right side overhangs. Without
    // an area nothing is held, so -25 stays. Top and height are kept in each case.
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
    MainWindowController controller([](QQmlEngine& e) { installViewKit(e); });
    // With no window yet, the call can only record the minimum width; going back to tab 0
    // afterwards lets the window start from the narrow layout.
    controller.applyLayout(4);
    EXPECT_EQ(controller.currentMinWidth(), 620) << "recorded before the window exists";
    controller.applyLayout(0);
    ASSERT_TRUE(controller.setupWindow(&model));
    QQuickWindow* window = controller.window();
    const QRect area = window->screen()->availableGeometry();
    // 500 lies between the two layout widths, and the middle of the screen leaves room to widen
    // without being held at an edge.
    window->setGeometry(area.center().x() - 250, area.top() + 10, 500, 500);

    controller.applyLayout(0);
    EXPECT_EQ(window->width(), 500) << "a hand-made width under 620 stays";
    const int centre = window->geometry().center().x();
    controller.applyLayout(4);
    EXPECT_EQ(window->width(), 620);
    // One pixel of slack, because QRect::center() is in whole pixels.
    EXPECT_LE(std::abs(window->geometry().center().x() - centre), 1);
    EXPECT_EQ(window->minimumWidth(), 620);
    // Applying the same tab twice must not widen the window again.
    controller.applyLayout(4);
    EXPECT_EQ(window->width(), 620);
    // Leaving settings gives 370, not the 500 the window had before it was widened.
    controller.applyLayout(1);
    EXPECT_EQ(window->width(), 370);
    EXPECT_LE(std::abs(window->geometry().center().x() - centre), 1);

    // The right edge starts 11 pixels inside the area. Widening about the centre would push it 125
    // to the right, so the window has to be shifted left to end exactly at the edge.
    window->setGeometry(area.right() - 380, area.top() + 10, 370, 500);
    controller.applyLayout(4);
    EXPECT_EQ(window->geometry().right(), area.right()) << "widened at the right edge, still on screen";
    controller.resetAutoExpandedWindow();
    EXPECT_EQ(window->width(), 370);
    EXPECT_EQ(controller.currentMinWidth(), 370);
}

// A page that marks its view model when it is made.
QUrl markingPage(const test::TempDir& dir) {
    // The file lives in the caller's directory, so that directory must outlast every load of the
    // returned URL.
    const auto file = dir.path() / "MarkingPage.qml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any engine reads it.
    std::ofstream(file) << "import QtQuick\n"
                           "Item {\n"
                           "    required property QtObject viewModel\n"
                           "    Component.onCompleted: viewModel.objectName = \"made\"\n"
                           "}\n";
    return QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

TEST(MainWindowLayoutTest, APageIsMadeWhenItsTabFirstShows) {
    test::TempDir dir;
    const QUrl page = markingPage(dir);
    SettingsStore settings{std::filesystem::path{}};
    AppLanguageSettings language(settings);
    // Starts on tab 1, so the first page made can be told from one made merely for being first in
    // the list.
    MainWindowModel model(settings, &language, 1);
    MainWindowController controller([](QQmlEngine& e) { installViewKit(e); });
    std::array<QObject, 4> models;
    // There is no tag 3, so a model's place in the array is not its tag: the page of tag 4 marks
    // the fourth model.
    const std::array<int, 4> tags{0, 1, 2, 4};
    for (std::size_t i = 0; i < tags.size(); ++i)
        controller.setPage(tags[i], page, &models[i]);
    // One character per page in the order of the tags above: ".x.x" means that the pages of tags 1
    // and 4 have been made.
    const auto made = [&] {
        QString marks;
        for (const QObject& m : models)
            marks += m.objectName() == QLatin1String("made") ? QLatin1Char('x') : QLatin1Char('.');
        return marks;
    };
    ASSERT_TRUE(controller.setupWindow(&model));
    EXPECT_EQ(made(), QStringLiteral("....")) << "nothing before the window shows";

    // The first-run form covers the tabs: none is made behind it.
    QObject wizard;
    // The form uses the same marking page with a view model of its own, so its mark tells when it
    // has been made.
    ASSERT_TRUE(controller.beginFirstRun(page, &wizard));
    controller.show();
    // Waiting for the form's mark first gives the check below its weight: QML has been loaded by
    // then, and the tabs' pages are still not made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard.objectName() == QLatin1String("made"); }, 5000));
    EXPECT_EQ(made(), QStringLiteral("...."));

    controller.endFirstRun();
    // Ending the first run makes the page of the current tab alone, perhaps only after the event
    // loop has turned, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return made() == QStringLiteral(".x.."); }, 5000))
        << made().toStdString();
    model.setCurrentTab(4);
    // Checked without waiting: once the window shows its tabs, a page is made within the tab
    // change itself.
    EXPECT_EQ(made(), QStringLiteral(".x.x"));
    model.setCurrentTab(1);
    model.setCurrentTab(0);
    // Tab 2 was never shown, so its dot remains to the end.
    EXPECT_EQ(made(), QStringLiteral("xx.x"));
}

}  // namespace
}  // namespace kh
