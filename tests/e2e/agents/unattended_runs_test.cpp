// Agent runs that nobody watches, and the integration switch, with the real agents (pinned in
// tools/agents) against the application binary on a private desktop (see agent_run.h):
//
// - `claude -p` and `codex exec` runs, several at once, asking for a command that needs approval
//   and left alone: each ends as it would without our hooks (the tool refused, the command not
//   run), no card ever holds their requests, and once they have ended no card of theirs is left
//   among the active ones. A terminal session of the same agent in the same application is still
//   held on its card (and a Claude Code one, held all along beside the runs, answered there).
// - The integration switch turned off while two Claude Code sessions hold requests: both cards
//   let go (no allow or deny any more), our hooks stop waiting, and each terminal's own prompt
//   answers its request.
//
// Each figure (how long the runs took, card after the switch) is printed.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

#include "e2e/agents/both_agents_test.h"

namespace kh {
namespace {

using test::AgentRun;
using test::Card;
using test::cardFor;
using test::holds;
using test::placesOf;

// One agent run started as a script starts it: no terminal, its input closed.
struct ScriptedRun {
    QString folder;
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QElapsedTimer took;
    qint64 ms = -1;
};

class UnattendedRunsTest : public test::BothAgentsTest {
protected:
    void TearDown() override {
        for (ScriptedRun& r : runs)
            if (r.process->state() != QProcess::NotRunning) {
                r.process->kill();
                r.process->waitForFinished(3000);
            }
        BothAgentsTest::TearDown();
    }
    std::string why() override {
        std::string text = BothAgentsTest::why();
        for (const ScriptedRun& r : runs)
            text +=
                "\n--- the run in " + r.folder.toStdString() + ":\n" + outputs.value(r.folder).toStdString();
        return text;
    }

    // Starts `program` with `arguments` in the folder, at once for every folder.
    void startRuns(const QString& program, const QStringList& folders,
                   const std::function<QStringList(const QString&)>& arguments) {
        for (const QString& folder : folders) {
            ScriptedRun r;
            r.folder = folder;
            r.process->setProcessEnvironment(run->agentEnvironment());
            r.process->setWorkingDirectory(run->file(folder));
            r.process->setProcessChannelMode(QProcess::MergedChannels);
            r.took.start();
            r.process->start(program, arguments(folder));
            ASSERT_TRUE(r.process->waitForStarted(10000)) << folder.toStdString();
            r.process->closeWriteChannel();
            runs.push_back(std::move(r));
        }
    }
    // Waits for every run to end, reading the cards meanwhile: empty when no card of a run's
    // folder ever held a request, else which did (the runs are then stopped).
    QString waitForRunsWithoutHeldCards() {
        QString held;
        waitForCards(
            [&](const std::vector<Card>& cards) {
                for (ScriptedRun& r : runs) {
                    if (r.ms < 0 && r.process->state() == QProcess::NotRunning) r.ms = r.took.elapsed();
                    if (holds(cards, r.folder)) held += r.folder + ' ';
                }
                return !held.isEmpty() ||
                       std::all_of(runs.begin(), runs.end(), [](const ScriptedRun& r) { return r.ms >= 0; });
            },
            180000);
        for (ScriptedRun& r : runs) {
            if (r.process->state() != QProcess::NotRunning) {
                r.process->kill();
                r.process->waitForFinished(3000);
            }
            outputs[r.folder] = QString::fromUtf8(r.process->readAll());
        }
        return held;
    }
    // The folders of the runs whose cards are still among the active ones, once none is (up to
    // `ms`), else the last ones found.
    QStringList waitUntilNoRunHasACard(int ms) {
        QStringList left;
        waitForCards(
            [&](const std::vector<Card>& cards) {
                left.clear();
                for (const ScriptedRun& r : runs)
                    if (cardFor(cards, r.folder)) left << r.folder;
                return left.isEmpty();
            },
            ms);
        return left;
    }
    // Each run ended normally, the model's answer printed and the command not run.
    void expectRefusedAndNotRun(const char* agent) {
        for (const ScriptedRun& r : runs) {
            SCOPED_TRACE(r.folder.toStdString());
            EXPECT_EQ(r.process->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(r.process->exitCode(), 0) << outputs.value(r.folder).toStdString();
            EXPECT_TRUE(outputs.value(r.folder).contains(QStringLiteral("Done.")))
                << outputs.value(r.folder).toStdString();
            EXPECT_FALSE(QFile::exists(run->file(r.folder + '/' + r.folder + QStringLiteral(".txt"))))
                << "the command ran although nobody allowed it";
            std::printf("[figure] %s run in %s, left alone: %lld ms\n", agent, qPrintable(r.folder),
                        static_cast<long long>(r.ms));
        }
    }
    // The card of `folder` holds its request, once it does (up to `ms`).
    std::vector<Card> waitUntilHeld(const QString& folder, int ms = 60000) {
        return waitForCards([&](const std::vector<Card>& cards) { return holds(cards, folder); }, ms);
    }

    std::vector<ScriptedRun> runs;
    QMap<QString, QString> outputs;  // folder, what its run printed
};

TEST_F(UnattendedRunsTest, ClaudeCodePrintRunsEndAsWithoutHooksBesideAHeldSession) {
    const QString desk = QStringLiteral("desk");
    const QStringList scripted = {QStringLiteral("print1"), QStringLiteral("print2"),
                                  QStringLiteral("print3")};
    ASSERT_NO_FATAL_FAILURE(startApp(QStringList{desk} + scripted));
    // Somebody at a terminal asks first, and is held on the card.
    const QString pane = run->startClaude(run->file(desk));
    panes.emplace_back(desk, pane);
    run->type(pane, QStringLiteral("please RUN: echo desk > desk.txt"));
    ASSERT_TRUE(run->waitForScreen(pane, QStringLiteral("Do you want to proceed?"))) << why();
    ASSERT_TRUE(holds(waitUntilHeld(desk), desk)) << "the terminal session is not held\n" << why();

    // Three scripted runs at once, each asking for a command nobody allowed.
    ASSERT_NO_FATAL_FAILURE(startRuns(test::claudeProgram(), scripted, [](const QString& folder) {
        return QStringList{QStringLiteral("-p"), QStringLiteral("please RUN: echo %1 > %1.txt").arg(folder)};
    }));
    const QString held = waitForRunsWithoutHeldCards();
    ASSERT_TRUE(held.isEmpty()) << "a scripted run waits on its card: " << held.toStdString() << "\n"
                                << why();
    expectRefusedAndNotRun("Claude Code -p");
    // Ended sessions leave the cards.
    const QStringList left = waitUntilNoRunHasACard(60000);
    EXPECT_TRUE(left.isEmpty()) << "cards left behind: " << left.join(' ').toStdString() << "\n"
                                << placesOf(cardsNow()) << "\n"
                                << why();

    // The terminal session was held all along and is answered on its card.
    auto cards = waitUntilHeld(desk, 10000);
    ASSERT_TRUE(holds(cards, desk)) << "the terminal session was let go\n"
                                    << placesOf(cards) << "\n"
                                    << why();
    EXPECT_FALSE(QFile::exists(run->file(QStringLiteral("desk/desk.txt"))));
    run->app().click(*cardFor(cards, desk)->allow);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(run->file(QStringLiteral("desk/desk.txt"))); }, 30000))
        << why();
}

TEST_F(UnattendedRunsTest, CodexExecRunsEndAsWithoutHooksAndLeaveNoCard) {
    const QString desk = QStringLiteral("desk");
    const QStringList scripted = {QStringLiteral("exec1"), QStringLiteral("exec2"), QStringLiteral("exec3")};
    ASSERT_NO_FATAL_FAILURE(startApp(QStringList{desk} + scripted));
    // A terminal session of Codex, where the user trusts the application's hooks; the scripted
    // runs use the same hooks.
    const QString pane = run->startCodex(true, run->file(desk));
    panes.emplace_back(desk, pane);

    ASSERT_NO_FATAL_FAILURE(startRuns(test::codexProgram(), scripted, [](const QString& folder) {
        return QStringList{QStringLiteral("exec"), QStringLiteral("--skip-git-repo-check"),
                           QStringLiteral("please RUN: echo %1 > %1.txt").arg(folder)};
    }));
    const QString held = waitForRunsWithoutHeldCards();
    ASSERT_TRUE(held.isEmpty()) << "a scripted run waits on its card: " << held.toStdString() << "\n"
                                << why();
    expectRefusedAndNotRun("codex exec");
    // Counted after they have ended: none of their cards stays among the active ones.
    QElapsedTimer ended;
    ended.start();
    const QStringList left = waitUntilNoRunHasACard(60000);
    EXPECT_TRUE(left.isEmpty()) << "cards left behind: " << left.join(' ').toStdString() << "\n"
                                << placesOf(cardsNow()) << "\n"
                                << why();
    std::printf("[figure] codex exec runs ended -> their cards gone %lld ms\n",
                static_cast<long long>(ended.elapsed()));

    // The terminal session is still held on its card when it asks (answering it there is the
    // other tests' part: without a device the card holds a Codex request 10 s only).
    run->type(pane, QStringLiteral("please RUN: echo desk > desk.txt"));
    const auto cards = waitUntilHeld(desk, 90000);
    EXPECT_TRUE(holds(cards, desk)) << "the terminal session is not held\n"
                                    << placesOf(cards) << "\n"
                                    << why();
}

// Our hook processes still running under this HOME.
int hooksWaiting(const AgentRun& run) {
    const QByteArray script = (run.home() + QStringLiteral("/.claude/hooks/moorpanel-hook.py")).toLocal8Bit();
    int n = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(script)) ++n;
    }
    return n;
}

TEST_F(UnattendedRunsTest, TheSwitchTurnedOffLetsHeldClaudeCodeRequestsGo) {
    const QStringList folders = {QStringLiteral("alpha"), QStringLiteral("beta")};
    ASSERT_NO_FATAL_FAILURE(startApp(folders));
    for (const QString& folder : folders) {
        const QString pane = run->startClaude(run->file(folder));
        panes.emplace_back(folder, pane);
        run->type(pane, QStringLiteral("please RUN: echo %1 > %1.txt").arg(folder));
        ASSERT_TRUE(run->waitForScreen(pane, QStringLiteral("Do you want to proceed?"))) << why();
        ASSERT_TRUE(holds(waitUntilHeld(folder), folder)) << folder.toStdString() << " is not held\n"
                                                          << why();
    }
    ASSERT_EQ(hooksWaiting(*run), 2) << why();

    QElapsedTimer turned;
    turned.start();
    const std::string wrong = test::turnAgentSwitch(*run, false);
    ASSERT_TRUE(wrong.empty()) << wrong << "\n" << why();
    // Our hooks stop waiting: Claude Code is left to ask in its own prompt.
    EXPECT_TRUE(QTest::qWaitFor([&] { return hooksWaiting(*run) == 0; }, 20000))
        << hooksWaiting(*run) << " hooks still wait\n"
        << why();
    // Back on the status tab, neither card offers allow or deny any more.
    auto tab = run->app().waitFor(test::named(QStringLiteral("状态")));
    ASSERT_TRUE(tab) << why();
    run->app().click(*tab);
    std::vector<Card> cards = waitForCards(
        [&](const std::vector<Card>& now) {
            return !now.empty() && !holds(now, folders[0]) && !holds(now, folders[1]);
        },
        20000);
    const bool letGo = !cards.empty() && !holds(cards, folders[0]) && !holds(cards, folders[1]);
    EXPECT_TRUE(letGo) << "a card still offers allow and deny\n" << placesOf(cards) << "\n" << why();
    std::printf("[figure] switch off -> held Claude Code requests let go %lld ms\n",
                static_cast<long long>(turned.elapsed()));

    // Each terminal's own prompt answers its request: the first allowed, the second refused.
    for (const auto& [folder, pane] : panes) {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_TRUE(run->waitForScreen(pane, QStringLiteral("Do you want to proceed?"), 10000)) << why();
        const bool allow = folder == folders[0];
        run->key(pane, allow ? QStringLiteral("Enter") : QStringLiteral("Escape"));
        const QString target = run->file(folder + '/' + folder + QStringLiteral(".txt"));
        if (allow) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(target); }, 30000)) << why();
        } else {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !run->screen(pane).contains(QStringLiteral("Do you want to proceed?")); },
                30000))
                << why();
            EXPECT_FALSE(QFile::exists(target));
        }
    }
}

}  // namespace
}  // namespace kh
