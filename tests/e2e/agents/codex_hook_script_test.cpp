// The real Codex (pinned in tools/agents) with the application binary, when the hook script is not
// where ~/.codex/hooks.json says: deleted, or named under another home (hooks.json from synced
// dotfiles). Codex takes a failed prompt hook as "block": its prompts must go through whatever the
// order of the starts (the application before Codex, or Codex first), and once the application
// has started, its entries name this home's script while the user's own entry stays as it was.
// See agent_run.h for the desktop, the loopback model API and the panes.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "e2e/agents/agent_run.h"

namespace kh {
namespace {

using test::AgentRun;

const QByteArray kOurScript = "kestreliahost-codex-hook.py";
const QByteArray kUsersEntry = R"({"type": "command", "command": "echo users-own-codex-hook", "timeout": 5})";

QByteArray jsonString(const QByteArray& text) {
    QByteArray out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// hooks.json with the user's own prompt hook and our two entries running `command`.
QByteArray hooksWith(const QByteArray& command) {
    return "{\n  \"hooks\": {\n    \"UserPromptSubmit\": [\n      {\"hooks\": [" + kUsersEntry +
           "]},\n      {\"hooks\": [{\"type\": \"command\", \"command\": " + jsonString(command) +
           ", \"timeout\": 1}]}\n    ],\n    \"PermissionRequest\": [\n      {\"hooks\": [{\"type\": "
           "\"command\", \"command\": " +
           jsonString(command) + ", \"timeout\": 70}]}\n    ]\n  }\n}\n";
}

class CodexHookScriptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new test::DesktopSession; }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override {
        if (!desktop->missing().empty()) GTEST_SKIP() << desktop->missing();
        ASSERT_TRUE(desktop->ok()) << desktop->error();
        const std::string missing = test::agentMissing(test::codexProgram());
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    static std::string why(AgentRun& run, const QString& pane = {}) {
        std::string text;
        if (run.appRunning()) text += run.app().output().toStdString();
        text += "\n--- hooks.json:\n" + run.read(QStringLiteral(".codex/hooks.json")).toStdString();
        if (!pane.isEmpty()) text += "\n--- the agent's screen:\n" + run.screen(pane).toStdString();
        return text;
    }
    static QByteArray ourScriptHere(AgentRun& run) {
        return run.file(QStringLiteral(".codex/hooks/")).toUtf8() + kOurScript;
    }
    // Every entry of ours names this home's script, and the user's entry is there as written.
    static bool entriesNameThisHome(AgentRun& run) {
        const QByteArray hooks = run.read(QStringLiteral(".codex/hooks.json"));
        return hooks.count(kOurScript) == 2 && hooks.count(ourScriptHere(run)) == 2 &&
               hooks.count(kUsersEntry) == 1;
    }
    // The application started; its start points our entries at this home's script.
    static void startApp(AgentRun& run) {
        run.startApp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return entriesNameThisHome(run); }, 120000))
            << "the entries do not name " << ourScriptHere(run).toStdString() << "\n"
            << why(run);
    }
    // Codex asks once to trust hook entries it has not run before (also when they change while it
    // runs): they are trusted, as a user does.
    static void trustHooksIfAsked(AgentRun& run, const QString& pane) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            const QString s = run.screen(pane);
            if (s.contains(QStringLiteral("Hooks need review")) && s.contains(QStringLiteral("Trust all"))) {
                run.key(pane, QStringLiteral("Down"));
                QTest::qWait(400);
                if (run.screen(pane).contains(QStringLiteral("› 2. Trust all")))
                    run.key(pane, QStringLiteral("Enter"));
                QTest::qWait(800);
                t.restart();
                continue;
            }
            QTest::qWait(250);
        }
    }
    // A prompt typed into Codex is answered by the model, and no hook blocked it.
    static void promptGoesThrough(AgentRun& run, const QString& pane) {
        trustHooksIfAsked(run, pane);
        const auto answers = [&] { return run.screen(pane).count(QStringLiteral("OK.")); };
        const qsizetype before = answers();
        run.type(pane, QStringLiteral("hello"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return answers() > before || run.screen(pane).contains(QStringLiteral("Blocked by hook"));
            },
            90000))
            << why(run, pane);
        EXPECT_FALSE(run.screen(pane).contains(QStringLiteral("Blocked by hook"))) << why(run, pane);
    }

    static inline test::DesktopSession* desktop = nullptr;
};

TEST_F(CodexHookScriptTest, PromptsAreNeverBlockedAndTheEntriesEndUpNamingThisHome) {
    const QByteArray otherScript = "/home/elsewhere/.codex/hooks/" + kOurScript;
    struct Row {
        const char* name;
        bool appFirst;
        bool deleted;          // this home's script deleted after the application installed it
        QByteArray elsewhere;  // else: hooks.json names another home's script with this command
    };
    const Row rows[] = {
        {"the script deleted, the application first", true, true, {}},
        {"the script deleted, Codex first", false, true, {}},
        {"another home's entries, the application first", true, false, "python3 '" + otherScript + "'"},
        {"another home's entries, Codex first", false, false,
         "f='" + otherScript + "'; [ -f \"$f\" ] || exit 0; exec /usr/bin/python3 \"$f\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        AgentRun run(*desktop);
        ASSERT_TRUE(run.apiUp());
        ASSERT_TRUE(test::writeSettings(run.home(), R"({"hasCompletedFirstRunSetup": true,
                                                        "appLanguageOverride": "zh-Hans"})"));
        run.prepareCodex();
        if (r.deleted) {
            // The application installs its hooks beside the user's own; then the script goes (a
            // cleaned hooks folder) while the application runs, or after it has quit.
            run.write(QStringLiteral(".codex/hooks.json"),
                      "{\"hooks\": {\"UserPromptSubmit\": [{\"hooks\": [" + kUsersEntry + "]}]}}\n");
            ASSERT_NO_FATAL_FAILURE(startApp(run));
            if (!r.appFirst) {
                run.app().process().kill();
                run.app().process().waitForFinished(10000);
            }
            ASSERT_TRUE(QFile::remove(QString::fromUtf8(ourScriptHere(run))));
        } else {
            run.write(QStringLiteral(".codex/hooks.json"), hooksWith(r.elsewhere));
            if (r.appFirst) {
                ASSERT_NO_FATAL_FAILURE(startApp(run));
            }
        }
        const QString pane = run.startCodex();
        ASSERT_NO_FATAL_FAILURE(promptGoesThrough(run, pane));
        if (!r.appFirst) {
            ASSERT_NO_FATAL_FAILURE(startApp(run));
            ASSERT_NO_FATAL_FAILURE(promptGoesThrough(run, pane));
        }
        EXPECT_TRUE(entriesNameThisHome(run)) << why(run, pane);
    }
}

}  // namespace
}  // namespace kh
