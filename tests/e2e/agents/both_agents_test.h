#pragma once
// A test fixture for the pinned Claude Code and Codex together against the application binary
// (agent_run.h): one private desktop for the whole suite, a fresh HOME and model API per test,
// both agents set up and trusted in the test's folders, the status tab's cards read as a screen
// reader finds them (status_cards.h), and what to print when a check fails.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/agents/agent_run.h"
#include "e2e/agents/status_cards.h"

namespace kh::test {

class BothAgentsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new DesktopSession; }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override {
        if (!desktop->missing().empty()) GTEST_SKIP() << desktop->missing();
        ASSERT_TRUE(desktop->ok()) << desktop->error();
        for (const QString& program : {claudeProgram(), codexProgram()}) {
            const std::string missing = agentMissing(program);
            if (!missing.empty()) GTEST_SKIP() << missing;
        }
        run = std::make_unique<AgentRun>(*desktop);
        ASSERT_TRUE(run->apiUp()) << "the loopback model API did not start";
        ASSERT_TRUE(writeSettings(run->home(), R"({"hasCompletedFirstRunSetup": true,
                                                         "appLanguageOverride": "zh-Hans"})"));
    }
    void TearDown() override { run.reset(); }

    // What is on the screens when a check fails.
    virtual std::string why() {
        std::string text;
        if (run->appRunning())
            text += run->app().output().toStdString() + "\n" + run->app().describe().toStdString();
        for (const auto& [folder, pane] : panes)
            text += "\n--- " + folder.toStdString() + "'s screen:\n" + run->screen(pane).toStdString();
        return text;
    }

    // Both agents set up for the folders, each folder trusted by both, the application started.
    void startApp(const QStringList& folders) {
        run->prepareClaude();
        run->prepareCodex();
        ASSERT_TRUE(run->trustFolders(folders));
        run->startApp();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return run->read(QStringLiteral(".claude/settings.json")).contains("moorpanel-hook") &&
                       run->read(QStringLiteral(".codex/hooks.json")).contains("kestreliahost-codex-hook");
            },
            120000))
            << "the application did not install its hooks\n"
            << why();
    }

    std::vector<Card> cardsNow(bool scroll = true) { return test::cardsNow(*run, *desktop, scroll); }
    // The cards once `ready` holds of them and they have stopped moving (two readings in a row
    // with every card, request and button in the same place: a card grows to take its request, and
    // a button read while it grows is clicked where it no longer is), up to `ms`; else the last
    // ones read. The tab is scrolled again every few seconds only: each reading of the tree takes
    // its time, and a Codex request is held for 10 s. `scroll` false: the tab is left where it is
    // (a place read before stays the place a user would click).
    std::vector<Card> waitForCards(const std::function<bool(const std::vector<Card>&)>& ready, int ms = 60000,
                                   bool scroll = true) {
        std::vector<Card> cards;
        QElapsedTimer scrolled, waited;
        waited.start();
        reads.clear();
        QString lastPlaces;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                const bool now = scroll && (!scrolled.isValid() || scrolled.elapsed() > 3000);
                if (now) scrolled.start();
                cards = cardsNow(now);
                QStringList holding, places;
                for (const Card& c : cards) {
                    if (c.box && c.allow && c.meta)
                        holding << c.meta->name.section(QStringLiteral("，"), 0, 0);
                    places << test::box(c.panel);
                    for (const auto& part : {c.box, c.allow, c.deny})
                        if (part) places << test::box(*part);
                }
                reads += QStringLiteral("%1 ms: %2\n").arg(waited.elapsed()).arg(holding.join(' '));
                const QString read = places.join(QLatin1Char(';'));
                const bool settled = read == lastPlaces;
                lastPlaces = read;
                return ready(cards) && settled;
            },
            ms));
        return cards;
    }
    static inline DesktopSession* desktop = nullptr;
    std::unique_ptr<AgentRun> run;
    std::vector<std::pair<QString, QString>> panes;  // folder, pane
    QString reads;  // the last wait's readings: when, and which cards held a request
};

}  // namespace kh::test
