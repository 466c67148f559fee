// The real Claude Code (pinned in tools/agents) installed where npm or a version manager puts it:
// not in ~/.local/bin but in a folder that only the user's login shell puts on PATH. The
// application, started from the desktop without that PATH, still finds it: the status tab gets the
// Claude Code card, and a held permission request of a session gets its card and its answer.
// See agent_run.h for the desktop, the loopback model API and the panes.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "e2e/agents/agent_run.h"

namespace kh {
namespace {

using test::AgentRun;
using test::ShownObject;

bool isAllow(const ShownObject& o) {
    return o.role == QStringLiteral("push button") && o.name.startsWith(QStringLiteral("允许"));
}
class ClaudeOnPathTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new test::DesktopSession; }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override {
        if (!desktop->missing().empty()) GTEST_SKIP() << desktop->missing();
        ASSERT_TRUE(desktop->ok()) << desktop->error();
        const std::string missing = test::agentMissing(test::claudeProgram());
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (!QFile::exists(QStringLiteral("/bin/bash"))) GTEST_SKIP() << "no bash for the login shell";
    }
    static std::string why(AgentRun& run, const QString& pane = {}) {
        std::string text;
        if (run.appRunning())
            text += run.app().output().toStdString() + "\n" + run.app().describe().toStdString();
        if (!pane.isEmpty()) text += "\n--- the agent's screen:\n" + run.screen(pane).toStdString();
        return text;
    }

    static inline test::DesktopSession* desktop = nullptr;
};

TEST_F(ClaudeOnPathTest, ClaudeCodeOnlyOnTheLoginShellsPathGetsItsCards) {
    AgentRun run(*desktop);
    ASSERT_TRUE(run.apiUp());
    ASSERT_TRUE(test::writeSettings(run.home(), R"({"hasCompletedFirstRunSetup": true,
                                                    "appLanguageOverride": "zh-Hans"})"));
    run.prepareClaude();
    // Claude Code where a version manager installs it, on PATH only through the login shell.
    ASSERT_TRUE(QFile::remove(run.file(QStringLiteral(".local/bin/claude"))));
    const QString bin = run.file(QStringLiteral(".nvm/versions/node/v22.1.0/bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::link(test::claudeProgram(), bin + QStringLiteral("/claude")));
    run.write(QStringLiteral(".bash_profile"),
              "export PATH=\"$HOME/.nvm/versions/node/v22.1.0/bin:$PATH\"\n");

    run.startApp();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return run.read(QStringLiteral(".claude/settings.json")).contains("moorpanel-hook"); }, 120000))
        << why(run);
    // A session of it: its held request gets the card, and the click answers it.
    // Its first screens as AgentRun::startClaude passes them: the offer of auto mode declined.
    const QString pane = run.startPane(bin + QStringLiteral("/claude; sleep 600"));
    QElapsedTimer t;
    t.start();
    bool ready = false;
    while (!ready && t.elapsed() < 90000) {
        const QString s = run.screen(pane);
        if (s.contains(QStringLiteral("Make auto mode your default"))) {
            run.key(pane, QStringLiteral("Escape"));
            QTest::qWait(500);
            continue;
        }
        ready = s.contains(QStringLiteral("manual mode on")) || s.contains(QStringLiteral("? for shortcuts"));
        if (!ready) QTest::qWait(250);
    }
    ASSERT_TRUE(ready) << why(run, pane);
    run.type(pane, QStringLiteral("please RUN: echo found > found.txt"));
    ASSERT_TRUE(run.waitForScreen(pane, QStringLiteral("Do you want to proceed?"))) << why(run, pane);
    const auto allow = run.app().waitFor(isAllow, 90000);
    ASSERT_TRUE(allow) << why(run, pane);
    run.app().click(*allow);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(run.file(QStringLiteral("project/found.txt"))); }, 30000))
        << why(run, pane);
}

}  // namespace
}  // namespace kh
