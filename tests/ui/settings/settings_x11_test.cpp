// The settings tab in the application binary on a private desktop (Xvfb, openbox, a private
// session bus with its accessibility bus), clicked with xdotool and read through AT-SPI: each
// sidebar category clicked becomes the one selected row (the frame's selection) and brings its
// own page; the start-at-login switch clicked on the general page writes an autostart entry that
// desktop-file-validate accepts, and clicked again removes it; after any two other pages in a
// row the general page still takes clicks.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <optional>
#include <set>
#include <string>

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
        ASSERT_TRUE(test::writeSettings(
            homePath, R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})"));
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

// How the agent integration switch is turned: clicked, or reached with Tab and turned with Space.
struct SwitchWay {
    const char* name;
    bool keyboard;
};
const SwitchWay kSwitchWays[] = {{"clicked", false}, {"Space", true}};

// The agent integration switch turned either way on the general page, by a click or by the keys,
// then the status tab clicked once, as a user does: that one click shows the status tab, the one
// tab a screen reader finds selected, and the settings sidebar is gone.
TEST_F(SettingsX11Test, AfterTheAgentSwitchOneClickOnTheStatusTabShowsIt) {
    const QString agent = QStringLiteral("AI 助手用量统计");
    const auto tab = [](const QString& title) {
        return
            [title](const ShownObject& o) { return o.role == QLatin1String("page tab") && o.name == title; };
    };
    for (const SwitchWay& way : kSwitchWays) {
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::string(way.name) + (on ? ", turned on" : ", turned off"));
            auto settings = app->waitFor(tab(QStringLiteral("设置")));
            ASSERT_TRUE(settings) << app->output().toStdString() << app->describe().toStdString();
            if (!settings->has(QStringLiteral("checked"))) app->press(*settings);
            auto toggle = app->waitFor([&](const ShownObject& o) {
                return o.name == agent && o.has(QStringLiteral("checked")) != on;
            });
            ASSERT_TRUE(toggle) << app->describe().toStdString();
            if (way.keyboard) {
                for (int n = 0; n < 20 && !toggle->has(QStringLiteral("focused")); ++n) {
                    app->hold(QStringLiteral("Tab"));
                    toggle = app->waitFor(test::named(agent), 5000);
                    ASSERT_TRUE(toggle) << app->describe().toStdString();
                }
                ASSERT_TRUE(toggle->has(QStringLiteral("focused"))) << app->describe().toStdString();
                app->hold(QStringLiteral("space"));
            } else {
                app->press(*toggle);
            }
            ASSERT_TRUE(app->waitFor(
                [&](const ShownObject& o) {
                    return o.name == agent && o.has(QStringLiteral("checked")) == on;
                },
                10000))
                << app->describe().toStdString();

            auto status = app->waitFor(tab(QStringLiteral("状态")));
            ASSERT_TRUE(status) << app->describe().toStdString();
            app->press(*status);
            const bool shown = QTest::qWaitFor(
                [&] {
                    QStringList selected;
                    bool sidebar = false;
                    for (const ShownObject& o : app->shown()) {
                        if (o.role == QLatin1String("page tab") && o.has(QStringLiteral("selected")))
                            selected << o.name;
                        if (o.role == QLatin1String("list item") && o.name == QStringLiteral("通用"))
                            sidebar = true;
                    }
                    return selected == QStringList{QStringLiteral("状态")} && !sidebar;
                },
                10000);
            EXPECT_TRUE(shown) << "one click did not show the status tab\n" << app->describe().toStdString();
        }
    }
}

// The general page after two other pages in a row: its switches still take clicks (the state read
// back through AT-SPI and in settings.json).
struct PageRun {
    const char* first;
    const char* second;
};

class GeneralAfterTwoPagesTest : public SettingsX11Test, public ::testing::WithParamInterface<PageRun> {
protected:
    // Clicks the sidebar row titled `title` and waits until it is the one selected row.
    void choose(const QString& title) {
        auto row = app->waitFor(test::named(title));
        ASSERT_TRUE(row) << app->describe().toStdString();
        app->click(*row);
        const bool selected = QTest::qWaitFor(
            [&] {
                for (const ShownObject& o : app->shown())
                    if (o.role == QLatin1String("list item") && o.name == title)
                        return o.has(QStringLiteral("selected"));
                return false;
            },
            15000);
        ASSERT_TRUE(selected) << title.toStdString() << "\n" << app->describe().toStdString();
        QTest::qWait(300);  // the page's loaders settle
    }
    std::optional<bool> storedAnalytics() const {
        QFile file(app->settingsFile());
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        if (!o.contains(QStringLiteral("analyticsEnabled"))) return std::nullopt;
        return o.value(QStringLiteral("analyticsEnabled")).toBool();
    }
};

QString titleOf(const char* raw) {
    const std::string r = raw;
    if (r == "shortcuts") return QStringLiteral("快捷键");
    if (r == "voice") return QStringLiteral("语音");
    if (r == "permissions") return QStringLiteral("权限");
    if (r == "laboratory") return QStringLiteral("高级功能");
    if (r == "productUpdates") return QStringLiteral("产品更新");
    return QStringLiteral("通用");
}

TEST_P(GeneralAfterTwoPagesTest, SwitchOnGeneralStillResponds) {
    const QString analytics = QStringLiteral("发送匿名使用统计");
    ASSERT_EQ(rows().size(), 6u) << app->output().toStdString() << app->describe().toStdString();
    choose(titleOf("general"));
    choose(titleOf(GetParam().first));
    choose(titleOf(GetParam().second));
    choose(titleOf("general"));

    auto toggle = app->waitFor(test::named(analytics));
    ASSERT_TRUE(toggle) << app->describe().toStdString();
    ASSERT_TRUE(toggle->has(QStringLiteral("checked"))) << "statistics are on by default";
    app->click(*toggle);
    const auto off = app->waitFor(
        [&](const ShownObject& o) { return o.name == analytics && !o.has(QStringLiteral("checked")); },
        10000);
    EXPECT_TRUE(off) << app->describe().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedAnalytics() == false; }, 5000));

    // And back on: the page keeps responding.
    if (!off) return;
    app->click(*off);
    EXPECT_TRUE(app->waitFor(
        [&](const ShownObject& o) { return o.name == analytics && o.has(QStringLiteral("checked")); },
        10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedAnalytics() == true; }, 5000));
    // No page was made with another page's view model.
    const QString said = app->output();
    EXPECT_FALSE(said.contains(QStringLiteral("Required property"))) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Runs, GeneralAfterTwoPagesTest,
                         ::testing::Values(PageRun{"shortcuts", "voice"}, PageRun{"voice", "permissions"},
                                           PageRun{"permissions", "laboratory"},
                                           PageRun{"laboratory", "productUpdates"}),
                         [](const ::testing::TestParamInfo<PageRun>& info) {
                             return std::string(info.param.first) + "Then" + info.param.second;
                         });

}  // namespace
}  // namespace kh
