// The status tab's view model over fake providers on a FakeClock: the card order and the cap of
// inactive cards, the rows, the publishing pace, the direct-input decision in every device state,
// and the answers to permission requests (one answer per request).

#include "ui/status/status_tab_model.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>

#include <limits>

#include "base/settings.h"
#include "l10n/language_change.h"
#include "routing/session_color_manager.h"
#include "ui/kit/theme.h"
#include "ui/status_fixture.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::request;
using test::session;
using Life = DeviceLifecycleState::Kind;
using Role = StatusCardModel::Role;

// Session times are written as offsets from this fixed instant, so the expected order and
// durations depend on those offsets alone and not on when the test runs.
const auto kNow = std::chrono::system_clock::time_point(1760000000s);

// Tests fill `world` first and then call model(), which builds the view model on its first call. A
// later change to `world` reaches the cards through refresh(), or through sourcesChanged()
// followed by enough time on the fake clock. Decisions taken on a click can see it earlier.
class StatusTabModelTest : public ::testing::Test {
protected:
    StatusTabModelTest() {
        // The settings store and the language must be in place before a model is built, because
        // the tests compare card texts word for word. Tests that set no other language expect
        // Simplified Chinese.
        SettingsStore::setStandard(&store);
        store.set("appLanguageOverride", "zh-Hans");
        // Index 0 exists for every test, so a test can take a reference to it without adding a
        // provider of its own.
        world.providers.resize(1);
    }
    // The destructor body runs before the members are destroyed, so the global pointer is dropped
    // while `store` still exists.
    ~StatusTabModelTest() override { SettingsStore::setStandard(nullptr); }

    // Builds the model on demand, so the first call in a test fixes the moment of the first
    // publication. Some tests call it as a bare statement for just that reason. A model already
    // placed in `model_` is used as it is and gets no testers.
    StatusTabModel& model() {
        if (!model_) {
            model_ = std::make_unique<StatusTabModel>(world.sources(clock));
            // The testers listen to both lists for the rest of the test. In Fatal mode an
            // inconsistent row signal or index aborts the run at the faulty change, even where the
            // test checks only the final order.
            activeTester_ = std::make_unique<QAbstractItemModelTester>(
                model_->activeCards(), QAbstractItemModelTester::FailureReportingMode::Fatal);
            inactiveTester_ = std::make_unique<QAbstractItemModelTester>(
                model_->inactiveCards(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        }
        return *model_;
    }
    // Reads the ids in row order, so comparing the result checks both which cards exist and where
    // they stand.
    std::vector<std::string> ids(const StatusCardModel& cards) {
        std::vector<std::string> out;
        for (const KeyedCardModel::Card& c : cards.cards())
            out.push_back(c.value(StatusCardModel::Role::id).toString().toStdString());
        return out;
    }
    // Looks through the active cards first and then the inactive ones. An id without a card gives
    // an invalid QVariant, which converts to false, 0 or an empty string, so expectations of those
    // values also hold when the card is absent.
    QVariant field(const std::string& id, StatusCardModel::Role role) {
        const KeyedCardModel::Card* c = model().activeCards()->card(QString::fromStdString(id));
        if (!c) c = model().inactiveCards()->card(QString::fromStdString(id));
        return c ? c->value(role) : QVariant();
    }

    SettingsStore store{std::filesystem::path{}};
    FakeClock clock;
    test::StatusWorld world;
    // Declared after the store, the clock and the world it is built from, so it is destroyed
    // before them.
    std::unique_ptr<StatusTabModel> model_;
    // Declared last so that the testers go before the model whose lists they watch.
    std::unique_ptr<QAbstractItemModelTester> activeTester_, inactiveTester_;
};

TEST_F(StatusTabModelTest, WaitingSessionsFirstThenRecentActivityAndFiftyInactive) {
    auto& p = world.providers[0];
    // The list is deliberately out of card order. The session waiting for approval is an hour old,
    // so it can come before the one active a second ago only because it waits on the user.
    p.active = {session("idle-recent", kNow - 1s),
                session("approval-old", kNow - 1h, SessionPhase::waitingForApproval(request("t1", "Bash"))),
                session("input-new", kNow - 10s, SessionPhase::waitingForInput())};
    // Each session is a minute older than the one before, so a cap of 50 must keep old-0 to old-49
    // and drop the thirty oldest.
    for (int i = 0; i < 80; ++i)
        p.inactive.push_back(session("old-" + std::to_string(i), kNow - std::chrono::minutes(i)));
    test::FakeProvider codex;
    codex.name = "Codex";
    codex.active = {session("codex-1", kNow - 5s, SessionPhase::processing())};
    // Growing the provider list may move its elements, so `p` is not used after this line.
    world.providers.push_back(codex);

    // Both kinds of waiting rank alike and are sorted by time: 10 seconds ago comes before an hour
    // ago. The others follow by time across providers, 1 second before 5 seconds.
    EXPECT_EQ(ids(*model().activeCards()),
              (std::vector<std::string>{"input-new", "approval-old", "idle-recent", "codex-1"}));
    // An assertion, because front() and back() below need a list that is not empty.
    ASSERT_EQ(model().inactiveCards()->count(), 50);
    EXPECT_EQ(ids(*model().inactiveCards()).front(), "old-0");
    EXPECT_EQ(ids(*model().inactiveCards()).back(), "old-49");
    // The chips count a provider's sessions before the cap, 3 active + 80 inactive = 83, while the
    // fold text below counts the 50 cards that are left.
    EXPECT_EQ(model().providerChips(), (QStringList{"CC:83", "Codex:1"}));
    EXPECT_EQ(model().activeCountText(), "活跃 4");
    EXPECT_EQ(model().inactiveFoldText(), "非活跃 50");
    EXPECT_FALSE(model().showInactive());
    model().toggleInactive();
    EXPECT_TRUE(model().showInactive());
}

// The page is built anew after a language change, and a new page starts with the inactive
// sessions folded.
TEST_F(StatusTabModelTest, ALanguageChangeFoldsTheInactiveSessionsAgain) {
    world.providers[0].inactive = {session("old", kNow - 1h)};
    ASSERT_TRUE(model().hasInactive());
    model().toggleInactive();
    ASSERT_TRUE(model().showInactive());
    const int revision = model().languageRevision();
    bool foldedWhenRebuilt = false;
    // The slot samples the fold state while the signal is being delivered. A page rebuilt by this
    // signal reads the state at that moment, so the model has to fold before it announces the new
    // revision; folding afterwards would pass the last checks but fail this one.
    QObject::connect(&model(), &StatusTabModel::languageRevisionChanged,
                     [&] { foldedWhenRebuilt = !model().showInactive(); });
    // Only the signal is sent and the stored language stays the same, so the fold and the new
    // revision come from the notification itself.
    emit LanguageChange::instance().changed();
    EXPECT_EQ(model().languageRevision(), revision + 1);
    EXPECT_TRUE(foldedWhenRebuilt);
    EXPECT_FALSE(model().showInactive());
    model().toggleInactive();
    EXPECT_TRUE(model().showInactive());
}

TEST_F(StatusTabModelTest, ChangesArePublishedAtMostTenTimesASecondAsMovesAndRoleChanges) {
    auto& p = world.providers[0];
    p.active = {session("a", kNow - 3s), session("b", kNow - 2s), session("c", kNow - 1s)};
    // The first call builds the model, and its cards are there without any advance of the clock.
    // The pace applies only to later changes.
    EXPECT_EQ(ids(*model().activeCards()), (std::vector<std::string>{"c", "b", "a"}));

    std::vector<QList<int>> changedRoles;
    int moves = 0, inserts = 0, removes = 0;
    auto* cards = model().activeCards();
    // Connected after the first publication, so the rows inserted by building the model are not
    // counted.
    QObject::connect(cards, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                         changedRoles.push_back(roles);
                     });
    QObject::connect(cards, &QAbstractItemModel::rowsMoved, [&] { ++moves; });
    QObject::connect(cards, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    QObject::connect(cards, &QAbstractItemModel::rowsRemoved, [&] { ++removes; });

    // "a" starts waiting for input, and for twenty changes in a row nothing is published early.
    p.active[0].phase = SessionPhase::waitingForInput();
    // Twenty changes 4 ms apart take 80 ms, which is still inside the 100 ms interval.
    for (int i = 0; i < 20; ++i) {
        model().sourcesChanged();
        clock.advance(4ms);
    }
    EXPECT_EQ(ids(*cards), (std::vector<std::string>{"c", "b", "a"})) << "not yet published";
    // This brings the clock to 110 ms after the first change. The last change came at 76 ms, so a
    // timer restarted by each change would not fire before 176 ms. Publishing by now shows that
    // the delay runs from the first change and that a steady stream of changes cannot hold it
    // back.
    clock.advance(30ms);
    EXPECT_EQ(ids(*cards), (std::vector<std::string>{"a", "c", "b"}));
    // The card must travel as one row move. Removing and inserting it again would give the same
    // order, but a view would lose the state of its row.
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(inserts, 0);
    EXPECT_EQ(removes, 0);
    ASSERT_EQ(changedRoles.size(), 1u) << "only the card that changed";
    // A new phase alters several roles at once, such as the phase text and its colour. The upper
    // bound catches a card that reports all its roles for one change.
    EXPECT_GE(changedRoles[0].size(), 2);
    EXPECT_LT(changedRoles[0].size(), 8) << "only the roles that changed";

    // The provider's list is still in the order a, b, c, so index 1 is "b", although "b" is the
    // last card shown.
    p.active.erase(p.active.begin() + 1);
    p.active.push_back(session("d", kNow));
    model().sourcesChanged();
    // A full interval, so the change is out however recent the previous publication was.
    clock.advance(100ms);
    // "a" still waits for input and stays ahead of "d", although "d" is more recent.
    EXPECT_EQ(ids(*cards), (std::vector<std::string>{"a", "d", "c"}));
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(removes, 1);
}

TEST_F(StatusTabModelTest, DeviceAndRecognitionRows) {
    struct Case {
        DeviceLifecycleState life;
        std::optional<std::string> name;
        QString shown, symbol;
        bool connected;
    };
    // A connected device without a name falls back to "Spindle". While reconnecting, the name and
    // symbol stay and only the connected flag drops. With no remembered device the name is
    // ignored, even though one is supplied.
    const Case cases[] = {
        {DeviceLifecycleState::of(Life::memorizedConnected), "Desk pad", "Desk pad",
         "antenna.radiowaves.left.and.right", true},
        {DeviceLifecycleState::of(Life::memorizedConnected), std::nullopt, "Spindle",
         "antenna.radiowaves.left.and.right", true},
        {DeviceLifecycleState::reconnecting(2), "Desk pad", "Desk pad", "antenna.radiowaves.left.and.right",
         false},
        {DeviceLifecycleState::of(Life::noMemory), "Desk pad", "未连接设备", "questionmark.circle", false},
    };
    for (const Case& c : cases) {
        world.lifecycle = c.life;
        world.deviceName = c.name;
        // refresh() applies the new state at once, without the publishing interval, so the clock
        // need not move.
        model().refresh();
        EXPECT_EQ(model().deviceName(), c.shown);
        EXPECT_EQ(model().deviceSymbol(), c.symbol);
        EXPECT_EQ(model().deviceConnected(), c.connected);
    }
    // The device state left by the loop is the one without a remembered device, and the action
    // opens tab 1.
    model().connectDevice();
    EXPECT_EQ(world.tabs, (std::vector<int>{1}));

    world.configured = false;
    model().refresh();
    EXPECT_TRUE(model().asrUnconfigured());
    EXPECT_EQ(model().asrDotColor(), themeColor(ThemeColor::secondary, false));
    // `configured` stays false from here on, so the texts below show that a running recording or
    // recognition takes precedence over the missing configuration.
    world.voice = VoiceInputState::recording();
    model().refresh();
    EXPECT_FALSE(model().asrUnconfigured()) << "while recording the configuration is not consulted";
    EXPECT_EQ(model().asrText(), "录音中");
    EXPECT_EQ(model().asrDotColor(), themeColor(ThemeColor::red, false));
    world.voice = VoiceInputState::processing();
    model().refresh();
    EXPECT_EQ(model().asrText(), "识别中");
    EXPECT_EQ(model().asrDotColor(), themeColor(ThemeColor::orange, false));
    EXPECT_EQ(model().engineLabel(), "本地 Paraformer");
    world.engine = "doubao";
    model().refresh();
    EXPECT_EQ(model().engineSymbol(), "cloud");
    EXPECT_EQ(model().engineLabel(), "豆包云端");
}

// The first part checks what the button offers for each kind of session, the second what a click
// does. A click on a disabled button is still answered with a toast that gives the reason.
TEST_F(StatusTabModelTest, DirectInputInEachDeviceStateAndSessionKind) {
    auto& p = world.providers[0];
    HookSession claude = session("5f1e2d3c-claude", kNow, SessionPhase::idle());
    claude.pid = 100;
    HookSession unwrapped = session("unwrapped", kNow - 1s);
    unwrapped.pid = 101;
    HookSession codexNoPid = session("codex-abc", kNow - 2s);
    HookSession orphan = session("orphan", kNow - 3s);
    orphan.pid = 100;
    // The orphan shares the wrapped pid 100 with the first session, so only this flag can be what
    // disables its button.
    orphan.isBackgroundOrphan = true;
    // For a desktop session the button is hidden altogether and not merely disabled.
    HookSession desktop = session("codex-desktop:t9", kNow - 4s);
    p.active = {claude, unwrapped, codexNoPid, orphan, desktop};
    world.wrappedPids = {100};
    model();

    EXPECT_TRUE(field("5f1e2d3c-claude", Role::directInputEnabled).toBool());
    EXPECT_EQ(field("5f1e2d3c-claude", Role::directInputHelp).toString(), "选为直通");
    EXPECT_FALSE(field("unwrapped", Role::directInputEnabled).toBool());
    EXPECT_FALSE(field("codex-abc", Role::directInputEnabled).toBool());
    EXPECT_FALSE(field("orphan", Role::directInputEnabled).toBool());
    EXPECT_FALSE(field("codex-desktop:t9", Role::directInputVisible).toBool());

    struct Case {
        DeviceLifecycleState life;
        std::string id;
        std::optional<std::string> selectedAfter;
        std::vector<std::string> toasts;
        std::vector<int> tabs;
        std::vector<std::string> log;
    };
    // Only a connected device lets the selection through. Without a remembered device the user
    // gets a toast and is taken to tab 1; a known device that is offline gives a toast only. The
    // last case has a connected device but a session that is not wrapped. The log names a session
    // by the first eight characters of its id.
    const Case cases[] = {
        {DeviceLifecycleState::of(Life::memorizedConnected),
         "5f1e2d3c-claude",
         "5f1e2d3c-claude",
         {},
         {},
         {"[Selection] select sid=5f1e2d3c"}},
        {DeviceLifecycleState::of(Life::noMemory),
         "5f1e2d3c-claude",
         std::nullopt,
         {"exclusiveRequiresDevice"},
         {1},
         {}},
        {DeviceLifecycleState::reconnecting(1),
         "5f1e2d3c-claude",
         std::nullopt,
         {"exclusiveDeviceOffline"},
         {},
         {}},
        {DeviceLifecycleState::of(Life::memorizedWaiting),
         "5f1e2d3c-claude",
         std::nullopt,
         {"exclusiveDeviceOffline"},
         {},
         {}},
        {DeviceLifecycleState::of(Life::memorizedFailed),
         "5f1e2d3c-claude",
         std::nullopt,
         {"exclusiveDeviceOffline"},
         {},
         {}},
        {DeviceLifecycleState::of(Life::memorizedConnected),
         "codex-abc",
         std::nullopt,
         {"codexNotWrapped"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        // The selection has to be cleared between cases. The cases share one session id, and a
        // click on the selected session would give the selection up instead of taking it.
        world.selected.reset();
        world.toasts.clear();
        world.tabs.clear();
        world.log.clear();
        world.lifecycle = c.life;
        // There is no refresh after the device state changes, so the decision has to read the
        // state at the click and not the one the cards were last drawn with.
        model().toggleDirectInput(QString::fromStdString(c.id));
        EXPECT_EQ(world.selected, c.selectedAfter) << c.id;
        EXPECT_EQ(world.toasts, c.toasts) << c.id;
        EXPECT_EQ(world.tabs, c.tabs) << c.id;
        EXPECT_EQ(world.log, c.log) << c.id;
    }

    // Giving the selection up works while the device is offline.
    world.selected = "5f1e2d3c-claude";
    world.lifecycle = DeviceLifecycleState::of(Life::memorizedFailed);
    world.log.clear();
    // The click itself needs no refresh, but the symbol and the help text of the card do.
    model().refresh();
    EXPECT_EQ(field("5f1e2d3c-claude", Role::directInputSymbol).toString(), "target");
    EXPECT_EQ(field("5f1e2d3c-claude", Role::directInputHelp).toString(), "取消直通");
    model().toggleDirectInput("5f1e2d3c-claude");
    EXPECT_EQ(world.selected, std::nullopt);
    EXPECT_EQ(world.log, (std::vector<std::string>{"[Selection] clear (explicit)"}));
}

TEST_F(StatusTabModelTest, OneAnswerPerRequestAndCodexHandBack) {
    auto& p = world.providers[0];
    p.active = {
        session("claude-1", kNow,
                SessionPhase::waitingForApproval(request("u1", "mcp__github__create_issue"))),
        session("codex-desktop:thread-7", kNow - 1s,
                SessionPhase::waitingForApproval(request("u2", "exec_command"))),
        session("codex-vscode:w:x", kNow - 2s,
                SessionPhase::waitingForApproval(request("u3", "exec_command"))),
        session("codex-cli", kNow - 3s, SessionPhase::waitingForApproval(request("u4", "exec_command")))};
    // Only the desktop session's request has a key, and handing that request back needs it.
    world.codexKeys = {{"u2", "key-2"}};
    model();
    // The numbers tell which set of buttons a card offers: 1 allows and denies, 2 hands the
    // request back to the desktop app, 3 goes to the editor, and 0 shows none.
    EXPECT_EQ(field("claude-1", Role::approvalControls).toInt(), 1);
    // An MCP tool name is split at its double underscores, so `mcp__github__create_issue` reads as
    // server and tool.
    EXPECT_EQ(field("claude-1", Role::approvalTool).toString(), "github \u00B7 create_issue");
    EXPECT_TRUE(field("claude-1", Role::approvalMcp).toBool());
    EXPECT_EQ(field("codex-desktop:thread-7", Role::approvalControls).toInt(), 2);
    EXPECT_EQ(field("codex-vscode:w:x", Role::approvalControls).toInt(), 3);
    EXPECT_EQ(field("codex-cli", Role::approvalControls).toInt(), 0);

    // The clock has not moved since the model was built, yet the first click is accepted: the
    // settling time matters for a request that follows another one in the same card. The second
    // allow and the deny must not reach the provider, or one request would get several answers.
    model().allow("claude-1");
    model().allow("claude-1");
    model().deny("claude-1");
    EXPECT_EQ(world.calls, (std::vector<std::string>{"approve claude-1"}));
    // The buttons go with the answer itself, without a refresh, although the provider still
    // reports the session as waiting.
    EXPECT_EQ(field("claude-1", Role::approvalControls).toInt(), 0)
        << "the answered request offers no buttons";

    world.calls.clear();
    // Handing back first abandons the request by its key and then opens the thread, whose name is
    // the session id without its prefix. It counts as the one answer, so the allow that follows
    // does nothing.
    model().handBack("codex-desktop:thread-7");
    model().allow("codex-desktop:thread-7");
    EXPECT_EQ(world.calls, (std::vector<std::string>{"abandon key-2", "desktop thread-7"}));

    world.calls.clear();
    // Going to the app answers nothing, so it still works for the desktop request that was handed
    // back above.
    model().goHandle("codex-vscode:w:x");
    model().goHandle("codex-desktop:thread-7");
    EXPECT_EQ(world.calls, (std::vector<std::string>{"vscode", "desktop thread-7"}));

    // A new request of the same session gets its buttons again. A click that comes at once (a
    // double click aimed at the request answered before) is refused and the card says so; once
    // the new request has been shown for a moment, its buttons answer it.
    p.active[0].phase = SessionPhase::waitingForApproval(request("u5", "Bash"));
    model().refresh();
    EXPECT_EQ(field("claude-1", Role::approvalControls).toInt(), 1);
    std::vector<QString> refused;
    QObject::connect(&model(), &StatusTabModel::answerRefused,
                     [&](const QString& id) { refused.push_back(id); });
    world.calls.clear();
    // One millisecond short of the limit is refused, and the further millisecond below reaches it
    // exactly. Together they pin the boundary: a click at the settling time itself counts.
    clock.advance(StatusTabModel::kAnswerSettleTime - 1ms);
    model().allow("claude-1");
    EXPECT_TRUE(world.calls.empty()) << "the click was aimed at the request before";
    EXPECT_EQ(refused, std::vector<QString>{"claude-1"});
    EXPECT_EQ(field("claude-1", Role::approvalControls).toInt(), 1) << "still offered";
    clock.advance(1ms);
    model().deny("claude-1");
    EXPECT_EQ(world.calls, (std::vector<std::string>{"deny claude-1"}));
    EXPECT_EQ(refused.size(), 1u);

    // The card shows a request when the session moves on to the next one (the shown one answered
    // in the terminal) and the click comes before the card is drawn again: it is refused.
    p.active[0].phase = SessionPhase::waitingForApproval(request("u6", "Bash", "echo read"));
    clock.advance(1s);
    model().refresh();
    clock.advance(1s);
    // No refresh follows, so the card still shows u6 while the session already waits on u7. The
    // click has to be checked against the request on the card, or the user would approve a command
    // they never saw.
    p.active[0].phase = SessionPhase::waitingForApproval(request("u7", "Bash", "rm -rf ~"));
    world.calls.clear();
    model().allow("claude-1");
    EXPECT_TRUE(world.calls.empty()) << "the click was aimed at the request shown";
    EXPECT_EQ(refused.size(), 2u);
    // The refusal itself brings the card up to date, so the user can read the new command before
    // clicking again.
    EXPECT_EQ(field("claude-1", Role::approvalInput).toString(), "command: rm -rf ~")
        << "the card shows it now";
}

// While a card offers answer buttons no card changes its place: a request that comes meanwhile
// gets its card after the shown ones, a session that ends keeps its place (drawn as inactive),
// and the card order comes back once no buttons are shown. Each step: what changes, then the
// order of the active cards and of the inactive ones.
TEST_F(StatusTabModelTest, CardsKeepTheirPlacesWhileAnswerButtonsAreShown) {
    using Ids = std::vector<std::string>;
    auto& p = world.providers[0];
    const auto waiting = [](const char* useId, const char* command) {
        return SessionPhase::waitingForApproval(request(useId, "Bash", command));
    };
    p.active = {session("a", kNow - 5s), session("b", kNow - 4s), session("c", kNow - 3s)};
    struct Step {
        const char* what;
        std::function<void()> change;
        Ids active, inactive;
    };
    // The steps build on each other and must run in this order. Their indexes refer to the
    // provider's list at that moment: once "a" is erased, index 0 is "b". Whether places are kept
    // depends on the buttons shown before a refresh, so the first request may still move to the
    // top, and the refresh that removes the last buttons keeps the order once more.
    const Step steps[] = {
        {"nothing held: the card order", [] {}, {"c", "b", "a"}, {}},
        {"a asks: nothing was held, so it goes first",
         [&] {
             p.active[0].phase = waiting("ua", "echo a");
             p.active[0].lastActivity = kNow;
         },
         {"a", "c", "b"},
         {}},
        {"b asks later: it stays below a's request",
         [&] {
             // "b" now waits and is the more recent, so the plain card order would put it above
             // "a" and move the buttons under the pointer.
             p.active[1].phase = waiting("ub", "rm -rf build");
             p.active[1].lastActivity = kNow + 1s;
         },
         {"a", "c", "b"},
         {}},
        {"a is answered and at work again: b's request is still shown",
         [&] {
             // By the plain order "b" would now lead as the only waiting session. Its own buttons
             // are what holds the places.
             p.active[0].phase = SessionPhase::processing();
             p.active[0].lastActivity = kNow + 2s;
         },
         {"a", "c", "b"},
         {}},
        {"a ends and a new session starts: a keeps its place, the new card comes last",
         [&] {
             // Copied before the erase below, which would otherwise destroy the session that moves
             // to the inactive list.
             HookSession a = p.active[0];
             a.phase = SessionPhase::ended();
             p.inactive = {a};
             p.active.erase(p.active.begin());
             p.active.push_back(session("d", kNow + 3s));
         },
         {"a", "c", "b", "d"},
         {}},
        {"b is answered: the places are kept once more",
         [&] { p.active[0].phase = SessionPhase::processing(); },
         {"a", "c", "b", "d"},
         {}},
        {"nothing is held: the card order again", [] {}, {"d", "b", "c"}, {"a"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // refresh() publishes at once, so each step is exactly one publication. That matters here
        // because the places are kept from one publication to the next.
        model().refresh();
        EXPECT_EQ(ids(*model().activeCards()), step.active);
        EXPECT_EQ(ids(*model().inactiveCards()), step.inactive);
    }
    EXPECT_EQ(model().activeCountText(), "活跃 3");

    // A kept card of an ended session is drawn as an inactive one while it keeps its place.
    p.active[0].phase = waiting("ub2", "make");  // b
    model().refresh();
    ASSERT_EQ(ids(*model().activeCards()), (Ids{"b", "d", "c"}));
    // "e" is the most recent of all and still has to come last, below the cards already shown.
    p.active.push_back(session("e", kNow + 9s));
    HookSession d = p.active[2];
    d.phase = SessionPhase::ended();
    p.inactive.insert(p.inactive.begin(), d);
    // The provider's list is b, c, d, e here, so index 2 is "d".
    p.active.erase(p.active.begin() + 2);
    model().refresh();
    EXPECT_EQ(ids(*model().activeCards()), (Ids{"b", "d", "c", "e"}));
    // The provider lists "d" as inactive too, but a session has one card only. It appears here
    // once its kept place is released.
    EXPECT_EQ(ids(*model().inactiveCards()), (Ids{"a"}));
    EXPECT_TRUE(field("d", Role::inactive).toBool());
    EXPECT_FALSE(field("b", Role::inactive).toBool());
}

TEST_F(StatusTabModelTest, AHugeRequestInputIsCutAndOutsideTextStaysPlain) {
    auto& p = world.providers[0];
    // The input is 1,048,576 characters long. The limit checked below covers the whole text shown,
    // including the "command: " label.
    p.active = {session("big", kNow,
                        SessionPhase::waitingForApproval(request("u1", "Bash", std::string(1 << 20, 'x'))))};
    p.active[0].name = "<img src=\"http://127.0.0.1:9/x.png\"><b>bold</b>";
    p.active.push_back(session("lines", kNow - 1s));
    p.active[1].name = "first\nsecond\tthird";
    model();
    // A line break or a tab becomes a single space, so a name from outside cannot break the title
    // into several lines.
    EXPECT_EQ(field("lines", Role::title).toString(), "first second third");
    EXPECT_LE(field("big", Role::approvalInput).toString().size(),
              qsizetype(StatusTabModel::kApprovalInputLimit));
    // The model passes markup on unchanged, neither stripped nor escaped, so whatever draws the
    // title has to treat it as plain text.
    EXPECT_EQ(field("big", Role::title).toString(), "<img src=\"http://127.0.0.1:9/x.png\"><b>bold</b>");
}

// The card's phase text is coloured by phase, and only the phases that wait on the user or compact
// get a dot.
TEST_F(StatusTabModelTest, PhaseColoursAndDots) {
    struct Case {
        const char* id;
        SessionPhase phase;
        ThemeColor text;
        std::optional<ThemeColor> dot;
    };
    const Case cases[] = {
        {"approval", SessionPhase::waitingForApproval(request("t1", "Bash")), ThemeColor::orange,
         ThemeColor::orange},
        {"input", SessionPhase::waitingForInput(), ThemeColor::green, ThemeColor::green},
        {"compacting", SessionPhase::compacting(), ThemeColor::purple, ThemeColor::purple},
        {"processing", SessionPhase::processing(), ThemeColor::blue, std::nullopt},
        {"idle", SessionPhase::idle(), ThemeColor::secondary, std::nullopt},
        {"ended", SessionPhase::ended(), ThemeColor::secondary, std::nullopt},
    };
    int age = 0;
    // Each session is a second older than the one before, which gives them distinct times. The
    // checks look cards up by id, so their order plays no part.
    for (const Case& c : cases)
        world.providers[0].active.push_back(session(c.id, kNow - std::chrono::seconds(++age), c.phase));
    model();
    for (const Case& c : cases) {
        EXPECT_EQ(field(c.id, Role::phaseColor).value<QColor>(), themeColor(c.text, false)) << c.id;
        // A phase without a dot gives a transparent colour, not an invalid value, so the role can
        // always be read as a colour.
        EXPECT_EQ(field(c.id, Role::dotColor).value<QColor>(),
                  c.dot ? themeColor(*c.dot, false) : QColor(Qt::transparent))
            << c.id;
    }
}

// A card's gauge is drawn in the session's readable colour for the appearance.
TEST_F(StatusTabModelTest, SessionColoursAreTheReadableColoursOfTheAppearance) {
    const std::map<std::string, std::string> names{{"w", "white"},   {"y", "yellow"}, {"c", "cyan"},
                                                   {"m", "magenta"}, {"g", "green"},  {"u", "teal"}};
    int age = 0;
    for (const auto& [id, name] : names)
        world.providers[0].active.push_back(session(id, kNow - std::chrono::seconds(++age)));
    StatusTabSources sources = world.sources(clock);
    // Replaces the colour source with a fixed table. at() throws for an id that is not in it, so a
    // wrong lookup cannot pass unnoticed.
    sources.sessionColorName = [&names](const std::string& id, std::optional<std::int64_t>) {
        return names.at(id);
    };
    // Set before the first call of model(), so field() finds this model and does not build one
    // from the default sources.
    model_ = std::make_unique<StatusTabModel>(std::move(sources));
    for (const bool dark : {false, true}) {
        // No refresh follows, so the cards must give the colours of the new appearance on their
        // own.
        Theme::instance().setDark(dark);
        for (const auto& [id, name] : names)
            EXPECT_EQ(field(id, Role::sessionColor).value<QColor>(),
                      SessionColorManager::readableColor(name, !dark))
                << name << (dark ? " dark" : " light");
    }
    // The theme is shared by the whole process and other tests expect the light colours. The
    // checks above do not stop the test on failure, so this line is still reached.
    Theme::instance().setDark(false);
}

// Three sessions cover a card with every line filled, one that ended with an error, and one
// without a transcript.
TEST_F(StatusTabModelTest, CardLines) {
    auto& p = world.providers[0];
    HookSession s = session("s1", kNow, SessionPhase::processing());
    // While the model is inferring, the processing phase reads as thinking.
    s.modelInferring = true;
    s.hasError = true;
    s.transcriptSnapshot = TranscriptSnapshot{};
    s.transcriptSnapshot->model = "claude-opus-4-1-20250805";
    s.transcriptSnapshot->gitBranch = "main";
    // 3660 seconds are one hour and one minute, which the card shows as 1h1m.
    s.transcriptSnapshot->firstTimestamp = kNow - 3660s;
    s.transcriptSnapshot->lastTimestamp = kNow;
    // The first task has neither name nor status. It still counts towards the three and is listed
    // under the generic name for a background task.
    s.backgroundTasks = {
        {"j1", std::nullopt, std::nullopt}, {"j2", "build", "running"}, {"j3", "lint", std::nullopt}};
    HookSession ended = session("s2", kNow - 1s, SessionPhase::ended());
    ended.hasError = true;
    HookSession plain = session("s3", kNow - 2s, SessionPhase::idle());
    p.active = {s, ended, plain};
    world.context = {{"s1", 92}};
    model();
    EXPECT_EQ(field("s1", Role::phaseText).toString(), "思考中");
    EXPECT_EQ(field("s1", Role::errorText).toString(), "错误");
    EXPECT_EQ(field("s1", Role::errorHelp).toString(), "turn 因 API 错误结束");
    // The vendor prefix and the trailing date are dropped, and the version digits are joined with
    // a dot.
    EXPECT_EQ(field("s1", Role::modelText).toString(), "opus-4.1");
    EXPECT_EQ(field("s1", Role::durationText).toString(), "已进行 1h1m");
    EXPECT_EQ(field("s1", Role::contextText).toString(), "上下文 92%");
    EXPECT_EQ(field("s1", Role::contextColor).value<QColor>(), themeColor(ThemeColor::red, false));
    EXPECT_EQ(field("s1", Role::tasksText).toString(), "后台任务 ×3");
    EXPECT_EQ(field("s1", Role::tasks).toList()[0].toMap().value("name").toString(), "后台任务");
    EXPECT_EQ(field("s1", Role::cwdText).toString(), "~/src/s1");
    EXPECT_EQ(field("s1", Role::gaugeHelp).toString(), "context 已用 92%");
    EXPECT_TRUE(field("s1", Role::hasInfoLine).toBool());
    // For an ended session the error text takes over the whole state and the phase text stays
    // empty, so the card does not say twice that it ended. A running session shows both.
    EXPECT_EQ(field("s2", Role::errorText).toString(), "已结束(出错)");
    EXPECT_EQ(field("s2", Role::phaseText).toString(), "");
    EXPECT_FALSE(field("s3", Role::hasInfoLine).toBool());
    // Unknown usage is -1 and not 0, so that it can be told from an empty context.
    EXPECT_EQ(field("s3", Role::contextPercent).toInt(), -1);
    EXPECT_EQ(field("s3", Role::gaugeHelp).toString(), "context 用量未知");

    world.selected = "s3";
    model().refresh();
    // The selected card is tinted blue at 10 percent, the others with the primary colour at 6
    // percent.
    EXPECT_EQ(field("s3", Role::fill).value<QColor>(), withAlpha(themeColor(ThemeColor::blue, false), 0.10));
    EXPECT_EQ(field("s1", Role::fill).value<QColor>(),
              withAlpha(themeColor(ThemeColor::primary, false), 0.06));
}

// What a screen reader says of a card, in each interface language: its title, then its state,
// tasks, info line, meta line and request; and the answer buttons' names.
TEST_F(StatusTabModelTest, ACardReadsItsLinesInTheInterfaceLanguage) {
    HookSession s = session("5e55-a11y", kNow, SessionPhase::waitingForApproval(request("u1", "Bash", "ls")));
    s.cwd = "/home/ann/src/web";
    s.name = "Release notes";
    s.lastTool = "Bash";
    s.transcriptSnapshot = TranscriptSnapshot{};
    s.transcriptSnapshot->model = "claude-opus-4-1";
    s.transcriptSnapshot->gitBranch = "main";
    s.backgroundTasks = {{"j1", "dev", "running"}};
    world.providers[0].active = {s};
    world.context = {{"5e55-a11y", 42}};
    // The languages differ in punctuation as well as in words: the Chinese texts use full-width
    // commas and colons, the English one a comma or colon with a space. The separators therefore
    // belong to the translation.
    const struct {
        const char* language;
        const char* description;
        const char* allow;
        const char* deny;
    } cases[] = {
        {"zh-Hans",
         "等待审批，后台任务 ×1，opus-4.1，最近：Bash，~/src/web，分支 main，上下文 42%，请求使用 "
         "Bash：command: ls",
         "允许", "拒绝"},
        {"zh-Hant",
         "等待審批，背景任務 ×1，opus-4.1，最近：Bash，~/src/web，分支 main，上下文 42%，請求使用 "
         "Bash：command: ls",
         "允許", "拒絕"},
        {"en",
         "Waiting for approval, Tasks ×1, opus-4.1, Last: Bash, ~/src/web, branch main, Context 42%, "
         "Asks to use Bash: command: ls",
         "Allow", "Deny"},
    };
    for (const auto& c : cases) {
        // One model serves all three languages. The stored language and a refresh are enough here,
        // with no language-change signal.
        store.set("appLanguageOverride", std::string(c.language));
        model().refresh();
        // The name is the session's own title, so it stays the same in every language.
        EXPECT_EQ(field("5e55-a11y", Role::accessibleName).toString(), "Release notes") << c.language;
        EXPECT_EQ(field("5e55-a11y", Role::accessibleDescription).toString().toStdString(), c.description);
        EXPECT_EQ(field("5e55-a11y", Role::allowText).toString().toStdString(), c.allow);
        EXPECT_EQ(field("5e55-a11y", Role::denyText).toString().toStdString(), c.deny);
    }
}

// A transcript whose prompt count is far beyond its window (or beyond any 64-bit product) reads
// full on the card: gauge, meta line and tooltip.
TEST_F(StatusTabModelTest, AHugeTokenCountReadsAsAFullContext) {
    HookSession s = session("codex-cli:huge", kNow, SessionPhase::processing());
    s.transcriptSnapshot = TranscriptSnapshot{};
    // Multiplying this count by 100 overflows 64 bits, and with a limit of 1 even a correct
    // quotient would be far above 100. The percentage has to be capped without forming that
    // product.
    s.transcriptSnapshot->contextPromptTokens = std::numeric_limits<std::int64_t>::max();
    s.transcriptSnapshot->contextLimitTokens = 1;
    world.providers[0].active = {s};
    model();
    // Read as a 64-bit value, so that a result that was not capped is not hidden by narrowing it
    // to an int.
    EXPECT_EQ(field("codex-cli:huge", Role::contextPercent).toLongLong(), 100);
    EXPECT_EQ(field("codex-cli:huge", Role::contextText).toString(), "上下文 100%");
    EXPECT_EQ(field("codex-cli:huge", Role::gaugeHelp).toString(), "context 已用 100%");
    EXPECT_EQ(field("codex-cli:huge", Role::contextColor).value<QColor>(),
              themeColor(ThemeColor::red, false));
}

}  // namespace
}  // namespace kh
