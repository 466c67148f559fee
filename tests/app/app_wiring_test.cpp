// The start-up wiring on test doubles in a private HOME: the order of its steps, the agent
// installers and sockets it sets up, the session lookups it hands the router and the overlay,
// the first-window choice, the reopen handling and the window's kept frame.

#include "agents/approval/codex_approval_server.h"
#include "agents/hooks/hook_session_store.h"
#include "agents/monitors/claude_code_session_manager.h"
#include "agents/monitors/codex_session_monitor.h"
#include "base/fd_io.h"
#include "base/local_socket.h"
#include "base/owned_file.h"
#include "base/settings.h"
#include "host_app_fixture.h"
#include "routing/input_router.h"
#include "routing/session_selection_store.h"
#include "support/wait_until.h"
#include "ui/firstrun/accessibility_repair_model.h"
#include "ui/main/main_window_controller.h"
#include "ui/main/main_window_model.h"
#include "ui/overlay/recording_overlay_controller.h"

#include <QQuickWindow>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <future>

namespace kh {
namespace {

using AppWiringTest = test::HostAppTest;

// Starts the whole application inside the test process and looks at what its wiring left behind.
// Each test puts the files, settings and fixture values it needs in place, then calls makeApp,
// start and spin in that order; the wiring runs during spin, so nothing wired can be inspected
// earlier. Parts are then reached through inside(*app). Delays of the application are driven by
// the fixture's clock, which moves only by advance, while sockets and background work run in real
// time and are awaited by loops that keep processing events.
bool present(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// The running test process stands in for a Claude Code process, so the store keeps the session.
DiscoveredClaudeSession liveClaudeSession(const std::string& id, const std::string& cwd) {
    DiscoveredClaudeSession s;
    s.id = id;
    s.cwd = cwd;
    s.pid = static_cast<std::int64_t>(::getpid());
    s.isAlive = true;
    return s;
}

TEST_F(AppWiringTest, HeadlessStartRunsTheStepsInTheirFixedOrder) {
    UITestFlags flags;
    flags.isHeadless = true;
    makeApp(false, flags);
    app->start();
    EXPECT_TRUE(wiringSteps.empty());  // the wiring waits for the first display
    spin();
    ASSERT_TRUE(inside(*app).isWired());
    // The whole list is compared, so a step that is added, renamed or moved in the wiring has to
    // be changed here as well.
    const std::vector<std::string> expected{"wireFileProblemNotices",
                                            "wireUpdateCheck",
                                            "wireBootLogLine",
                                            "wireHotkey",
                                            "wireVoiceManagerCollaborators",
                                            "wireDeviceHandlers",
                                            "wireLocalRecogniser",
                                            "wireBenchServer",
                                            "wireLocalRecognitionRefresh",
                                            "wireAgentInstallers",
                                            "wireApprovalCoordinator",
                                            "wireDeviceReadyPredicate",
                                            "wireApprovalResponses",
                                            "wireCodexSessionNames",
                                            "wireCodexPromptNotes",
                                            "wireHookSessionStore",
                                            "wireSessionSelection",
                                            "wireRouterHooks",
                                            "wireOverlayCallbacks",
                                            "wirePromptRecommendations",
                                            "wireInputAssistant",
                                            "wireDeviceBridge",
                                            "wirePolling",
                                            "wireCodexIntegration",
                                            "wireMonitors",
                                            "scheduleHookSessionSeeding",
                                            "openFirstWindow",
                                            "wireReopenHandler",
                                            "showFirstWindow",
                                            "applyLaunchSwitches"};
    EXPECT_EQ(wiringSteps, expected);

    // A second call must add no step: the list stays at its 30 entries.
    app->wireServices();  // once per process
    EXPECT_EQ(wiringSteps.size(), expected.size());

    // What the steps did: the hook socket listens, the window is up, no notification was asked.
    EXPECT_TRUE(hookServer->isListening());
    EXPECT_TRUE(inside(*app).windowController()->isShown());
    // The pointer stays null as long as nothing needs a notifier; the next test sees it set once a
    // file problem has been told.
    EXPECT_EQ(notifier, nullptr);
}

// A file of ours met unusable before the wiring (the stores load early) becomes a notification
// through the application's notifier once the wiring has run.
TEST_F(AppWiringTest, FileProblemsMetBeforeTheWiringAreToldThroughTheNotifier) {
    // The list of problems is static and shared by the whole process, so entries left by an
    // earlier test are dropped before this one reports its own.
    OwnedFileProblems::clearForTesting();
    // Reported before makeApp, so no notifier exists at this moment; the report has to be kept
    // until the wiring can pass it on.
    OwnedFileProblems::report({home.file("history.json"), OwnedFileProblem::Kind::undecodable,
                               home.file("history.json.corrupt-1"), "not valid JSON"});
    makeApp(false);
    app->start();
    spin();
    ASSERT_TRUE(inside(*app).isWired());
    ASSERT_NE(notifier, nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
        // Searches all posted notifications, because others may have been posted besides this one.
        return std::any_of(notifier->posted.begin(), notifier->posted.end(), [](const UserNotification& n) {
            return n.title.find("history.json") != std::string::npos;
        });
    }));
    // The application is destroyed before the static list is emptied, so the clean-up happens with
    // no application running and later tests start without this report.
    app.reset();
    OwnedFileProblems::clearForTesting();
}

TEST_F(AppWiringTest, WithoutCodexNoCodexSocketButTheMonitorStarts) {
    makeApp(false);
    app->start();
    spin();
    ASSERT_TRUE(inside(*app).isWired());
    // The private HOME has no .codex directory here, and the start must not create the socket or a
    // hooks file for a program that is not there.
    EXPECT_FALSE(present(codexSocketPath()));
    EXPECT_FALSE(present(home.file(".codex/hooks.json")));
    // The monitor was started and found nothing to watch.
    EXPECT_NE(debugLogText().find("[CodexMonitor] codex not installed — monitor idle"), std::string::npos)
        << debugLogText();
    // The agent hooks and the status line are installed on a first launch (no setting at all).
    const auto claude = readWholeFile(home.file(".claude/settings.json"));
    // Stops the test when the file is missing, since the optional is dereferenced right below.
    ASSERT_TRUE(claude.has_value());
    EXPECT_NE(claude->find("\"hooks\""), std::string::npos);
    EXPECT_NE(claude->find("\"statusLine\""), std::string::npos);
}

TEST_F(AppWiringTest, WithCodexTheApprovalSocketListensAndItsHooksAreInstalled) {
    // The bare directory is the only difference from the test before, so its presence alone makes
    // the start treat Codex as installed.
    std::filesystem::create_directories(home.file(".codex"));
    makeApp(false);
    app->start();
    spin();
    ASSERT_TRUE(inside(*app).isWired());
    EXPECT_TRUE(present(home.file(".codex/hooks.json")));
    // The socket appears some time after the wiring, so this polls up to 200 times with 10 ms
    // between, about 2 s. Running out is not an error here; the check after the loop reports it.
    for (int i = 0; i < 200 && !present(codexSocketPath()); ++i) {
        QCoreApplication::processEvents();
        usleep(10'000);
    }
    EXPECT_TRUE(present(codexSocketPath()));
    EXPECT_EQ(debugLogText().find("[CodexMonitor] codex not installed"), std::string::npos);
}

TEST_F(AppWiringTest, CodexApprovalSwitchAnswersTheFirstPendingRequestFiveSecondsLater) {
    std::filesystem::create_directories(home.file(".codex"));
    UITestFlags flags;
    // Switches on the automatic answer: the first pending Codex request gets this decision without
    // a user.
    flags.codexApproval = "allow";
    makeApp(false, flags);
    app->start();
    spin();
    ASSERT_NE(inside(*app).codexApprovalServer(), nullptr);
    for (int i = 0; i < 300 && !present(codexSocketPath()); ++i) {
        QCoreApplication::processEvents();
        usleep(10'000);
    }
    // No request yet: the timer keeps waiting and writes nothing.
    testing::internal::CaptureStdout();
    clock.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A Codex hook asks for a permission and waits on the socket for the answer.
    auto client = std::async(std::launch::async, [path = codexSocketPath()] {
        // The client runs on a thread of its own because it blocks on the socket, while the main
        // thread has to keep processing events for the request to become pending.
        LocalConnection c = connectLocalSocket(path, std::chrono::milliseconds(30'000));
        if (!c.ok()) return std::string("connect failed");
        UniqueFd fd(c.fd);
        const std::string request =
            R"({"hook_schema":2,"session_id":"019a-beef","event":"PermissionRequest","tool_name":"Bash",)"
            R"("tool_input":{"command":"make test"},"transcript_path":"/tmp/t.jsonl"})"
            "\n";
        // The request is one line of JSON closed by a line feed.
        sendAllLocal(fd.get(), request, std::chrono::milliseconds(5000));
        std::string all;
        // The reply may arrive in pieces, so they are joined until the decision is in. An empty
        // read ends the loop, and the check on the result then fails instead of the test hanging.
        while (all.find("decision") == std::string::npos) {
            const LocalReply r = receiveLocalLine(fd.get(), 4096);
            if (r.bytes.empty()) break;
            all += r.bytes;
        }
        return all;
    });
    CodexApprovalServer* server = inside(*app).codexApprovalServer();
    // Waits in real time, up to 1000 rounds of 10 ms. The application's clock stands still
    // meanwhile, so the automatic answer cannot run ahead of the request.
    for (int i = 0; i < 1000 && server->pending().empty(); ++i) {
        QCoreApplication::processEvents();
        usleep(10'000);
    }
    ASSERT_EQ(server->pending().size(), 1u);
    // The key is copied now, because the entry is gone from the map once the request is answered.
    const std::string key = server->pending().begin()->first;

    testing::internal::CaptureStdout();
    // Counted from the first advance, the request is noticed at 3000 + 1000 = 4000 ms. The answer
    // is due 5000 ms later: the step of 4999 ms reaches 8999 and must print nothing, and the last
    // millisecond reaches 9000 and must answer. A notice given earlier within this second would
    // make the answer come too soon and fail the silent step.
    clock.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ui-test-codex-approval] pending " + key + " -> allow in 5s\n");
    testing::internal::CaptureStdout();
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ui-test-codex-approval] responded allow\n");
    EXPECT_TRUE(server->pending().empty());
    // Waiting in get() alone would block the main thread, so events are processed until the client
    // has finished.
    while (client.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    EXPECT_NE(client.get().find(R"("decision":"allow")"), std::string::npos);
}

struct IntegrationCase {
    // Also used as the suffix of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // No value means that the key is not written at all, which differs from a stored false.
    std::optional<Json> stored;
    bool installs;
};

class IntegrationSettingTest : public AppWiringTest, public ::testing::WithParamInterface<IntegrationCase> {};

TEST_P(IntegrationSettingTest, OnlyAStoredFalseKeepsTheAgentHooksOut) {
    {
        // The seeding store lives in its own block and is flushed there, so the value is on disk
        // and this store is gone before the application opens the same file.
        SettingsStore seed(home.file(".config/KestreliaHost/settings.json"));
        if (GetParam().stored) seed.set("claudeIntegrationEnabled", *GetParam().stored);
        seed.flush();
    }
    makeApp(false);
    app->start();
    spin();
    ASSERT_TRUE(inside(*app).isWired());
    // The fresh HOME has no .claude/settings.json, so its existence alone tells whether the
    // installer ran.
    EXPECT_EQ(present(home.file(".claude/settings.json")), GetParam().installs);
}

// Only the JSON boolean false opts out. The text "false" and the number 0 have the wrong type and
// count as no choice, so the hooks are installed as on a first launch.
INSTANTIATE_TEST_SUITE_P(Values, IntegrationSettingTest,
                         ::testing::Values(IntegrationCase{"absent", std::nullopt, true},
                                           IntegrationCase{"storedTrue", Json(true), true},
                                           IntegrationCase{"storedFalse", Json(false), false},
                                           IntegrationCase{"storedText", Json("false"), true},
                                           IntegrationCase{"storedNumberZero", Json(0), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppWiringTest, RouterLooksCodexIdsUpOnlyInTheCodexMonitor) {
    makeApp(false);
    app->start();
    spin();
    ClaudeHookSessionStore* store = inside(*app).hookSessionStore();
    ASSERT_NE(store, nullptr);
    // Both sessions go into the Claude Code store, one of them with an id that looks like Codex's,
    // so a lookup in the wrong place would find it.
    store->seedFromDiscoveredSessions(
        {liveClaudeSession("codex-look-alike", "/work/a"), liveClaudeSession("claude-1", "/work/project-b")});
    const InputRouter::Hooks& hooks = inside(*app).inputRouter()->hooks();
    ASSERT_TRUE(hooks.sessionResolver);
    const auto found = hooks.sessionResolver("claude-1");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->cwd, "/work/project-b");
    EXPECT_FALSE(hooks.sessionResolver("codex-look-alike").has_value());  // not in the Codex map
    EXPECT_FALSE(hooks.sessionResolver("missing").has_value());
    // The latest session: both seeded at the same moment, so the first one stays the best.
    ASSERT_TRUE(hooks.activeSessionResolver);
    const auto active = hooks.activeSessionResolver();
    ASSERT_TRUE(active.has_value());
    // The look-alike was seeded first, so "first" here does not mean the order of seeding; by id,
    // claude-1 sorts ahead of codex-look-alike ('l' before 'o').
    EXPECT_EQ(active->id, "claude-1");
}

TEST_F(AppWiringTest, ExclusiveBadgeNamesTheSelectedLiveSession) {
    makeApp(false);
    app->start();
    spin();
    inside(*app).hookSessionStore()->seedFromDiscoveredSessions(
        {liveClaudeSession("claude-7", "/home/u/kestrel")});
    RecordingOverlayController* overlay = inside(*app).overlayController();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(overlay->exclusiveBadgeProvider);
    EXPECT_FALSE(overlay->exclusiveBadgeProvider().has_value());  // free mode

    // The provider is asked anew each time, so a changed selection shows without any further
    // wiring.
    inside(*app).sessionSelection()->setSelectedSessionId("claude-7");
    const auto badge = overlay->exclusiveBadgeProvider();
    ASSERT_TRUE(badge.has_value());
    // The name is the last part of the session's working directory: /home/u/kestrel gives kestrel.
    EXPECT_EQ(badge->name, "kestrel");
    EXPECT_FALSE(badge->colorName.empty());

    // A selected id that matches no session must give no badge at all, not the one from before.
    inside(*app).sessionSelection()->setSelectedSessionId("claude-gone");
    EXPECT_FALSE(overlay->exclusiveBadgeProvider().has_value());
}

TEST_F(AppWiringTest, SelectionClearsWhenTheSelectedSessionIsSeenAndThenGone) {
    makeApp(false);
    app->start();
    spin();
    ClaudeHookSessionStore* store = inside(*app).hookSessionStore();
    // Selected before the session is known, so it is the seeding that marks the selection as seen.
    inside(*app).sessionSelection()->setSelectedSessionId("claude-9");
    store->seedFromDiscoveredSessions({liveClaudeSession("claude-9", "/w")});
    EXPECT_TRUE(inside(*app).sessionSelection()->hasSeenSelectedSession());
    HookEvent end;
    end.sessionId = "claude-9";
    end.cwd = "/w";
    end.event = std::string(HookEventName::sessionEnd);
    end.status = std::string(HookStatus::ended);
    end.pid = static_cast<std::int64_t>(::getpid());
    // The end event reaches the selection through the store, with no call to the selection from
    // here. Having been seen, the session now counts as gone and the selection is cleared.
    store->handleEvent(end);
    EXPECT_FALSE(inside(*app).sessionSelection()->selectedSessionId().has_value());
    // An ended session that is still listed gives no exclusive badge either.
    ASSERT_TRUE(store->sessions().count("claude-9"));
    // The selection has just been cleared, so it is set again by hand. The session is still in the
    // map, which means the provider must look at its state and not merely at whether the id is
    // found.
    inside(*app).sessionSelection()->setSelectedSessionId("claude-9");
    EXPECT_FALSE(inside(*app).overlayController()->exclusiveBadgeProvider().has_value());
}

TEST_F(AppWiringTest, SeedingTwoSecondsLaterUsesTheSessionsOfThatMoment) {
    makeApp(false);
    app->start();
    spin();
    ClaudeHookSessionStore* store = inside(*app).hookSessionStore();
    ASSERT_NE(store, nullptr);
    // A Claude Code session appears after the wiring (the test process plays its process).
    std::filesystem::create_directories(home.file(".claude/sessions"));
    // Written after the wiring has run, so a list of sessions taken at wiring time could not
    // contain it.
    ASSERT_TRUE(writeFileAtomically(home.file(".claude/sessions/late.json"),
                                    "{\"pid\":" + std::to_string(::getpid()) +
                                        ",\"sessionId\":\"late-session\",\"cwd\":\"/work/late\"}",
                                    0600)
                    .ok);
    ClaudeCodeSessionManager& claude = inside(*app).claudeSessions();
    claude.refreshAsync();
    // The refresh works in the background, so its result is awaited for up to 500 rounds of 10 ms.
    // It has to be in before the clock moves, because the seeding reads the manager's list at its
    // due moment.
    for (int i = 0; i < 500 && claude.sessions().empty(); ++i) {
        QCoreApplication::processEvents();
        usleep(10'000);
    }
    ASSERT_EQ(claude.sessions().size(), 1u);
    // 1999 ms is one short of the 2000 ms delay and must seed nothing; the next single millisecond
    // completes it. The real time spent in the loop above does not count.
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_FALSE(store->sessions().count("late-session"));
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(store->sessions().count("late-session"));
    EXPECT_EQ(store->sessions().at("late-session").cwd, "/work/late");
}

struct FirstWindowCase {
    const char* name;
    // Whether hasSkippedFirstRunSetup is stored as true; otherwise no settings file is seeded.
    bool skipped;
    // What the fixture reports as the state of the Accessibility permission.
    bool trusted;
    FirstWindow expected;
};

class FirstWindowChoiceTest : public AppWiringTest, public ::testing::WithParamInterface<FirstWindowCase> {};

TEST_P(FirstWindowChoiceTest, ChoosesAndFallsBackToTheMainWindow) {
    const FirstWindowCase& c = GetParam();
    if (c.skipped) {
        SettingsStore seed(home.file(".config/KestreliaHost/settings.json"));
        seed.set("hasSkippedFirstRunSetup", true);
        seed.flush();
    }
    // Both values are set before the application is made, since the choice of the first window
    // falls during the wiring.
    accessibilityTrusted = c.trusted;
    firstRunDone = false;
    makeApp(false);
    app->start();
    spin();
    ASSERT_TRUE(inside(*app).firstWindowChoice().has_value());
    EXPECT_EQ(*inside(*app).firstWindowChoice(), c.expected);
    // The main content is built under the first-run screen, which holds the window in its
    // first-run form (960 × 640) until it hands over.
    MainWindowController* controller = inside(*app).windowController();
    EXPECT_NE(inside(*app).mainWindowModel(), nullptr);
    EXPECT_TRUE(controller->isShown());
    // The wizard and the repair screen share the first-run form, so anything but the main content
    // expects a width of 960, and the main content expects 370.
    const bool firstRunForm = c.expected != FirstWindow::mainContent;
    EXPECT_EQ(controller->inFirstRunForm(), firstRunForm);
    EXPECT_EQ(controller->window()->width(), firstRunForm ? 960 : 370);
}

// The repair screen's hand-over, clicked twice ("继续" and "稍后处理" in one moment): the window
// leaves its first-run form once and shows the main content at 370.
TEST_F(AppWiringTest, RepairScreenHandsOverOnce) {
    // A skipped set-up without the Accessibility permission is the combination that opens the
    // repair screen.
    SettingsStore seed(home.file(".config/KestreliaHost/settings.json"));
    seed.set("hasSkippedFirstRunSetup", true);
    seed.flush();
    accessibilityTrusted = false;
    makeApp(false);
    app->start();
    spin();
    MainWindowController* controller = inside(*app).windowController();
    ASSERT_TRUE(controller->inFirstRunForm());
    // The screen's model is reached the way the window's QML gets it, through the firstRun
    // property. The cast gives null when another screen is up, and the check below then stops the
    // test.
    const QVariantMap firstRun = controller->window()->property("firstRun").toMap();
    auto* repair = qobject_cast<AccessibilityRepairModel*>(
        firstRun.value(QStringLiteral("viewModel")).value<QObject*>());
    ASSERT_NE(repair, nullptr);
    // Both calls come before the event loop runs again, so the second one meets a hand-over that
    // may not have been carried out yet.
    repair->finish();
    repair->finish();
    spin();
    EXPECT_FALSE(controller->inFirstRunForm());
    EXPECT_EQ(controller->window()->width(), 370);
    const std::string log = debugLogText();
    const auto first = log.find("[window] first-run screen finished");
    ASSERT_NE(first, std::string::npos) << log;
    // The search goes on one character after the first hit, so any second hand-over in the log is
    // found.
    EXPECT_EQ(log.find("[window] first-run screen finished", first + 1), std::string::npos);
}

// A granted permission does not replace the set-up: without the stored skip the wizard opens even
// when trusted. Once skipped, the permission alone decides between the repair screen and the main
// window.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstWindowChoiceTest,
    ::testing::Values(FirstWindowCase{"freshInstallWantsTheWizard", false, true, FirstWindow::setupWizard},
                      FirstWindowCase{"skippedUntrustedWantsRepair", true, false,
                                      FirstWindow::accessibilityRepair},
                      FirstWindowCase{"skippedTrustedOpensMain", true, true, FirstWindow::mainContent}),
    [](const auto& info) { return std::string(info.param.name); });

// An offline model set already on disk is an earlier set-up, with or without a settings file:
// the first run is recorded as completed and, with Accessibility missing, the repair screen opens.
struct PlacedModelsCase {
    const char* name;
    // Whether a settings file, empty of any keys, exists before the start.
    bool settingsFileBefore;
    FirstWindow expected;
    // What the settings hold for hasCompletedFirstRunSetup after the start; no value would mean
    // that nothing was recorded.
    std::optional<Json> completedAfter;
};

class PlacedModelsTest : public AppWiringTest, public ::testing::WithParamInterface<PlacedModelsCase> {};

TEST_P(PlacedModelsTest, TheyAreAnEarlierSetUp) {
    const PlacedModelsCase& c = GetParam();
    const std::filesystem::path models = AppPaths::modelsDir();
    std::filesystem::create_directories(models / FirstRunSetupState::kOfflineModelVersion);
    ASSERT_TRUE(writeFileAtomically(models / FirstRunSetupState::kOfflineModelVersion / "model_quant.onnx",
                                    "stand-in model_quant.onnx\n")
                    .ok);
    // The size of 26 is the length of the text written above: 9 characters up to the file name, 16
    // for the name and the line feed. The digest is not computed from that text, so the models
    // have to be recognised without comparing it.
    ASSERT_TRUE(
        writeFileAtomically(models / "manifest.json",
                            R"({"version":"seaco-paraformer-zh-2024-2","files":[{"name":"model_quant.onnx",)"
                            R"("url":"https://localhost/stand-in/model_quant.onnx","sha256":")" +
                                std::string(64, 'a') + R"(","size":26}]})")
            .ok);
    const std::filesystem::path settingsFile = home.file(".config/KestreliaHost/settings.json");
    if (c.settingsFileBefore) {
        // An empty object gives a file that exists but records no earlier choice, so the models
        // are the only sign of a set-up.
        std::filesystem::create_directories(settingsFile.parent_path());
        ASSERT_TRUE(writeFileAtomically(settingsFile, "{}\n").ok);
    }
    accessibilityTrusted = false;
    firstRunDone = false;
    makeApp(false);
    app->start();
    spin();
    ASSERT_TRUE(inside(*app).firstWindowChoice().has_value());
    EXPECT_EQ(*inside(*app).firstWindowChoice(), c.expected);
    // Read from the application's own store, which shows that the start recorded the completion
    // and did not merely act on the models.
    EXPECT_EQ(inside(*app).settings().raw("hasCompletedFirstRunSetup"), c.completedAfter);
}

// Both cases expect the same outcome; they differ only in whether a settings file was there, which
// must not matter.
INSTANTIATE_TEST_SUITE_P(Cases, PlacedModelsTest,
                         ::testing::Values(PlacedModelsCase{"firstStartCountsTheModels", false,
                                                            FirstWindow::accessibilityRepair, Json(true)},
                                           PlacedModelsCase{"laterStartCountsTheModels", true,
                                                            FirstWindow::accessibilityRepair, Json(true)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppWiringTest, ReopenShowsAHiddenWindowAndLeavesAVisibleOneShown) {
    makeApp(false);
    app->handleReopen();  // before the wiring: no show callback yet, nothing happens
    app->start();
    spin();
    MainWindowController* controller = inside(*app).windowController();
    ASSERT_TRUE(controller->isShown());
    // Reopening must not toggle: a window that is already up stays up.
    app->handleReopen();
    EXPECT_TRUE(controller->isShown());

    controller->hide();
    spin();
    // Makes sure that the window is really hidden, as the reopen below would otherwise prove
    // nothing.
    ASSERT_FALSE(controller->window()->isVisible());
    app->handleReopen();
    spin();
    EXPECT_TRUE(controller->isShown());
    // The controller's own state and Qt's visibility are checked separately, because the first
    // could change without the window appearing.
    EXPECT_TRUE(controller->window()->isVisible());
}

TEST_F(AppWiringTest, WindowFrameIsKeptInTheSettings) {
    {
        SettingsStore seed(home.file(".config/KestreliaHost/settings.json"));
        // 420 × 560 differs from the main window's usual width of 370, so finding it after the
        // start shows that the stored frame was used.
        seed.set("MainWindow-v3", Json{{"x", 40}, {"y", 30}, {"width", 420}, {"height", 560}});
        seed.flush();
    }
    makeApp(false);
    app->start();
    spin();
    QQuickWindow* window = inside(*app).windowController()->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->width(), 420);
    EXPECT_EQ(window->height(), 560);

    window->resize(450, 600);
    // Hiding is enough to store the new frame; the application does not have to quit for it.
    inside(*app).windowController()->hide();
    const Json saved = inside(*app).settings().value("MainWindow-v3");
    // A missing width reads as 0 and fails the comparison.
    EXPECT_EQ(saved.value("width", 0), 450);
    EXPECT_EQ(saved.value("height", 0), 600);
}

TEST_F(AppWiringTest, SettingsPageWidensAndQuitSavesTheNarrowFrame) {
    makeApp(false);
    app->start();
    spin();
    MainWindowController* controller = inside(*app).windowController();
    // Tab 4 is the settings page. Its 620 is also the minimum width, on the controller and on the
    // window itself, so the page cannot be dragged narrower.
    inside(*app).mainWindowModel()->setCurrentTab(4);
    EXPECT_EQ(controller->window()->width(), 620);
    EXPECT_EQ(controller->currentMinWidth(), 620);
    EXPECT_EQ(controller->window()->minimumWidth(), 620);
    // Quitting from the wide page first brings the window back to 370 and saves that. Storing 620
    // would make the next start open the ordinary page too wide.
    app->quit();
    // The fixture counts the request to terminate, so the process goes on and the window and the
    // settings can still be inspected.
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(controller->window()->width(), 370);
    EXPECT_EQ(inside(*app).settings().value("MainWindow-v3").value("width", 0), 370);
}

}  // namespace
}  // namespace kh
