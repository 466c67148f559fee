// The real agents (pinned in tools/agents) against the application binary, as people run them:
// see agent_run.h for the desktop, the loopback model API and the panes.
//
// - Claude Code: a held permission request answered by a click on the card (allow: the command
//   runs; deny: it does not), an answer given in the terminal instead (the card lets go at once),
//   prompts that still work when the hook script is gone, and the settings file round trips of
//   install and uninstall (by the general page's switch) as one table.
// - Codex: the same click on the card, and the integration switch that takes the application's
//   hook entries out of ~/.codex/hooks.json and leaves the user's as they were.
// - Two applications on one socket path: the second never takes the first one's agents.
//
// Each figure (the card after the terminal's own prompt, the answer after the click) is printed.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>

#include "e2e/agents/agent_run.h"
#include "e2e/agents/status_cards.h"

namespace kh {
namespace {

using test::AgentRun;
using test::ShownObject;

// The card's approval buttons, by their names in the interface's language (Simplified Chinese).
bool isAllow(const ShownObject& o) {
    return o.role == QStringLiteral("push button") && o.name.startsWith(QStringLiteral("允许"));
}
bool isDeny(const ShownObject& o) {
    return o.role == QStringLiteral("push button") && o.name.startsWith(QStringLiteral("拒绝"));
}

// Skips the test when the pinned agent cannot run here.
#define KH_NEED_AGENT(program)                                   \
    do {                                                         \
        const std::string missing = test::agentMissing(program); \
        if (!missing.empty()) GTEST_SKIP() << missing;           \
    } while (false)

class RealAgentsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new test::DesktopSession; }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override {
        if (!desktop->missing().empty()) GTEST_SKIP() << desktop->missing();
        ASSERT_TRUE(desktop->ok()) << desktop->error();
        run = std::make_unique<AgentRun>(*desktop);
        ASSERT_TRUE(run->apiUp()) << "the loopback model API did not start";
        ASSERT_TRUE(test::writeSettings(run->home(), R"({"hasCompletedFirstRunSetup": true,
                                                         "appLanguageOverride": "zh-Hans"})"));
    }
    void TearDown() override { run.reset(); }

    std::string why(const QString& pane = {}) {
        std::string text;
        if (run->appRunning())
            text += run->app().output().toStdString() + "\n" + run->app().describe().toStdString();
        if (!pane.isEmpty()) text += "\n--- the agent's screen:\n" + run->screen(pane).toStdString();
        return text;
    }
    // The application started on the status tab, its hooks in the agent's settings.
    void startAppWithHooks(const QString& settingsFile, const QByteArray& ours) {
        run->startApp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return run->read(settingsFile).contains(ours); }, 120000))
            << "the application did not install its hooks into " << settingsFile.toStdString() << "\n"
            << why();
    }
    void startClaudeApp() {
        run->prepareClaude();
        startAppWithHooks(QStringLiteral(".claude/settings.json"), "moorpanel-hook");
    }
    void startCodexApp() {
        run->prepareCodex();
        startAppWithHooks(QStringLiteral(".codex/hooks.json"), "kestreliahost-codex-hook");
    }
    // Waits until the card shows its approval buttons; the time it took after `since`.
    std::optional<ShownObject> waitForButton(bool allow, QElapsedTimer* since = nullptr,
                                             qint64* ms = nullptr) {
        auto found = run->app().waitFor(allow ? test::ObjectTest(isAllow) : test::ObjectTest(isDeny), 90000);
        if (found && since && ms) *ms = since->elapsed();
        return found;
    }
    bool buttonsGone(int ms) {
        return QTest::qWaitFor(
            [&] { return run->app().all(isAllow).empty() && run->app().all(isDeny).empty(); }, ms);
    }
    // The settings switch "AI 助手用量统计" turned to `on` by a click, as a user does.
    void flipAgentSwitch(bool on) {
        const std::string wrong = test::turnAgentSwitch(*run, on);
        ASSERT_TRUE(wrong.empty()) << wrong << "\n" << why();
    }
    // Claude Code run once in print mode with `prompt`: its exit code and what it printed.
    int claudePrint(const QString& prompt, QString* out) {
        QProcess p;
        p.setProcessEnvironment(run->agentEnvironment());
        p.setWorkingDirectory(run->project());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(test::claudeProgram(), {QStringLiteral("-p"), prompt});
        static_cast<void>(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 120000));
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(3000);
        }
        *out = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    static inline test::DesktopSession* desktop = nullptr;
    std::unique_ptr<AgentRun> run;
};

struct ClickCase {
    const char* name;
    bool allow;
};
const ClickCase kClicks[] = {{"allow", true}, {"deny", false}};

TEST_F(RealAgentsTest, ClaudeCodeRunsTheCommandOnlyWhenTheCardAllowsIt) {
    KH_NEED_AGENT(test::claudeProgram());
    ASSERT_NO_FATAL_FAILURE(startClaudeApp());
    const QString pane = run->startClaude();
    for (const ClickCase& c : kClicks) {
        SCOPED_TRACE(c.name);
        const QString target = QStringLiteral("%1.txt").arg(QLatin1String(c.name));
        run->type(pane, QStringLiteral("please RUN: echo %1 > %2").arg(QLatin1String(c.name), target));
        // The terminal's own prompt and our hook start together: the card from then on.
        ASSERT_TRUE(run->waitForScreen(pane, QStringLiteral("Do you want to proceed?"))) << why(pane);
        QElapsedTimer asked;
        asked.start();
        qint64 toCard = 0;
        const auto button = waitForButton(c.allow, &asked, &toCard);
        ASSERT_TRUE(button) << why(pane);
        ASSERT_FALSE(QFile::exists(run->file("project/" + target))) << "the command waits for the answer";
        QElapsedTimer clicked;
        clicked.start();
        run->app().click(*button);
        if (c.allow) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(run->file("project/" + target)); }, 30000))
                << why(pane);
        } else {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !run->screen(pane).contains(QStringLiteral("Do you want to proceed?")); },
                30000))
                << why(pane);
        }
        const qint64 toAnswer = clicked.elapsed();
        std::printf("[figure] Claude Code %s: terminal prompt -> card %lld ms, click -> CLI %lld ms\n",
                    c.name, static_cast<long long>(toCard), static_cast<long long>(toAnswer));
        EXPECT_TRUE(buttonsGone(10000)) << "the card lets the request go\n" << why(pane);
        ASSERT_TRUE(run->waitForScreen(pane, QStringLiteral("Done."))) << why(pane);
        EXPECT_EQ(QFile::exists(run->file("project/" + target)), c.allow);
        run->tmux({"send-keys", "-t", pane, "C-l"});
    }
}

TEST_F(RealAgentsTest, ClaudeCodeAnAnswerInTheTerminalClearsTheCardAtOnce) {
    KH_NEED_AGENT(test::claudeProgram());
    ASSERT_NO_FATAL_FAILURE(startClaudeApp());
    const QString pane = run->startClaude();
    run->type(pane, QStringLiteral("please RUN: echo never > never.txt"));
    ASSERT_TRUE(run->waitForScreen(pane, QStringLiteral("Do you want to proceed?"))) << why(pane);
    ASSERT_TRUE(waitForButton(true)) << why(pane);
    // The user answers in the terminal: Escape refuses. The CLI cancels our hook.
    QElapsedTimer answered;
    answered.start();
    run->key(pane, QStringLiteral("Escape"));
    const bool gone = buttonsGone(15000);
    std::printf("[figure] Claude Code terminal answer -> card cleared %lld ms\n",
                static_cast<long long>(answered.elapsed()));
    EXPECT_TRUE(gone) << "the card still offers allow and deny\n" << why(pane);
    EXPECT_FALSE(QFile::exists(run->file(QStringLiteral("project/never.txt"))));
}

TEST_F(RealAgentsTest, ClaudeCodePromptsStillWorkWhenTheHookScriptIsGone) {
    KH_NEED_AGENT(test::claudeProgram());
    ASSERT_NO_FATAL_FAILURE(startClaudeApp());
    // Settings synced to a machine without the script (dotfiles), or a deleted hooks folder.
    ASSERT_TRUE(QFile::remove(run->file(QStringLiteral(".claude/hooks/moorpanel-hook.py")))) << why();
    QString out;
    const int code = claudePrint(QStringLiteral("hello"), &out);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("OK."))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("blocked"), Qt::CaseInsensitive)) << out.toStdString();
}

// What the user's ~/.claude holds before the application installs, what happens between install
// and uninstall, and what must be there after the uninstall.
struct RoundTrip {
    const char* name;
    // Before the start: the user's own files (relative to HOME).
    std::function<void(AgentRun&)> before;
    // While installed.
    std::function<void(AgentRun&)> between;
    // After the uninstall; empty when all is well, else what is wrong.
    std::function<std::string(AgentRun&)> check;
};

const char* kUserSettings = R"json({
  "permissions": {"defaultMode": "default", "allow": ["Bash(ls:*)"]},
  "statusLine": {"type": "command", "command": "echo my-own-status-line"},
  "env": {"MY_SETTING": "1"}
}
)json";

std::string sameBytes(AgentRun& r, const QString& file, const QByteArray& want) {
    const QByteArray have = r.read(file);
    if (have == want) return {};
    return "the settings differ from the user's own:\n" + have.toStdString();
}

const RoundTrip kRoundTrips[] = {
    {"a plain file comes back byte for byte",
     [](AgentRun& r) { r.write(QStringLiteral(".claude/settings.json"), kUserSettings); }, [](AgentRun&) {},
     [](AgentRun& r) { return sameBytes(r, QStringLiteral(".claude/settings.json"), kUserSettings); }},
    {"a dotfiles link stays a link to the same bytes",
     [](AgentRun& r) {
         r.write(QStringLiteral("dotfiles/claude-settings.json"), kUserSettings);
         QFile::link(r.file(QStringLiteral("dotfiles/claude-settings.json")),
                     r.file(QStringLiteral(".claude/settings.json")));
     },
     [](AgentRun&) {},
     [](AgentRun& r) -> std::string {
         if (!QFileInfo(r.file(QStringLiteral(".claude/settings.json"))).isSymLink())
             return "the link was replaced";
         return sameBytes(r, QStringLiteral("dotfiles/claude-settings.json"), kUserSettings);
     }},
    {"a user's hook in the application's group stays",
     [](AgentRun& r) { r.write(QStringLiteral(".claude/settings.json"), kUserSettings); },
     [](AgentRun& r) {
         // The user adds a hook of their own to the PreToolUse "*" group the application made.
         QJsonObject root = QJsonDocument::fromJson(r.read(QStringLiteral(".claude/settings.json"))).object();
         QJsonObject hooks = root.value(QStringLiteral("hooks")).toObject();
         QJsonArray groups = hooks.value(QStringLiteral("PreToolUse")).toArray();
         for (int i = 0; i < groups.size(); ++i) {
             QJsonObject group = groups[i].toObject();
             if (group.value(QStringLiteral("matcher")).toString() != QStringLiteral("*")) continue;
             QJsonArray list = group.value(QStringLiteral("hooks")).toArray();
             list.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("command")},
                                     {QStringLiteral("command"), QStringLiteral("echo users-own-hook")}});
             group[QStringLiteral("hooks")] = list;
             groups[i] = group;
         }
         hooks[QStringLiteral("PreToolUse")] = groups;
         root[QStringLiteral("hooks")] = hooks;
         r.write(QStringLiteral(".claude/settings.json"), QJsonDocument(root).toJson());
     },
     [](AgentRun& r) -> std::string {
         const QByteArray have = r.read(QStringLiteral(".claude/settings.json"));
         if (!have.contains("echo users-own-hook"))
             return "the user's hook was removed:\n" + have.toStdString();
         if (have.contains("moorpanel-hook")) return "the application's hooks are still there";
         return {};
     }},
    {"the user's status line comes back without the state file",
     [](AgentRun& r) { r.write(QStringLiteral(".claude/settings.json"), kUserSettings); },
     [](AgentRun& r) {
         QFile::remove(r.file(QStringLiteral(".local/share/KestreliaHost/statusline-state.json")));
     },
     [](AgentRun& r) -> std::string {
         const QByteArray have = r.read(QStringLiteral(".claude/settings.json"));
         if (!have.contains("echo my-own-status-line"))
             return "the user's status line is gone:\n" + have.toStdString();
         return {};
     }},
    {"a script that is gone still leaves the user's file",
     [](AgentRun& r) { r.write(QStringLiteral(".claude/settings.json"), kUserSettings); },
     [](AgentRun& r) { QFile::remove(r.file(QStringLiteral(".claude/hooks/moorpanel-hook.py"))); },
     [](AgentRun& r) { return sameBytes(r, QStringLiteral(".claude/settings.json"), kUserSettings); }},
};

TEST_F(RealAgentsTest, ClaudeCodeSettingsRoundTrips) {
    KH_NEED_AGENT(test::claudeProgram());
    for (const RoundTrip& t : kRoundTrips) {
        SCOPED_TRACE(t.name);
        run = std::make_unique<AgentRun>(*desktop);
        ASSERT_TRUE(test::writeSettings(run->home(), R"({"hasCompletedFirstRunSetup": true,
                                                         "appLanguageOverride": "zh-Hans"})"));
        t.before(*run);
        ASSERT_NO_FATAL_FAILURE(startClaudeApp());
        // The CLI takes the file as the application left it.
        QString out;
        EXPECT_EQ(claudePrint(QStringLiteral("hello"), &out), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("OK."))) << out.toStdString();
        t.between(*run);
        ASSERT_NO_FATAL_FAILURE(flipAgentSwitch(false));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !run->read(QStringLiteral(".claude/settings.json")).contains("moorpanel-hook"); },
            20000))
            << run->read(QStringLiteral(".claude/settings.json")).toStdString() << why();
        // The hooks and the status line are given back one after the other: the file is judged
        // once it stands still (on a loaded machine the second can come seconds after the first).
        std::string wrong;
        static_cast<void>(QTest::qWaitFor([&] { return (wrong = t.check(*run)).empty(); }, 20000));
        EXPECT_TRUE(wrong.empty()) << wrong;
    }
}

TEST_F(RealAgentsTest, CodexRunsTheCommandOnlyWhenTheCardAllowsIt) {
    KH_NEED_AGENT(test::codexProgram());
    ASSERT_NO_FATAL_FAILURE(startCodexApp());
    const QString pane = run->startCodex();
    for (const ClickCase& c : kClicks) {
        SCOPED_TRACE(c.name);
        const QString target = QStringLiteral("%1.txt").arg(QLatin1String(c.name));
        QElapsedTimer asked;
        asked.start();
        run->type(pane, QStringLiteral("please RUN: echo %1 > %2").arg(QLatin1String(c.name), target));
        // Held by the application for 10 s without a device, then handed to the CLI's own prompt.
        qint64 toCard = 0;
        const auto button = waitForButton(c.allow, &asked, &toCard);
        ASSERT_TRUE(button) << why(pane);
        // The request's box lies below the card's title the first time the card has it, and inside
        // the card: the card is the panel around the box, its title the heading of the same name.
        const auto shown = run->app().shown();
        std::optional<ShownObject> box, card, title;
        for (const ShownObject& o : shown)
            if (o.name.startsWith(QStringLiteral("请求使用"))) box = o;
        ASSERT_TRUE(box) << why(pane);
        for (const ShownObject& o : shown)
            if (o.role == QLatin1String("panel") && o.name != box->name && o.y <= box->y &&
                o.y + o.height >= box->y)
                card = o;
        ASSERT_TRUE(card) << why(pane);
        for (const ShownObject& o : shown)
            if (o.role == QLatin1String("heading") && o.name == card->name) title = o;
        ASSERT_TRUE(title) << why(pane);
        EXPECT_GE(box->y, title->y + title->height) << "the request is drawn over the title";
        EXPECT_LE(box->y + box->height, card->y + card->height) << "the request reaches out of the card";
        QElapsedTimer clicked;
        clicked.start();
        run->app().click(*button);
        if (c.allow) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(run->file("project/" + target)); }, 30000))
                << why(pane);
        } else {
            ASSERT_TRUE(buttonsGone(30000)) << why(pane);
        }
        std::printf("[figure] Codex %s: prompt -> card %lld ms, click -> CLI %lld ms\n", c.name,
                    static_cast<long long>(toCard), static_cast<long long>(clicked.elapsed()));
        if (c.allow) {
            ASSERT_TRUE(run->waitForScreen(pane, QStringLiteral("Done."))) << why(pane);
        }
        EXPECT_FALSE(
            run->screen(pane).contains(QStringLiteral("Would you like to run the following command?")))
            << "the CLI's own prompt came although the card answered\n"
            << why(pane);
        EXPECT_EQ(QFile::exists(run->file("project/" + target)), c.allow);
        QTest::qWait(1000);
    }
}

TEST_F(RealAgentsTest, CodexTheSwitchTakesOutOnlyTheApplicationsHooks) {
    KH_NEED_AGENT(test::codexProgram());
    // The user's own hooks file, with an entry of their own.
    const QByteArray users = R"({
  "hooks": {
    "UserPromptSubmit": [
      {"hooks": [{"type": "command", "command": "echo users-own-codex-hook", "timeout": 5}]}
    ]
  }
}
)";
    run->write(QStringLiteral(".codex/hooks.json"), users);
    ASSERT_NO_FATAL_FAILURE(startCodexApp());
    ASSERT_NO_FATAL_FAILURE(flipAgentSwitch(false));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return run->read(QStringLiteral(".codex/hooks.json")) == users; }, 20000))
        << run->read(QStringLiteral(".codex/hooks.json")).toStdString() << why();
    // Off stays off across a restart.
    run->startApp();
    ASSERT_TRUE(run->app().waitFor(test::named(QStringLiteral("状态"))));
    QTest::qWait(5000);
    EXPECT_EQ(run->read(QStringLiteral(".codex/hooks.json")), users);
}

// The integration switch turned off and on again with Claude Code installed and hooked, each time
// followed at once by one click on the status tab, as a user moves on (the button held as a
// person holds it): that click shows the status tab (the one tab a screen reader finds selected,
// the settings sidebar gone).
TEST_F(RealAgentsTest, AfterTheSwitchOneClickOnTheStatusTabShowsIt) {
    KH_NEED_AGENT(test::claudeProgram());
    KH_NEED_AGENT(test::codexProgram());
    run->prepareCodex();
    ASSERT_NO_FATAL_FAILURE(startClaudeApp());
    const auto tab = [](const QString& title) {
        return
            [title](const ShownObject& o) { return o.role == QLatin1String("page tab") && o.name == title; };
    };
    const QString agent = QStringLiteral("AI 助手用量统计");
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "turned on" : "turned off");
        auto settings = run->app().waitFor(tab(QStringLiteral("设置")));
        ASSERT_TRUE(settings) << why();
        run->app().click(*settings);
        auto general = run->app().waitFor(test::named(QStringLiteral("通用")));
        ASSERT_TRUE(general) << why();
        run->app().click(*general);
        auto toggle = run->app().waitFor(
            [&](const ShownObject& o) { return o.name == agent && o.has(QStringLiteral("checked")) != on; });
        ASSERT_TRUE(toggle) << why();
        const auto status = run->app().waitFor(tab(QStringLiteral("状态")));
        ASSERT_TRUE(status) << why();
        run->app().press(*toggle);
        run->app().press(*status);
        const bool shown = QTest::qWaitFor(
            [&] {
                QStringList selected;
                bool sidebar = false;
                for (const ShownObject& o : run->app().shown()) {
                    if (o.role == QLatin1String("page tab") && o.has(QStringLiteral("selected")))
                        selected << o.name;
                    if (o.role == QLatin1String("list item") && o.name == QStringLiteral("通用"))
                        sidebar = true;
                }
                return selected == QStringList{QStringLiteral("状态")} && !sidebar;
            },
            10000);
        EXPECT_TRUE(shown) << "one click did not show the status tab\n" << why();
        const bool stored = QTest::qWaitFor(
            [&] {
                return QJsonDocument::fromJson(
                           run->read(QStringLiteral(".config/KestreliaHost/settings.json")))
                           .object()
                           .value(QStringLiteral("claudeIntegrationEnabled"))
                           .toBool(true) == on;
            },
            10000);
        EXPECT_TRUE(stored) << "the switch did not turn";
    }
}

TEST_F(RealAgentsTest, ASecondApplicationNeverTakesTheFirstOnesSocket) {
    KH_NEED_AGENT(test::claudeProgram());
    ASSERT_NO_FATAL_FAILURE(startClaudeApp());
    // Another application (its own HOME and runtime folder) on the same socket paths.
    AgentRun other(*desktop);
    ASSERT_TRUE(test::writeSettings(other.home(), R"({"hasCompletedFirstRunSetup": true})"));
    QProcessEnvironment env = other.appEnvironment();
    env.insert(QStringLiteral("KESTRELIA_HOOK_SOCKET"), run->hookSocket());
    env.insert(QStringLiteral("KESTRELIA_CODEX_SOCKET"), run->codexSocket());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), other.file(QStringLiteral("runtime")));
    QDir().mkpath(other.file(QStringLiteral("runtime")));
    QFile::setPermissions(other.file(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Off the screen and off the accessibility bus, so that the first one's window is what the
    // test sees and clicks.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + other.file("no-bus"));
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(KH_BINARY_DIR "/src/app/kestreliahost"),
                 {QStringLiteral("--ui-test-tab=status")});
    ASSERT_TRUE(second.waitForStarted(10000));
    // It has tried the socket paths by the time it logs its Bluetooth state.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return second.state() == QProcess::NotRunning ||
                   QFile(other.file(".local/state/KestreliaHost/kestrelia.log")).size() > 0;
        },
        60000));
    QTest::qWait(3000);
    // The agent still reaches the first application.
    const QString pane = run->startClaude();
    run->type(pane, QStringLiteral("please RUN: echo first > first.txt"));
    ASSERT_TRUE(run->waitForScreen(pane, QStringLiteral("Do you want to proceed?"))) << why(pane);
    const auto allow = waitForButton(true);
    ASSERT_TRUE(allow) << "the first application lost its agent\n"
                       << why(pane) << QString::fromUtf8(second.readAll()).toStdString();
    run->app().click(*allow);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(run->file(QStringLiteral("project/first.txt"))); }, 30000))
        << why(pane);
    second.kill();
    second.waitForFinished(5000);
}

}  // namespace
}  // namespace kh
