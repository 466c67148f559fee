// The main window's frame on screen, decorations included: the application binary as a user
// starts it (temporary HOME) on Xvfb with openbox, at a first start, after the first-run screen,
// and with a kept frame taller than the screen, at 1× and at 2×. The window manager's own reading
// decides: the client's place (xwininfo), the decorations (_NET_FRAME_EXTENTS) and the work area
// (_NET_WORKAREA).

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QRect>
#include <QTest>

#include <memory>
#include <ostream>
#include <string>

#include "support/desktop_app.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::ShownObject;

struct FrameCase {
    const char* name;
    const char* screen;    // Xvfb's WxHxDepth
    const char* scale;     // QT_SCALE_FACTOR
    const char* settings;  // the settings file at the start; empty for none
    bool throughWizard;    // the first-run screen is shown first and put off with "稍后设置"
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class MainWindowFrameX11Test : public ::testing::TestWithParam<FrameCase> {
protected:
    QString run(const QString& program, const QStringList& args) const {
        return test::runTurning(program, args, desktop->environment()).trimmed();
    }
    QString mainWindow() const {
        return run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--class", "kestreliahost"})
            .section('\n', 0, 0);
    }
    QRect frame(const QString& id) const { return test::windowFrame(*desktop, id); }
    QRect workArea() const { return test::workArea(*desktop); }
    // Waits until the main window's frame lies within the work area; the last frame seen.
    bool frameInside(QRect* seen) const {
        const QRect area = workArea();
        return QTest::qWaitFor(
            [&] {
                const QString id = mainWindow();
                if (id.isEmpty()) return false;
                *seen = frame(id);
                return !seen->isEmpty() && area.contains(*seen);
            },
            20000);
    }

    std::unique_ptr<test::DesktopSession> desktop;
    test::TempHome home;
};

TEST_P(MainWindowFrameX11Test, TheWholeFrameLiesWithinTheWorkArea) {
    const FrameCase& c = GetParam();
    desktop = std::make_unique<test::DesktopSession>(c.screen);
    if (!desktop->missing().empty()) GTEST_SKIP() << desktop->missing();
    ASSERT_TRUE(desktop->ok()) << desktop->error();
    const QString homePath = QString::fromStdString(home.path().string());
    if (*c.settings) {
        ASSERT_TRUE(test::writeSettings(homePath, QByteArray(c.settings)));
    }
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.scale));
    test::DesktopApp app(*desktop, homePath, {}, extra);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !mainWindow().isEmpty(); }, 120000))
        << app.output().toStdString();
    QRect seen;
    if (c.throughWizard) {
        // The first-run screen, then put off: the same window shows the main content.
        EXPECT_TRUE(frameInside(&seen)) << "first-run screen at " << seen.x() << "," << seen.y() << " "
                                        << seen.width() << "x" << seen.height();
        auto later = app.waitFor(test::named(QStringLiteral("稍后设置")));
        ASSERT_TRUE(later) << app.describe().toStdString();
        // The accessibility tree gives the place in the application's own (scaled) pixels.
        const int scale = QString::fromLatin1(c.scale).toInt();
        app.clickAt(later->centreX() * scale, later->centreY() * scale);
        ASSERT_TRUE(app.waitFor(test::named(QStringLiteral("状态")))) << app.describe().toStdString();
    }
    const QRect area = workArea();
    EXPECT_TRUE(frameInside(&seen)) << "frame at " << seen.x() << "," << seen.y() << " " << seen.width()
                                    << "x" << seen.height() << ", work area " << area.width() << "x"
                                    << area.height();
    // Not a window squeezed to nothing: it keeps most of the screen's height.
    EXPECT_GT(seen.height(), area.height() * 3 / 4);
}

constexpr const char* kDone = R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})";
constexpr const char* kTallFrame = R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans",)"
                                   R"( "MainWindow-v3": {"x": 40, "y": 0, "width": 370, "height": 1400}})";
constexpr const char* kNew = R"({"appLanguageOverride": "zh-Hans"})";

INSTANTIATE_TEST_SUITE_P(
    Starts, MainWindowFrameX11Test,
    ::testing::Values(FrameCase{"FirstStart1920", "1920x1080x24", "1", kDone, false},
                      FrameCase{"FirstStart1366", "1366x768x24", "1", kDone, false},
                      FrameCase{"AfterTheWizard1366", "1366x768x24", "1", kNew, true},
                      FrameCase{"KeptFrameTallerThanTheScreen2x", "2560x1440x24", "2", kTallFrame, false},
                      FrameCase{"AfterTheWizard2x", "2560x1440x24", "2", kNew, true}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kh
