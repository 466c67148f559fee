// What a screen reader gets from the window, in the application binary on a private desktop
// (Xvfb, openbox, a private session bus whose accessibility bus has ScreenReaderEnabled on): keys
// pressed with xdotool, what AT-SPI shows read back after each one.
//
// - The history tab: each record's text, time and source are on AT-SPI, its buttons are named in
//   the interface language, a failed record's reason too; after Retry the focus stays on the record.
// - The voice page's custom hotwords: a Tab stop with its name, its text readable.
// - The general page's language picker: the arrow keys move a focused, selected item, and after a
//   switch the focus is on the picker again, named in the new language.
// - A new window: the focus is on the tab of the page shown before any key.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <optional>
#include <vector>

#include "support/desktop_app.h"
#include "support/keyboard_focus.h"
#include "support/temp_home.h"
#include "support/tree_check.h"

namespace kh {
namespace {

using test::focusedObject;
using test::named;
using test::pressMoving;
using test::ShownObject;
using test::tabTo;

constexpr const char* kDoneId = "1A2B3C4D-0000-4000-8000-000000000001";
constexpr const char* kFailedId = "1A2B3C4D-0000-4000-8000-000000000002";

class PagesScreenReaderX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        ASSERT_TRUE(test::setScreenReader(desktop, true));
        homePath = QString::fromStdString(home.path().string());
    }
    // Every window the test has open has a consistent tree.
    void expectConsistentTree() const {
        const QStringList faults = test::treeFaults(desktop, QStringLiteral("KestreliaHost"));
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    }

    // A history of one recognised text and one failure whose audio is kept, both a minute old.
    void seedHistory() {
        const QString data = homePath + QStringLiteral("/.local/share/KestreliaHost");
        ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/audio")));
        QFile wav(data + QStringLiteral("/audio/") + QString::fromLatin1(kFailedId) + QStringLiteral(".wav"));
        ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
        wav.write(QByteArray(44 + 3200, '\0'));
        wav.close();
        const QString when = QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate);
        const QJsonArray records{
            QJsonObject{{"id", QString::fromLatin1(kFailedId)},
                        {"text", QString()},
                        {"timestamp", when},
                        {"source", "mic"},
                        {"isSuccess", false},
                        {"errorMessage", "ASR Failed"},
                        {"hasWavData", true},
                        {"phase", "failed"},
                        {"asrMethod", QString()}},
            QJsonObject{{"id", QString::fromLatin1(kDoneId)},
                        {"text", QStringLiteral("打开终端运行测试")},
                        {"timestamp", when},
                        {"source", "mic"},
                        {"isSuccess", true},
                        {"hasWavData", false},
                        {"phase", "done"},
                        {"asrMethod", "local"}},
        };
        QFile file(data + QStringLiteral("/history.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(records).toJson(QJsonDocument::Compact));
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
};

QString walkText(const std::vector<std::optional<ShownObject>>& walk) {
    QStringList parts;
    for (const auto& o : walk)
        parts << (o ? o->role + QLatin1Char(':') + o->name : QStringLiteral("(none)"));
    return parts.join(QStringLiteral(" > "));
}

TEST_F(PagesScreenReaderX11Test, TheHistoryTabReadsEachRecordAndKeepsTheFocusThroughARetry) {
    ASSERT_NO_FATAL_FAILURE(seedHistory());
    ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                  "appLanguageOverride": "zh-Hans",
                                                  "asrEngine": "local"})"));
    test::DesktopApp app(desktop, homePath, {QStringLiteral("--ui-test-tab=history")});
    const QString time =
        QDateTime::currentDateTimeUtc().addSecs(-60).toLocalTime().toString(QStringLiteral("HH:mm"));
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("打开终端运行测试")))) << app.describe().toStdString();

    // The record's text, time and source are read; the failure in the interface language.
    EXPECT_FALSE(app.all(named(time)).empty()) << app.describe().toStdString();
    EXPECT_FALSE(app.all(named(QStringLiteral("麦克风"))).empty()) << app.describe().toStdString();
    EXPECT_FALSE(app.all(named(QStringLiteral("语音识别失败"))).empty()) << app.describe().toStdString();
    EXPECT_TRUE(app.all(named(QStringLiteral("ASR Failed"))).empty()) << app.describe().toStdString();

    // Every object Tab reaches has a role and a name; the buttons say which record they act on.
    const std::vector<std::optional<ShownObject>> walk = test::tabRound(app);
    ASSERT_FALSE(walk.empty()) << app.describe().toStdString();
    for (const auto& o : walk) {
        ASSERT_TRUE(o) << "the focus was on nothing: " << walkText(walk).toStdString();
        EXPECT_FALSE(o->role.isEmpty()) << walkText(walk).toStdString();
        EXPECT_FALSE(o->name.trimmed().isEmpty()) << walkText(walk).toStdString();
    }
    const QString copyName = QStringLiteral("复制“打开终端运行测试”（") + time + QStringLiteral("）");
    const QString retryName = QStringLiteral("重试 ") + time + QStringLiteral(" 的识别");
    const auto hasStop = [&](const QString& name) {
        return std::any_of(walk.begin(), walk.end(), [&](const auto& o) { return o && o->name == name; });
    };
    EXPECT_TRUE(hasStop(copyName)) << walkText(walk).toStdString();
    ASSERT_TRUE(hasStop(retryName)) << walkText(walk).toStdString();

    // Space on the retry button: the focus stays in the record while the retry runs, and is on
    // its button again when it has ended (the retry of this silent audio fails again).
    ASSERT_TRUE(tabTo(app, named(retryName))) << app.describe().toStdString();
    app.key(QStringLiteral("space"));
    std::optional<ShownObject> during;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            during = focusedObject(app);
            return during && during->name != retryName;
        },
        5000))
        << app.describe().toStdString();
    EXPECT_FALSE(during->name.trimmed().isEmpty()) << app.describe().toStdString();
    for (int i = 0; i < 40; ++i) {
        const std::optional<ShownObject> now = focusedObject(app);
        ASSERT_TRUE(now) << "the focus was lost after Retry:\n" << app.describe().toStdString();
        ASSERT_FALSE(now->name.trimmed().isEmpty()) << app.describe().toStdString();
        if (now->name == retryName && now->role == QLatin1String("push button")) {
            expectConsistentTree();
            return;
        }
        QTest::qWait(1000);
    }
    ADD_FAILURE() << "the retry button did not take the focus back:\n" << app.describe().toStdString();
}

TEST_F(PagesScreenReaderX11Test, TheCustomHotwordsAreATabStopWithTheirName) {
    ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                  "appLanguageOverride": "zh-Hans",
                                                  "asrEngine": "local"})"));
    test::DesktopApp app(desktop, homePath, {QStringLiteral("--ui-test-tab=settings")});
    const auto voice = app.waitFor(named(QStringLiteral("语音")));
    ASSERT_TRUE(voice) << app.describe().toStdString();
    ASSERT_TRUE(tabTo(app, [](const ShownObject& o) {
        return o.role == QLatin1String("list item") && o.name == QStringLiteral("语音");
    }));
    app.key(QStringLiteral("space"));
    QStringList walk;
    const auto editor = tabTo(app, named(QStringLiteral("自定义热词")), &walk);
    ASSERT_TRUE(editor) << walk.join(QStringLiteral(" > ")).toStdString();
    EXPECT_EQ(editor->role, QStringLiteral("text")) << walk.join(QStringLiteral(" > ")).toStdString();

    app.type(QStringLiteral("Kestrelia"));
    EXPECT_TRUE(app.waitFor([](const ShownObject& o) {
        return o.name == QStringLiteral("自定义热词") && o.text.contains(QLatin1String("Kestrelia"));
    })) << app.describe().toStdString();
    // Tab moves on (to the model download below, which may be scrolled out of view: every object
    // counts here, shown or not) and types nothing into the list.
    qputenv("KH_ALL", "1");
    const auto next = pressMoving(app, QStringLiteral("Tab"));
    qunsetenv("KH_ALL");
    ASSERT_TRUE(next) << app.describe().toStdString();
    EXPECT_NE(next->name, QStringLiteral("自定义热词"));
    const auto field = app.waitFor(named(QStringLiteral("自定义热词")));
    ASSERT_TRUE(field);
    EXPECT_FALSE(field->text.contains(QLatin1Char('\t')));
    expectConsistentTree();
}

TEST_F(PagesScreenReaderX11Test, TheLanguagePickerSaysWhichItemTheArrowsReachAndKeepsTheFocus) {
    ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                  "appLanguageOverride": "zh-Hans",
                                                  "asrEngine": "local"})"));
    test::DesktopApp app(desktop, homePath, {QStringLiteral("--ui-test-tab=settings")});
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("语音")))) << app.describe().toStdString();
    QStringList walk;
    const auto picker = tabTo(app, named(QStringLiteral("界面语言")), &walk);
    ASSERT_TRUE(picker) << walk.join(QStringLiteral(" > ")).toStdString();
    EXPECT_EQ(picker->role, QStringLiteral("combo box"));

    // Open, then Down: the next language is the focused and selected item.
    app.key(QStringLiteral("space"));
    ASSERT_TRUE(app.waitFor([](const ShownObject& o) {
        return o.name == QStringLiteral("简体中文") && o.has(QStringLiteral("selected")) &&
               o.has(QStringLiteral("focused"));
    })) << app.describe().toStdString();
    app.key(QStringLiteral("Down"));
    ASSERT_TRUE(app.waitFor([](const ShownObject& o) {
        return o.name == QStringLiteral("繁體中文") && o.has(QStringLiteral("selected")) &&
               o.has(QStringLiteral("focused"));
    })) << app.describe().toStdString();

    // Return picks it: the page comes back in that language with the focus on the picker.
    app.key(QStringLiteral("Return"));
    std::optional<ShownObject> after;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            after = focusedObject(app);
            return after && after->name == QStringLiteral("介面語言");
        },
        15000))
        << app.describe().toStdString() << app.output().toStdString();
    expectConsistentTree();
}

TEST_F(PagesScreenReaderX11Test, ANewWindowHasTheFocusOnTheTabOfThePageShown) {
    ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                  "appLanguageOverride": "zh-Hans",
                                                  "asrEngine": "local"})"));
    test::DesktopApp app(desktop, homePath, {QStringLiteral("--ui-test-tab=device")});
    ASSERT_TRUE(app.waitFor([](const ShownObject& o) {
        return o.role == QLatin1String("page tab") && o.name == QStringLiteral("设备") && o.has("checked");
    })) << app.describe().toStdString();
    // No key yet: the window has the focus on the tab of the page shown.
    std::optional<ShownObject> first;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            first = focusedObject(app);
            return first.has_value();
        },
        15000))
        << app.describe().toStdString();
    EXPECT_EQ(first->role, QStringLiteral("page tab"));
    EXPECT_EQ(first->name, QStringLiteral("设备"));
    // Right shows the next page.
    const auto right = pressMoving(app, QStringLiteral("Right"));
    ASSERT_TRUE(right) << app.describe().toStdString();
    EXPECT_EQ(right->name, QStringLiteral("历史"));
    EXPECT_TRUE(app.waitFor([](const ShownObject& o) {
        return o.role == QLatin1String("page tab") && o.name == QStringLiteral("历史") && o.has("checked");
    })) << app.describe().toStdString();
    expectConsistentTree();
}

}  // namespace
}  // namespace kh
