// Several agent sessions at once, as people run them: two Claude Code sessions and one Codex
// session in their own folders and tmux panes (see agent_run.h), each holding a permission request
// on the status tab at the same time. Each request is on the card of the session that asked, laid
// out below the card's title and inside the card, when it comes and a few seconds later; answering
// one by a click answers only that one, the others stay held.
//
// A click on a request's allow button that a second session's request overtakes on its way (the
// place read, the second request comes, then the click lands there) answers the first request:
// the second's command does not run.
//
// Each figure (the card after the request, the answer after the click) is printed.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstdio>
#include <optional>
#include <vector>

#include "e2e/agents/agent_run.h"
#include "e2e/agents/both_agents_test.h"

namespace kh {
namespace {

using test::AgentRun;
using test::Card;
using test::cardFor;
using test::cardsOf;
using test::holds;
using test::inside;
using test::placesOf;
using test::ShownObject;

// What is wrong with the layout of a card that holds a request; empty when nothing.
std::string layoutFault(const Card& c) {
    if (!c.box) return "no request box";
    std::string fault;
    if (c.box->y < c.title.y + c.title.height)
        fault += "the request (y " + std::to_string(c.box->y) + ") is drawn over the title (y " +
                 std::to_string(c.title.y) + ".." + std::to_string(c.title.y + c.title.height) + "); ";
    if (c.meta && c.box->y < c.meta->y + c.meta->height) fault += "the request is drawn over the meta line; ";
    if (!inside(*c.box, c.panel))
        fault += "the request (y " + std::to_string(c.box->y) + ".." +
                 std::to_string(c.box->y + c.box->height) + ") reaches out of the card (y " +
                 std::to_string(c.panel.y) + ".." + std::to_string(c.panel.y + c.panel.height) + "); ";
    return fault;
}

class SeveralSessionsTest : public test::BothAgentsTest {};

TEST_F(SeveralSessionsTest, EachRequestIsHeldOnItsOwnCardAndAnsweredAlone) {
    const QString alpha = QStringLiteral("alpha"), beta = QStringLiteral("beta"),
                  gamma = QStringLiteral("gamma");
    ASSERT_NO_FATAL_FAILURE(startApp({alpha, beta, gamma}));
    const QString alphaPane = run->startClaude(run->file(alpha));
    panes.emplace_back(alpha, alphaPane);
    const QString betaPane = run->startClaude(run->file(beta));
    panes.emplace_back(beta, betaPane);
    const QString gammaPane = run->startCodex(true, run->file(gamma));
    panes.emplace_back(gamma, gammaPane);

    // The two Claude Code sessions ask; each request is held on its own card.
    for (const auto& [folder, pane] : {std::pair{alpha, alphaPane}, std::pair{beta, betaPane}}) {
        run->type(pane, QStringLiteral("please RUN: echo %1 > %1.txt").arg(folder));
        ASSERT_TRUE(run->waitForScreen(pane, QStringLiteral("Do you want to proceed?"))) << why();
        QElapsedTimer asked;
        asked.start();
        const auto cards = waitForCards([&](const auto& cs) { return holds(cs, folder); });
        ASSERT_TRUE(holds(cards, folder)) << folder.toStdString() << "'s card holds no request\n"
                                          << placesOf(cards) << "\n"
                                          << why();
        std::printf("[figure] Claude Code %s: terminal prompt -> card %lld ms\n", qPrintable(folder),
                    static_cast<long long>(asked.elapsed()));
        EXPECT_TRUE(cardFor(cards, folder)->box->name.contains(QStringLiteral("echo %1").arg(folder)))
            << cardFor(cards, folder)->box->name.toStdString();
    }

    // The Codex session asks while both are held (the application holds it 10 s without a device).
    QElapsedTimer asked;
    asked.start();
    run->type(gammaPane, QStringLiteral("please RUN: echo %1 > %1.txt").arg(gamma));
    auto cards = waitForCards([&](const auto& cs) { return holds(cs, gamma); }, 90000);
    ASSERT_TRUE(holds(cards, gamma)) << "the Codex card holds no request\n"
                                     << reads.toStdString() << placesOf(cards) << "\n"
                                     << why();
    std::printf("[figure] Codex %s: prompt -> card %lld ms\n", qPrintable(gamma),
                static_cast<long long>(asked.elapsed()));
    const qint64 shownAt = asked.elapsed();
    // Each request lies below its card's title and inside its card.
    const auto checkLayout = [&](const std::vector<QString>& folders, const char* when) {
        SCOPED_TRACE(when);
        for (const QString& folder : folders) {
            const Card* c = cardFor(cards, folder);
            ASSERT_TRUE(c) << "no card for " << folder.toStdString() << "\n" << why();
            ASSERT_TRUE(c->box) << folder.toStdString() << "'s request left its card\n" << why();
            EXPECT_TRUE(c->box->name.contains(QStringLiteral("echo %1").arg(folder)))
                << folder.toStdString() << "'s card shows another request: " << c->box->name.toStdString();
            const std::string fault = layoutFault(*c);
            EXPECT_TRUE(fault.empty()) << folder.toStdString() << ": " << fault << "\n" << placesOf(cards);
        }
    };
    ASSERT_EQ(cards.size(), 3u) << why();
    checkLayout({alpha, beta, gamma}, "when the Codex request comes");

    // Answered one by one, each by its own card; the others stay held, their requests still laid
    // out below their titles 3 s after the Codex request came and later. The Codex request first,
    // from the cards just read: its hold is short.
    struct Answer {
        QString folder, pane;
        bool allow;
    };
    const Answer answers[] = {{gamma, gammaPane, true}, {alpha, alphaPane, false}, {beta, betaPane, true}};
    std::vector<QString> open = {alpha, beta, gamma};
    bool fresh = true;
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.folder.toStdString());
        if (!fresh) cards = cardsNow();
        fresh = false;
        const Card* c = cardFor(cards, a.folder);
        ASSERT_TRUE(c && c->allow && c->deny) << placesOf(cards) << "\n" << why();
        QElapsedTimer clicked;
        clicked.start();
        run->app().click(a.allow ? *c->allow : *c->deny);
        const QString target = run->file(a.folder + QStringLiteral("/") + a.folder + QStringLiteral(".txt"));
        if (a.allow) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(target); }, 30000)) << why();
        } else {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !run->screen(a.pane).contains(QStringLiteral("Do you want to proceed?")); },
                30000))
                << why();
        }
        std::printf("[figure] %s %s: click -> CLI %lld ms\n", qPrintable(a.folder),
                    a.allow ? "allow" : "deny", static_cast<long long>(clicked.elapsed()));
        open.erase(std::find(open.begin(), open.end(), a.folder));
        ASSERT_TRUE(run->waitForScreen(a.pane, QStringLiteral("Done."))) << why();
        EXPECT_EQ(QFile::exists(target), a.allow);
        // The others are still held, on their own cards, their commands not run.
        QTest::qWait(int(std::max<qint64>(0, shownAt + 3000 - asked.elapsed())));
        cards = waitForCards([&](const auto& cs) { return !holds(cs, a.folder); }, 10000);
        checkLayout(open, "after the answer");
        EXPECT_FALSE(holds(cards, a.folder)) << "the card still offers allow and deny\n" << why();
        for (const QString& other : open) {
            EXPECT_TRUE(holds(cards, other)) << other.toStdString() << "'s request was let go\n" << why();
            EXPECT_FALSE(
                QFile::exists(run->file(other + QStringLiteral("/") + other + QStringLiteral(".txt"))));
        }
    }
    EXPECT_FALSE(
        run->screen(gammaPane).contains(QStringLiteral("Would you like to run the following command?")))
        << "Codex's own prompt came although the card answered\n"
        << why();
}

// Two sessions of one agent, each in its own folder and pane.
struct TwoSessions {
    const char* agent;
    bool codex;
};

class OvertakenClickTest : public test::BothAgentsTest, public ::testing::WithParamInterface<TwoSessions> {
protected:
    QString startSession(const QString& folder) {
        const QString pane =
            GetParam().codex ? run->startCodex(true, run->file(folder)) : run->startClaude(run->file(folder));
        panes.emplace_back(folder, pane);
        return pane;
    }
    // Asks for the command; for Claude Code once its terminal shows its own prompt (our hook
    // starts with it). A Codex request is held 10 s without a device: nothing waits for it here.
    void ask(const QString& folder, const QString& pane) {
        run->type(pane, QStringLiteral("please RUN: echo %1 > %1.txt").arg(folder));
        if (!GetParam().codex) {
            ASSERT_TRUE(run->waitForScreen(pane, QStringLiteral("Do you want to proceed?"))) << why();
        }
    }
};

// The first session's request is on its card and the user reads where its allow button is;
// before the click lands there, the second session asks. The click allows the first request (its
// command runs) and never the second (its command does not run, its request still waits with its
// buttons).
TEST_P(OvertakenClickTest, AClickOnTheWayToARequestNeverAnswersOneThatCameMeanwhile) {
    const QString first = QStringLiteral("first"), second = QStringLiteral("second");
    ASSERT_NO_FATAL_FAILURE(startApp({first, second}));
    const QString firstPane = startSession(first);
    const QString secondPane = startSession(second);
    const auto target = [&](const QString& folder) {
        return run->file(folder + QStringLiteral("/") + folder + QStringLiteral(".txt"));
    };

    ASSERT_NO_FATAL_FAILURE(ask(first, firstPane));
    auto cards = waitForCards([&](const auto& cs) { return holds(cs, first); });
    ASSERT_TRUE(holds(cards, first)) << reads.toStdString() << placesOf(cards) << "\n" << why();
    const ShownObject aimed = *cardFor(cards, first)->allow;  // where the pointer goes

    // On its way, the second session asks; its card comes with its buttons.
    ASSERT_NO_FATAL_FAILURE(ask(second, secondPane));
    cards = waitForCards([&](const auto& cs) { return holds(cs, second) && holds(cs, first); }, 60000, false);
    ASSERT_TRUE(holds(cards, second) && holds(cards, first)) << reads.toStdString() << placesOf(cards) << "\n"
                                                             << why();
    run->app().clickAt(aimed.centreX(), aimed.centreY());

    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(target(first)); }, 30000))
        << "the click did not allow the request it was aimed at\n"
        << placesOf(cards) << "\n"
        << why();
    QTest::qWait(2000);
    EXPECT_FALSE(QFile::exists(target(second))) << "the click ran the second session's command\n"
                                                << placesOf(cards) << "\n"
                                                << why();
    // A Codex request is handed back to Codex's own prompt after its 10 s hold; a Claude Code
    // request is still offered.
    if (GetParam().codex) return;
    cards = waitForCards([&](const auto& cs) { return holds(cs, second); }, 5000, false);
    EXPECT_TRUE(holds(cards, second)) << "the second request is no longer offered\n" << why();
}

INSTANTIATE_TEST_SUITE_P(Agents, OvertakenClickTest,
                         ::testing::Values(TwoSessions{"ClaudeCode", false}, TwoSessions{"Codex", true}),
                         [](const auto& info) { return std::string(info.param.agent); });

}  // namespace
}  // namespace kh
