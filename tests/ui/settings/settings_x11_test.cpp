// The settings tab in the application binary on a private desktop (Xvfb, openbox, a private
// session bus with its accessibility bus), clicked with xdotool and read through AT-SPI: each
// sidebar category clicked becomes the one selected row (the frame's selection) and brings its
// own page; the start-at-login switch clicked on the general page writes an autostart entry that
// desktop-file-validate accepts, and clicked again removes it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <set>

#include "support/desktop_app.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::ShownObject;

// The controls of the page right of the sidebar (role and name), sorted: what tells one page
// from another.
QString pageTexts(const std::vector<ShownObject>& shown, int sidebarRight) {
    QStringList texts;
    for (const ShownObject& o : shown) {
        if (o.x >= sidebarRight && o.width > 0) texts << o.role + QLatin1Char(':') + o.name;
    }
    texts.sort();
    return texts.join('|');
}

class SettingsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
        QDir().mkpath(homePath + QStringLiteral("/.config/KestreliaHost"));
        QFile seed(homePath + QStringLiteral("/.config/KestreliaHost/settings.json"));
        ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
        seed.write(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})");
        seed.close();
        app = std::make_unique<test::DesktopApp>(desktop, homePath, QStringList{"--ui-test-tab=settings"});
    }
    // The sidebar's rows, waiting until all six show.
    std::vector<ShownObject> rows() const {
        static_cast<void>(app->waitFor(test::role(QStringLiteral("list item"))));  // the start
        std::vector<ShownObject> found;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                found = app->all(test::role(QStringLiteral("list item")));
                return found.size() == 6;
            },
            30000));
        return found;
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
    std::unique_ptr<test::DesktopApp> app;
};

TEST_F(SettingsX11Test, EachSidebarClickSelectsItsCategoryAndShowsItsPage) {
    const std::vector<ShownObject> sidebar = rows();
    ASSERT_EQ(sidebar.size(), 6u) << app->output().toStdString() << app->describe().toStdString();
    const int sidebarRight = sidebar.front().x + sidebar.front().width + 2;
    std::set<QString> pages;
    // From the last to the first, so that each click changes the selection.
    for (auto row = sidebar.rbegin(); row != sidebar.rend(); ++row) {
        SCOPED_TRACE(row->name.toStdString());
        app->click(*row);
        std::vector<ShownObject> shown;
        const bool selected = QTest::qWaitFor(
            [&] {
                shown = app->shown();
                int selectedRows = 0;
                bool mine = false;
                for (const ShownObject& o : shown) {
                    if (o.role != QLatin1String("list item") || !o.has(QStringLiteral("selected"))) continue;
                    ++selectedRows;
                    mine = o.name == row->name;
                }
                return selectedRows == 1 && mine && !pageTexts(shown, sidebarRight).isEmpty();
            },
            15000);
        ASSERT_TRUE(selected) << app->describe().toStdString();
        // The page settles (loaders) before its texts are taken.
        QTest::qWait(300);
        pages.insert(pageTexts(app->shown(), sidebarRight));
    }
    EXPECT_EQ(pages.size(), 6u) << "each category shows a page of its own";
}

TEST_F(SettingsX11Test, StartAtLoginSwitchWritesAnEntryDesktopFileValidateAccepts) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    auto toggle = app->waitFor(test::named(QStringLiteral("开机自启")));
    ASSERT_TRUE(toggle) << app->output().toStdString() << app->describe().toStdString();
    ASSERT_FALSE(toggle->has(QStringLiteral("checked")));
    app->click(*toggle);
    const QString entry = homePath + QStringLiteral("/.config/autostart/kestreliahost.desktop");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(entry); }, 10000))
        << app->describe().toStdString();

    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {entry});
    ASSERT_TRUE(validate.waitForFinished(10000));
    const QString said = QString::fromUtf8(validate.readAll());
    EXPECT_EQ(validate.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("error:"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("warning:"))) << said.toStdString();
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The program that runs (the launcher hands over to the application program beside it).
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("\nExec=" KH_BINARY_DIR "/src/app/kestreliahost\n")) << text.toStdString();
    file.close();

    auto on = app->waitFor([](const ShownObject& o) {
        return o.name == QStringLiteral("开机自启") && o.has(QStringLiteral("checked"));
    });
    ASSERT_TRUE(on) << app->describe().toStdString();
    app->click(*on);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(entry); }, 10000));
}

}  // namespace
}  // namespace kh
