// The status tab as a screen reader finds it: the application binary (its own HOME) on a private
// desktop whose accessibility bus is on, read through AT-SPI. A Claude Code session sends its
// events through the real hook script and holds a permission request; in each interface language
// the card says its title, state, folder and request, and every control of the tab has a name in
// that language: allow and deny, the card's buttons, the device row's button. The usage section's
// figures (today's cost and tokens, the agent rows, the spend rows, the trend) are read too.

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "support/desktop_app.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::ShownObject;

struct Language {
    const char* code;
    // What the tab says, in this language.
    QString allow, deny, openWindow, details, directInput, waiting, connect, asks;
};

const Language kLanguages[] = {
    {"zh-Hans", QStringLiteral("允许"), QStringLiteral("拒绝"), QStringLiteral("打开窗口"),
     QStringLiteral("会话详情"),
     QStringLiteral("目标 claude 未用 moorpty 启动（请设置 alias 并重开终端），本次走自由输入"),
     QStringLiteral("等待审批"), QStringLiteral("连接设备"),
     QStringLiteral("请求使用 Bash：command: git push origin main")},
    {"zh-Hant", QStringLiteral("允許"), QStringLiteral("拒絕"), QStringLiteral("開啟視窗"),
     QStringLiteral("會話詳情"), QString(), QString(), QString(),
     QStringLiteral("請求使用 Bash：command: git push origin main")},
    {"en", QStringLiteral("Allow"), QStringLiteral("Deny"), QStringLiteral("Open Window"),
     QStringLiteral("Session Details"), QString(), QString(), QString(),
     QStringLiteral("Asks to use Bash: command: git push origin main")},
};

class StatusAtspiTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
        const Language& language = kLanguages[GetParam()];
        ASSERT_TRUE(test::writeSettings(homePath, QStringLiteral(R"({"hasCompletedFirstRunSetup": true,
                                                                     "appLanguageOverride": "%1"})")
                                                      .arg(QString::fromLatin1(language.code))
                                                      .toUtf8()));
        // Claude Code counts as installed with its launcher in ~/.local/bin.
        QDir().mkpath(homePath + QStringLiteral("/.local/bin"));
        QDir().mkpath(homePath + QStringLiteral("/project"));
        QFile claude(homePath + QStringLiteral("/.local/bin/claude"));
        ASSERT_TRUE(claude.open(QIODevice::WriteOnly));
        claude.write("#!/bin/sh\nexit 0\n");
        claude.close();
        claude.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The application and the hook script meet on this socket.
        qputenv("KESTRELIA_HOOK_SOCKET", socket().toUtf8());
    }
    void TearDown() override {
        for (auto& hook : hooks) {
            hook->kill();
            hook->waitForFinished(3000);
        }
        qunsetenv("KESTRELIA_HOOK_SOCKET");
    }
    QString socket() const { return homePath + QStringLiteral("/hook.sock"); }

    // One hook event, through a shell as Claude Code runs the hook; a permission request is held
    // until it is answered, so the script is left running.
    void send(const QByteArray& event) {
        auto hook = std::make_unique<QProcess>();
        QProcessEnvironment env = desktop.environment();
        env.insert(QStringLiteral("HOME"), homePath);
        hook->setProcessEnvironment(env);
        hook->setWorkingDirectory(homePath + QStringLiteral("/project"));
        hook->start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("python3 \"$0\""), QStringLiteral(KH_HOOK_SCRIPT)});
        ASSERT_TRUE(hook->waitForStarted(10000));
        const QByteArray payload = R"({"session_id": "a11y-5e55-session", "cwd": ")" +
                                   (homePath + QStringLiteral("/project")).toUtf8() + R"(", )" + event + "}";
        hook->write(payload);
        hook->closeWriteChannel();
        if (!event.contains("PermissionRequest")) hook->waitForFinished(20000);
        hooks.push_back(std::move(hook));
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
    std::vector<std::unique_ptr<QProcess>> hooks;
};

TEST_P(StatusAtspiTest, TheCardAndEveryControlHaveNamesInTheInterfaceLanguage) {
    const Language& language = kLanguages[GetParam()];
    test::DesktopApp app(desktop, homePath, {QStringLiteral("--ui-test-tab=status")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket()); }, 120000))
        << "the application listens on the hook socket\n"
        << app.output().toStdString();
    send(R"("hook_event_name": "SessionStart")");
    send(R"("hook_event_name": "UserPromptSubmit", "prompt": "push the branch")");
    // The card first shows without a request; the request comes to a card on screen.
    ASSERT_TRUE(app.waitFor([](const ShownObject& o) { return o.role == QLatin1String("heading"); }, 60000))
        << app.describe().toStdString();
    send(R"("hook_event_name": "PermissionRequest", "tool_name": "Bash",
            "tool_input": {"command": "git push origin main"}, "tool_use_id": "toolu_a11y_1")");

    // The request's box, named by what it asks; the card named by its title.
    const auto box = app.waitFor(test::named(language.asks), 60000);
    ASSERT_TRUE(box) << app.describe().toStdString() << app.output().toStdString();
    EXPECT_TRUE(app.waitFor([](const ShownObject& o) {
        return o.name == QStringLiteral("project") && o.role != QLatin1String("push button");
    }));
    const std::vector<ShownObject> shown = app.shown();
    const auto button = [&](const QString& name) {
        for (const ShownObject& o : shown)
            if (o.role == QLatin1String("push button") && o.name == name) return true;
        return false;
    };
    for (const QString& name : {language.allow, language.deny, language.openWindow, language.details})
        EXPECT_TRUE(button(name)) << "no button named " << name.toStdString() << "\n"
                                  << app.describe().toStdString();
    if (!language.directInput.isEmpty()) {
        EXPECT_TRUE(button(language.directInput)) << app.describe().toStdString();
        EXPECT_TRUE(button(language.connect)) << app.describe().toStdString();
    }
    // The card's state and its lines are read too.
    bool folder = false, state = language.waiting.isEmpty();
    for (const ShownObject& o : shown) {
        if (o.name.contains(QStringLiteral("~/project"))) folder = true;
        if (!language.waiting.isEmpty() && o.name == language.waiting) state = true;
    }
    EXPECT_TRUE(folder) << app.describe().toStdString();
    EXPECT_TRUE(state) << app.describe().toStdString();
    // The request's box lies below the card's title, inside the card.
    std::optional<ShownObject> card, title;
    for (const ShownObject& o : shown) {
        if (o.role == QLatin1String("heading") && o.name == QStringLiteral("project")) title = o;
        if (o.role == QLatin1String("panel") && o.name == QStringLiteral("project")) card = o;
    }
    ASSERT_TRUE(card && title) << app.describe().toStdString();
    EXPECT_GE(box->y, title->y + title->height) << "the request is drawn over the title";
    EXPECT_LE(box->y + box->height, card->y + card->height) << "the request reaches out of the card";
    // No button of the page (below the tab bar) without a name, and no English one in a Chinese
    // interface.
    int page = 0;
    for (const ShownObject& o : shown)
        if (o.role == QLatin1String("page tab")) page = std::max(page, o.y + o.height);
    ASSERT_GT(page, 0) << app.describe().toStdString();
    for (const ShownObject& o : shown) {
        if (o.role != QLatin1String("push button") || o.y < page) continue;
        EXPECT_FALSE(o.name.isEmpty()) << "a button without a name at " << o.x << "," << o.y << "\n"
                                       << app.describe().toStdString();
        if (std::string(language.code) != "en") {
            EXPECT_FALSE(o.name == QStringLiteral("Allow") || o.name == QStringLiteral("Deny"));
        }
    }
}

// A transcript line of the session: a prompt of `turn` and the model's answer.
QByteArray turnLines(int turn) {
    const QByteArray n = QByteArray::number(turn);
    return R"({"type":"user","promptId":"p)" + n + R"(","timestamp":"2026-12-19T10:0)" + n +
           R"(:00.000Z","gitBranch":"main","message":{"role":"user","content":"turn )" + n + R"("}})" + "\n" +
           R"({"type":"assistant","timestamp":"2026-12-19T10:0)" + n +
           R"(:30.000Z","message":{"model":"claude-opus-4-1-20250805","usage":{"input_tokens":)" +
           QByteArray::number(1000 * turn) + R"(,"output_tokens":200}}})" + "\n";
}

// The tab switch of a user who looks at the settings while an agent works: the session's
// transcript grows a turn and the agent sends its next event (new detail rows on the card), then
// Settings (the window widens to 620) and back to Status. The application keeps running and
// shows the card each time.
using StatusTabSwitchAtspiTest = StatusAtspiTest;
TEST_P(StatusTabSwitchAtspiTest, TheTabSwitchAfterTheTranscriptGrewKeepsTheWindow) {
    const QString transcript =
        homePath + QStringLiteral("/.claude/projects/-project/a11y-5e55-session.jsonl");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(transcript).path()));
    QFile file(transcript);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(turnLines(1));
    file.flush();
    test::DesktopApp app(desktop, homePath, {QStringLiteral("--ui-test-tab=status")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket()); }, 120000))
        << app.output().toStdString();
    const QByteArray path = R"("transcript_path": ")" + transcript.toUtf8() + R"(", )";
    send(path + R"("hook_event_name": "SessionStart")");
    send(path + R"("hook_event_name": "UserPromptSubmit", "prompt": "turn 1")");
    ASSERT_TRUE(app.waitFor([](const ShownObject& o) { return o.role == QLatin1String("heading"); }, 60000))
        << app.describe().toStdString() << app.output().toStdString();
    const auto settings = app.waitFor(test::named(QStringLiteral("设置")));
    ASSERT_TRUE(settings) << app.describe().toStdString();
    for (int turn = 2; turn <= 4; ++turn) {
        file.write(turnLines(turn));
        file.flush();
        send(path + R"("hook_event_name": "Stop")");
        send(path + R"("hook_event_name": "UserPromptSubmit", "prompt": "turn )" + QByteArray::number(turn) +
             R"(")");
        QTest::qWait(1500);  // the card takes the new turn (its rows change) while it is shown
        app.click(*settings);
        QTest::qWait(800);
        ASSERT_EQ(app.process().state(), QProcess::Running) << "turn " << turn << "\n"
                                                            << app.output().toStdString();
        // The window is wider now: the tab is found where it is.
        const auto back = app.waitFor(test::named(QStringLiteral("状态")));
        ASSERT_TRUE(back) << app.describe().toStdString();
        app.click(*back);
        ASSERT_TRUE(
            app.waitFor([](const ShownObject& o) { return o.role == QLatin1String("heading"); }, 30000))
            << "turn " << turn << ": the card is gone\n"
            << app.output().toStdString();
        ASSERT_EQ(app.process().state(), QProcess::Running) << "turn " << turn << "\n"
                                                            << app.output().toStdString();
    }
}
INSTANTIATE_TEST_SUITE_P(Chinese, StatusTabSwitchAtspiTest, ::testing::Values(0));

// The usage section's figures as a screen reader reads them, in the interface language: today's
// cost and tokens (the ring), the agent's row and share, the spend rows and the 30-day trend, from
// a Claude Code transcript of today (12,345 tokens).
struct UsageLanguage {
    const char* code;
    QString cost, ring, row, today, trend;
};
const UsageLanguage kUsageLanguages[] = {
    {"zh-Hans", QStringLiteral("今日估算费用 $"), QStringLiteral("今日共 12.3K tokens"),
     QStringLiteral("Claude：12.3K tokens，占 100%"), QStringLiteral("今日：$"),
     QStringLiteral("近 30 天每日用量：%1：12.3K tokens")},
    {"zh-Hant", QStringLiteral("今日估算費用 $"), QStringLiteral("今日共 12.3K tokens"),
     QStringLiteral("Claude：12.3K tokens，佔 100%"), QStringLiteral("今日：$"),
     QStringLiteral("近 30 天每日用量：%1：12.3K tokens")},
    {"en", QStringLiteral("Estimated cost today: $"), QStringLiteral("12.3K tokens today"),
     QStringLiteral("Claude: 12.3K tokens, 100% of today"), QStringLiteral("Today: $"),
     QStringLiteral("Daily usage, last 30 days: %1: 12.3K tokens")},
};

class UsageAtspiTest : public StatusAtspiTest {};
TEST_P(UsageAtspiTest, TheUsageFiguresAreReadInTheInterfaceLanguage) {
    const UsageLanguage& language = kUsageLanguages[GetParam()];
    ASSERT_STREQ(language.code, kLanguages[GetParam()].code);
    // One answer of today, a minute ago.
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QString file = homePath + QStringLiteral("/.claude/projects/-project/usage-5e55.jsonl");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    QFile transcript(file);
    ASSERT_TRUE(transcript.open(QIODevice::WriteOnly));
    transcript.write(R"({"type":"assistant","timestamp":")" + at.toString(Qt::ISODateWithMs).toUtf8() +
                     R"(","requestId":"r1","message":{"id":"m1","model":"claude-sonnet-4-20250514",)"
                     R"("usage":{"input_tokens":12000,"output_tokens":345}}})"
                     "\n");
    transcript.close();
    const QString day = at.toLocalTime().date().toString(QStringLiteral("M/d"));

    test::DesktopApp app(desktop, homePath, {QStringLiteral("--ui-test-tab=status")});
    const auto ring = app.waitFor(test::named(language.ring), 120000);
    ASSERT_TRUE(ring) << app.describe().toStdString() << app.output().toStdString();
    const std::vector<ShownObject> shown = app.shown();
    const auto find = [&](const std::function<bool(const QString&)>& test) -> std::optional<ShownObject> {
        for (const ShownObject& o : shown)
            if (test(o.name)) return o;
        return std::nullopt;
    };
    EXPECT_TRUE(find([&](const QString& n) { return n.startsWith(language.cost); }))
        << "today's cost is silent\n"
        << app.describe().toStdString();
    EXPECT_TRUE(find([&](const QString& n) { return n == language.row; })) << "the agent's row is silent\n"
                                                                           << app.describe().toStdString();
    EXPECT_TRUE(find([&](const QString& n) {
        return n.startsWith(language.today) && n.endsWith(QStringLiteral(" · 12.3K tokens"));
    })) << "today's spend row is silent\n"
        << app.describe().toStdString();
    EXPECT_TRUE(find([&](const QString& n) { return n == language.trend.arg(day); }))
        << "the trend is silent\n"
        << app.describe().toStdString();
}
INSTANTIATE_TEST_SUITE_P(Languages, UsageAtspiTest, ::testing::Range(0, int(std::size(kUsageLanguages))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = kUsageLanguages[info.param].code;
                             std::erase(name, '-');
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Languages, StatusAtspiTest, ::testing::Range(0, int(std::size(kLanguages))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = kLanguages[info.param].code;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace kh
