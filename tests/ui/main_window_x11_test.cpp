// The application as a user starts it (its own HOME) on a private Xvfb display with openbox:
// xdotool clicks the settings tab and the window widens to 620 about its centre, the status tab
// narrows it back the same way, the status tab's "connect device" button opens the device tab,
// and closing the window hides it while the application keeps running.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>

#include "support/wait_until.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
    int centre() const { return x + width / 2; }
};

class AppOnDisplay {
public:
    AppOnDisplay(const test::XvfbDisplay& x, const QString& home)
        : display_(QString::fromStdString(x.display())) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::MergedChannels);
        app_.start(QStringLiteral(KH_BINARY_DIR "/src/app/kestreliahost"),
                   {QStringLiteral("--ui-test-tab=status")});
    }
    ~AppOnDisplay() {
        app_.kill();
        app_.waitForFinished(5000);
    }
    QString xdotool(const QStringList& args) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The visible main window, waiting up to `ms` (a loaded machine or a sanitiser build starts
    // the application slowly).
    QString window(int ms = 120000) const {
        QString id;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                id = xdotool({"search", "--onlyvisible", "--class", "kestreliahost"}).section('\n', 0, 0);
                return !id.isEmpty();
            },
            ms));
        return id;
    }
    Frame frame(const QString& id) const {
        std::map<QString, int> values;
        for (const QString& line : xdotool({"getwindowgeometry", "--shell", id}).split('\n'))
            values[line.section('=', 0, 0)] = line.section('=', 1).toInt();
        return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
    }
    // Waits until the window is one of `widths` wide.
    Frame waitForWidth(const QString& id, std::initializer_list<int> widths, int ms = 30000) const {
        Frame f;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                f = frame(id);
                return std::find(widths.begin(), widths.end(), f.width) != widths.end();
            },
            ms));
        return f;
    }
    Frame waitForWidth(const QString& id, int width, int ms = 30000) const {
        return waitForWidth(id, {width}, ms);
    }
    void click(const QString& id, int x, int y) const {
        xdotool({"mousemove", "--window", id, QString::number(x), QString::number(y), "click", "1"});
    }
    // Clicks at (x, y) until the window is `width` wide: a click that comes before the content
    // takes input (the window is mapped before its view is laid out) is clicked again. Each click
    // here is on a control that changes the width and does nothing once it did.
    Frame clickUntilWidth(const QString& id, int x, int y, int width) const {
        Frame f;
        test::actUntil([&] { click(id, x, y); },
                       [&] {
                           f = frame(id);
                           return f.width == width;
                       },
                       std::chrono::seconds(90));
        return f;
    }
    QProcess& process() { return app_; }
    QString output() { return QString::fromUtf8(app_.readAll()); }

private:
    QString display_;
    QProcess app_;
};

// Writes the settings file of a new home.
void seedSettings(const QString& home, const QByteArray& json) {
    QDir().mkpath(home + QStringLiteral("/.config/KestreliaHost"));
    QFile file(home + QStringLiteral("/.config/KestreliaHost/settings.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
}

// A fresh home: the wizard in the first-run form (960 × 640); "稍后设置" on its first page hands
// the same window to the main content (370 wide) and records the skip.
TEST(MainWindowX11Test, FreshHomeShowsTheWizardAndLaterHandsOverToTheMainWindow) {
    if (!test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool";
    test::XvfbDisplay x;
    ASSERT_TRUE(x.ok()) << x.error();
    QTemporaryDir home;
    AppOnDisplay app(x, home.path());
    const QString id = app.window();
    ASSERT_FALSE(id.isEmpty()) << app.output().toStdString();
    const Frame wizard = app.waitForWidth(id, 960);
    ASSERT_EQ(wizard.width, 960);
    EXPECT_EQ(wizard.height, 640);
    const Frame main = app.clickUntilWidth(id, 60, 594, 370);  // "稍后设置", the footer's first button
    EXPECT_EQ(main.width, 370);
    const QString settings = home.path() + QStringLiteral("/.config/KestreliaHost/settings.json");
    bool written = QTest::qWaitFor(
        [&] {
            QFile file(settings);
            return file.open(QIODevice::ReadOnly) &&
                   file.readAll().contains("\"hasSkippedFirstRunSetup\": true");
        },
        5000);
    EXPECT_TRUE(written);
}

TEST(MainWindowX11Test, TabsSizeTheWindowAboutItsCentreAndCloseHides) {
    if (!test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool";
    test::XvfbDisplay x;
    ASSERT_TRUE(x.ok()) << x.error();
    QTemporaryDir home;
    seedSettings(home.path(), R"({"hasCompletedFirstRunSetup": true})");
    AppOnDisplay app(x, home.path());
    const QString id = app.window();
    ASSERT_FALSE(id.isEmpty()) << app.output().toStdString();
    // Without Accessibility on this display the repair screen comes first: "稍后处理" at its
    // bottom left hands the window to the main content.
    if (app.waitForWidth(id, {960, 370}).width == 960) app.clickUntilWidth(id, 60, 595, 370);
    const Frame narrow = app.waitForWidth(id, 370);
    ASSERT_EQ(narrow.width, 370);

    // The settings tab is the last of the four in the tab bar (8 in from each side, a 36-wide
    // menu button at the right when there is no tray).
    const int bar = narrow.width - 16 - 4 - 36;
    const Frame wide = app.clickUntilWidth(id, 8 + bar * 7 / 8, 21, 620);
    EXPECT_EQ(wide.width, 620);
    EXPECT_LE(std::abs(wide.centre() - narrow.centre()), 2) << wide.x << " from " << narrow.x;

    const int wideBar = wide.width - 16 - 4 - 36;
    const Frame back = app.clickUntilWidth(id, 8 + wideBar / 8, 21, 370);
    EXPECT_EQ(back.width, 370);
    EXPECT_LE(std::abs(back.centre() - narrow.centre()), 2);

    // No device was ever remembered: the device row's button opens the device tab.
    app.click(id, back.width - 8 - 12 - 40, 84);
    const QString settings = home.path() + QStringLiteral("/.config/KestreliaHost/settings.json");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(settings);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"lastSelectedMainTab\": 1");
        },
        15000))
        << settings.toStdString();

    app.xdotool({"windowactivate", "--sync", id});
    app.xdotool({"key", "--window", id, "alt+F4"});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return app.xdotool({"search", "--onlyvisible", "--class", "kestreliahost"}).isEmpty();
        },
        30000))
        << "closing hides the window";
    EXPECT_EQ(app.process().state(), QProcess::Running) << "and the application keeps running";
}

}  // namespace
}  // namespace kh
