// What Debian's screen reader, Orca, says as a person goes through the application binary by keys
// (private desktop, keys held as people press them), read from its debug file:
//
// - a sheet (the missing-fast-LLM alert): heard with its title and text as it opens, the focus on
//   its first button, Tab kept inside it, Escape is Cancel and the focus is back on the switch;
// - the set-up: a page change says the page's title and its place ("添加设备 2 / 4") once; on the
//   last page without a recogniser the focus is on a named control and the page says why its
//   buttons are greyed;
// - the history: a copy says "已复制"; a retry that fails again says its reason; two records of one
//   text have copy buttons of their own names;
// - the editors: in the English interface the skill editor opens on the English tab and its title
//   field says so, and an edit there changes the text the card shows;
// - a window: opened, it says its title and the control that has the focus, with no key pressed.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "support/desktop_app.h"
#include "support/keyboard_focus.h"
#include "support/orca_session.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::focusedObject;
using test::named;
using test::ShownObject;

class FlowsOrcaX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        // Orca refuses to start while another Orca of this user runs: one at a time.
        orcaTurn.setStaleLockTime(0);
        ASSERT_TRUE(orcaTurn.tryLock(15 * 60 * 1000)) << "no turn for Orca";
        // (another test's Orca may start between the look and ours: then ours gives way and waits)
        for (int attempt = 0; attempt < 30; ++attempt) {
            ASSERT_TRUE(QTest::qWaitFor([] { return !otherOrcaRuns(); }, 10 * 60 * 1000))
                << "another Orca runs";
            orca = std::make_unique<test::OrcaSession>(desktop);
            if (orca->ok() || !orca->missing().empty() || !otherOrcaRuns()) break;
            orca.reset();
        }
        ASSERT_TRUE(orca);
        if (!orca->missing().empty()) GTEST_SKIP() << orca->missing();
        ASSERT_TRUE(orca->ok()) << orca->error() << "\n" << orca->log().right(4000).toStdString();
        homePath = QString::fromStdString(home.path().string());
    }
    void start(const QByteArray& settings, const QStringList& arguments) {
        ASSERT_TRUE(test::writeSettings(homePath, settings));
        app = std::make_unique<test::DesktopApp>(desktop, homePath, arguments);
        ASSERT_TRUE(app->waitFor([](const ShownObject& o) { return o.role == QLatin1String("frame"); }))
            << app->output().toStdString();
    }
    // Two records of one recognised text, minutes apart, and a failure whose (silent) audio is
    // kept, so that its retry fails again.
    void seedHistory() {
        const QString data = homePath + QStringLiteral("/.local/share/KestreliaHost");
        ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/audio")));
        const QString failed = QStringLiteral("5B2B3C4D-0000-4000-8000-000000000002");
        QFile wav(data + QStringLiteral("/audio/") + failed + QStringLiteral(".wav"));
        ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
        wav.write(QByteArray(44 + 3200, '\0'));
        wav.close();
        const auto when = [](int secondsAgo) {
            return QDateTime::currentDateTimeUtc().addSecs(-secondsAgo).toString(Qt::ISODate);
        };
        const auto done = [&](const char* id, int secondsAgo) {
            return QJsonObject{{"id", QString::fromLatin1(id)},
                               {"text", QStringLiteral("打开终端运行测试")},
                               {"timestamp", when(secondsAgo)},
                               {"source", "mic"},
                               {"isSuccess", true},
                               {"hasWavData", false},
                               {"phase", "done"},
                               {"asrMethod", "local"}};
        };
        const QJsonArray records{
            QJsonObject{{"id", failed},
                        {"text", QString()},
                        {"timestamp", when(30)},
                        {"source", "mic"},
                        {"isSuccess", false},
                        {"errorMessage", "ASR Timeout"},
                        {"hasWavData", true},
                        {"phase", "failed"},
                        {"asrMethod", QString()}},
            done("5B2B3C4D-0000-4000-8000-000000000003", 60),
            done("5B2B3C4D-0000-4000-8000-000000000004", 300),
        };
        QFile file(data + QStringLiteral("/history.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(records).toJson(QJsonDocument::Compact));
    }
    static bool otherOrcaRuns() {
        QProcess pgrep;
        pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-x"), QStringLiteral("orca")});
        return pgrep.waitForFinished(5000) && pgrep.exitCode() == 0;
    }
    std::string record() const { return orca->said().join('\n').toStdString(); }
    // Presses `keys` (held) until the focused object passes `test`, at most `times` presses.
    std::optional<ShownObject> pressUntil(const QString& keys, const test::ObjectTest& test, int times = 40) {
        for (int i = 0; i <= times; ++i) {
            std::optional<ShownObject> now;
            static_cast<void>(QTest::qWaitFor(
                [&] {
                    now = focusedObject(*app);
                    return now && test(*now);
                },
                i == 0 ? 3000 : 800));
            if (now && test(*now)) return now;
            if (i < times) test::pressHeld(desktop, keys);
        }
        return std::nullopt;
    }
    // Presses `keys` and returns what Orca said about it.
    QStringList pressAndHear(const QString& keys) {
        const qsizetype from = orca->settle();
        EXPECT_GE(from, 0) << "Orca did not settle";
        test::pressHeld(desktop, keys);
        QTest::qWait(300);
        return orca->saidSince(from);
    }
    static bool anyContains(const QStringList& said, const QString& text) {
        return std::any_of(said.begin(), said.end(), [&](const QString& s) { return s.contains(text); });
    }

    QLockFile orcaTurn{QDir::tempPath() + QStringLiteral("/kh-orca-turn.lock")};
    test::DesktopSession desktop;
    std::unique_ptr<test::OrcaSession> orca;
    test::TempHome home;
    QString homePath;
    std::unique_ptr<test::DesktopApp> app;
};

TEST_F(FlowsOrcaX11Test, TheFastLLMSheetIsHeardTakesTheFocusAndGivesItBack) {
    ASSERT_NO_FATAL_FAILURE(start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
                                  {QStringLiteral("--ui-test-tab=settings"),
                                   QStringLiteral("--ui-test-settings-category=laboratory")}));
    const QString switchName = QStringLiteral("启用 Prompt 智能推荐");
    ASSERT_TRUE(pressUntil(QStringLiteral("Tab"), named(switchName))) << app->describe().toStdString();

    // Space asks for a feature that needs the fast LLM: the sheet opens and is heard.
    QStringList said = pressAndHear(QStringLiteral("space"));
    ASSERT_TRUE(orca->waitFor([](const QString& s) {
        return s.contains(QStringLiteral("需要配置快速 LLM"));
    })) << record();
    said = orca->said();
    EXPECT_TRUE(anyContains(said, QStringLiteral("请先完成快速 LLM 配置"))) << record();
    const auto first = focusedObject(*app);
    ASSERT_TRUE(first) << app->describe().toStdString();
    EXPECT_EQ(first->name, QStringLiteral("取消")) << app->describe().toStdString();
    EXPECT_TRUE(app->waitFor([](const ShownObject& o) {
        return o.role == QLatin1String("dialog") && o.name == QStringLiteral("需要配置快速 LLM");
    })) << app->describe().toStdString();

    // Tab stays inside the sheet: its two buttons, then the first again.
    for (const char* expected : {"前往配置", "取消", "前往配置"}) {
        said = pressAndHear(QStringLiteral("Tab"));
        const auto now = focusedObject(*app);
        ASSERT_TRUE(now) << app->describe().toStdString();
        EXPECT_EQ(now->name, QString::fromUtf8(expected)) << said.join('\n').toStdString();
        EXPECT_TRUE(anyContains(said, QString::fromUtf8(expected))) << said.join('\n').toStdString();
    }

    // Escape is Cancel: the sheet goes, the focus is on the switch again and Orca says so.
    said = pressAndHear(QStringLiteral("Escape"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = focusedObject(*app);
            return now && now->name == switchName;
        },
        5000))
        << app->describe().toStdString();
    said = orca->saidSince(0);
    EXPECT_TRUE(anyContains(said.mid(said.lastIndexOf(QStringLiteral("前往配置 push button."))), switchName))
        << record();
    EXPECT_TRUE(app->all([](const ShownObject& o) {
                       return o.role == QLatin1String("dialog") &&
                              o.name == QStringLiteral("需要配置快速 LLM");
                   })
                    .empty())
        << app->describe().toStdString();
    EXPECT_TRUE(orca->alive());
}

TEST_F(FlowsOrcaX11Test, TheSetUpSaysEachPageOnceAndWhyItCannotFinish) {
    // The local recogniser, which this machine has no model for: the set-up cannot finish.
    ASSERT_NO_FATAL_FAILURE(start(R"({"appLanguageOverride": "zh-Hans", "asrEngine": "local"})", {}));
    ASSERT_TRUE(pressUntil(QStringLiteral("Tab"), named(QStringLiteral("下一步"))))
        << app->describe().toStdString();
    const qsizetype walkFrom = orca->settle();
    for (const char* page : {"添加设备 2 / 4", "语音识别 3 / 4"}) {
        const QStringList said = pressAndHear(QStringLiteral("space"));
        ASSERT_TRUE(
            orca->waitFor([&](const QString& s) { return s.contains(QString::fromUtf8(page)); }, walkFrom))
            << record();
        EXPECT_EQ(std::count_if(said.begin(), said.end(),
                                [&](const QString& s) { return s.contains(QString::fromUtf8(page)); }),
                  1)
            << said.join('\n').toStdString();
        const auto now = focusedObject(*app);
        ASSERT_TRUE(now) << app->describe().toStdString();
        EXPECT_EQ(now->name, QStringLiteral("下一步"));
    }
    const QStringList said = pressAndHear(QStringLiteral("space"));
    ASSERT_TRUE(
        orca->waitFor([](const QString& s) { return s.contains(QStringLiteral("AI 增强 4 / 4")); }, walkFrom))
        << record();
    // The page says why the footer is greyed, and the focus is on a named control of the page.
    EXPECT_TRUE(orca->waitFor([](const QString& s) { return s.contains(QStringLiteral("语音识别尚未就绪")); },
                              walkFrom))
        << record();
    const auto now = focusedObject(*app);
    ASSERT_TRUE(now) << "nothing has the focus on the last page\n" << app->describe().toStdString();
    EXPECT_FALSE(now->name.trimmed().isEmpty()) << app->describe().toStdString();
    EXPECT_TRUE(orca->alive());
}

TEST_F(FlowsOrcaX11Test, TheHistorySaysACopyAndARetrysNewResult) {
    ASSERT_NO_FATAL_FAILURE(seedHistory());
    ASSERT_NO_FATAL_FAILURE(start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans",
                                      "asrEngine": "local"})",
                                  {QStringLiteral("--ui-test-tab=history")}));
    // Two records of one text: two copy buttons, each of its own name.
    const auto copies =
        app->all([](const ShownObject& o) { return o.name.startsWith(QStringLiteral("复制“打开终端")); });
    ASSERT_EQ(copies.size(), 2u) << app->describe().toStdString();
    EXPECT_NE(copies[0].name, copies[1].name);

    const auto copy = pressUntil(QStringLiteral("Tab"), named(copies[0].name));
    ASSERT_TRUE(copy) << app->describe().toStdString();
    const qsizetype copyFrom = orca->settle();
    test::pressHeld(desktop, QStringLiteral("space"));
    EXPECT_TRUE(
        orca->waitFor([](const QString& s) { return s.contains(QStringLiteral("已复制")); }, copyFrom))
        << record();

    // Return on Retry: the focus stays on a named object while the retry runs, and when it has
    // failed again Orca says the reason it failed with.
    const auto retry = pressUntil(QStringLiteral("shift+Tab"), [](const ShownObject& o) {
        return o.name.startsWith(QStringLiteral("重试 "));
    });
    ASSERT_TRUE(retry) << app->describe().toStdString();
    const qsizetype retryFrom = orca->settle();
    test::pressHeld(desktop, QStringLiteral("Return"));
    bool back = false;
    std::optional<ShownObject> reason;  // the row's announcing line as the retry ends
    for (int i = 0; i < 60 && !(back && reason); ++i) {
        QTest::qWait(500);
        const auto now = focusedObject(*app);
        ASSERT_TRUE(now) << "the focus was lost after Retry:\n" << app->describe().toStdString();
        ASSERT_FALSE(now->name.trimmed().isEmpty()) << app->describe().toStdString();
        back = back || (now->name == retry->name && now->role == QLatin1String("push button"));
        for (const ShownObject& o :
             app->all([](const ShownObject& o) { return o.role == QLatin1String("notification"); }))
            if (!o.name.isEmpty() && !reason) reason = o;
    }
    ASSERT_TRUE(back) << app->describe().toStdString();
    ASSERT_TRUE(reason) << app->describe().toStdString();
    EXPECT_TRUE(orca->waitFor([&](const QString& s) { return s.contains(reason->name); }, retryFrom))
        << record();
    EXPECT_TRUE(orca->alive());
}

TEST_F(FlowsOrcaX11Test, TheSkillEditorOpensOnTheInterfaceLanguageAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "en"})",
                                  {QStringLiteral("--ui-test-tab=settings"),
                                   QStringLiteral("--ui-test-settings-category=laboratory")}));
    ASSERT_TRUE(pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Manage Skills"))))
        << app->describe().toStdString();
    const qsizetype managerFrom = orca->settle();
    test::pressHeld(desktop, QStringLiteral("space"));
    // The manager window opens with the focus on its first control, and Orca says both.
    std::optional<ShownObject> first;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            first = focusedObject(*app);
            return first && first->name != QStringLiteral("Manage Skills");
        },
        10000))
        << app->describe().toStdString();
    EXPECT_TRUE(orca->waitFor([&](const QString& s) { return s.contains(first->name); }, managerFrom))
        << record();

    const auto edit = pressUntil(QStringLiteral("Tab"), test::nameStarts(QStringLiteral("Edit ")));
    ASSERT_TRUE(edit) << app->describe().toStdString();
    const QString title = edit->name.mid(5);
    const qsizetype editorFrom = orca->settle();
    test::pressHeld(desktop, QStringLiteral("space"));
    // The editor opens on the English tab, the title field has the focus and says the language.
    const QString fieldName = QStringLiteral("Device title (at most 24 bytes): English");
    EXPECT_TRUE(orca->waitFor([&](const QString& s) { return s.contains(fieldName); }, editorFrom))
        << record();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = focusedObject(*app);
            return now && now->name == fieldName;
        },
        10000))
        << app->describe().toStdString();
    test::pressHeld(desktop, QStringLiteral("End"));
    app->type(QStringLiteral(" v2"));
    test::pressHeld(desktop, QStringLiteral("Return"));
    // The card shows the English text as edited.
    EXPECT_TRUE(app->waitFor(named(QStringLiteral("Edit ") + title + QStringLiteral(" v2")), 10000))
        << app->describe().toStdString();
    EXPECT_TRUE(orca->alive());
}

TEST_F(FlowsOrcaX11Test, AWindowSaysItsTitleAndItsFocusedControlWhenItOpens) {
    ASSERT_NO_FATAL_FAILURE(start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
                                  {QStringLiteral("--ui-test-tab=history")}));
    // No key: the window is active, its first control (the tab of the page shown) has the focus.
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedObject(*app).has_value(); }, 15000))
        << app->describe().toStdString();
    const auto now = focusedObject(*app);
    EXPECT_EQ(now->role, QStringLiteral("page tab")) << app->describe().toStdString();
    ASSERT_TRUE(orca->waitFor([&](const QString& s) { return s.contains(now->name); })) << record();
    EXPECT_TRUE(orca->alive());
}

}  // namespace
}  // namespace kh
