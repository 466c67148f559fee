// The session routing the application wires: the host of a session comes from the Claude Code
// session list before any process walk (here the process table knows nothing, so only the list
// can name it), for the immediate activation and for the one that runs on the worker; a jump
// runs on the worker and reports on the main thread.

#include "app/session_routing.h"

#include "agents/monitors/claude_code_session_manager.h"
#include "base/settings.h"
#include "platform/fake/fake_process_table.h"
#include "platform/window_focus.h"
#include "routing/pty_injector.h"
#include "routing/session_activation.h"
#include "routing/session_navigation.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kh {
namespace {

using namespace std::chrono_literals;

// A window list with the activation requests it received.
class ListedFocus final : public WindowFocus {
public:
    std::vector<ManagedWindow> list;
    std::vector<std::uint64_t> activated;
    bool available() const override { return true; }
    std::optional<FocusedWindow> activeWindow() override { return std::nullopt; }
    bool activate(const FocusedWindow& w) override {
        activated.push_back(w.windowId);
        return true;
    }
    int addActivationObserver(Observer) override { return 1; }
    void removeActivationObserver(int) override {}
    std::vector<ManagedWindow> windows() override { return list; }
    bool restore(std::uint64_t) override { return true; }
};

class Routing : public ::testing::Test {
protected:
    void SetUp() override {
        // One Claude Code process (4242) in a Konsole (4000), as the session list found it.
        std::filesystem::create_directories(dir.path() / "sessions");
        test::writeFile(
            dir.path() / "sessions" / "4242.json",
            R"({"pid": 4242, "sessionId": "s-konsole", "cwd": "/tmp", "startedAt": 1750000000000})");
        ClaudeCodeSessionManager::Options options;
        options.sessionsDir = dir.path() / "sessions";
        options.sidecarDir = dir.path() / "sidecars";
        options.probes.alive = [](std::int64_t) { return true; };
        options.probes.terminals = [](const std::vector<std::int64_t>&) {
            return std::map<std::int64_t, std::string>{};
        };
        options.probes.processTree = [] {
            ProcessTree tree;
            tree.ppid = {{4242, 4000}, {4000, 1}};
            tree.comm = {{4000, "/usr/bin/konsole"}};
            return tree;
        };
        options.probes.parentFromArgv = [](std::int64_t) { return std::optional<std::string>(); };
        claude = std::make_unique<ClaudeCodeSessionManager>(options);
        claude->refreshAsync();
        ASSERT_TRUE(test::waitUntil([&] { return !claude->sessions().empty(); }, 5s));
        ASSERT_EQ(claude->sessions()[0].hostApp, std::optional<std::string>("/usr/bin/konsole"));

        settings = std::make_unique<SettingsStore>(dir.path() / "settings.json");
        auto focusPort = std::make_unique<ListedFocus>();
        focus = focusPort.get();
        focus->list = {ManagedWindow{FocusedWindow{77, 4000, "konsole"}, "agent", false}};
        SessionRouting::Deps deps;
        deps.settings = settings.get();
        deps.injector = &injector;
        deps.processes = std::make_unique<FakeProcessTable>();  // no process walk can find a host
        deps.focus = std::move(focusPort);
        deps.claudeSessions = [this]() -> const ClaudeCodeSessionManager* { return claude.get(); };
        routing = std::make_unique<SessionRouting>(std::move(deps));
    }

    static HookSession session(std::string id, std::optional<std::int64_t> pid) {
        HookSession s;
        s.id = std::move(id);
        s.pid = pid;
        return s;
    }

    test::TempDir dir;
    std::unique_ptr<ClaudeCodeSessionManager> claude;
    std::unique_ptr<SettingsStore> settings;
    PtyInjector injector;
    ListedFocus* focus = nullptr;
    std::unique_ptr<SessionRouting> routing;
};

TEST_F(Routing, TheSessionListNamesTheHostForBothActivations) {
    EXPECT_TRUE(routing->activator().bringToFront(session("s-konsole", 4242)));
    EXPECT_EQ(focus->activated, (std::vector<std::uint64_t>{77}));

    focus->activated.clear();
    routing->activator().bringToFrontAsync(session("s-konsole", 4242));
    routing->drainWorker();
    EXPECT_TRUE(test::waitUntil([&] { return !focus->activated.empty(); }, 5s))
        << "the worker's result reaches the main thread";
    EXPECT_EQ(focus->activated, (std::vector<std::uint64_t>{77}));

    // A process the list does not know, with nothing to walk: no host, nothing raised.
    focus->activated.clear();
    EXPECT_FALSE(routing->activator().bringToFront(session("s-other", 5151)));
    routing->activator().bringToFrontAsync(session("s-other", 5151));
    routing->drainWorker();
    test::spin(50ms);
    EXPECT_TRUE(focus->activated.empty());
}

TEST_F(Routing, AJumpRunsOnTheWorkerAndReportsOnTheMainThread) {
    HookSession s = session("s-konsole", 4242);
    s.tty = "/dev/pts/99";
    routing->navigation().open(s);
    EXPECT_FALSE(routing->navigation().lastResult()) << "the jump does not run on the calling thread";
    routing->drainWorker();
    EXPECT_TRUE(test::waitUntil([&] { return routing->navigation().lastResult().has_value(); }, 10s));
}

TEST_F(Routing, AResultThatArrivesAfterTheRoutingIsGoneIsDropped) {
    routing->activator().bringToFrontAsync(session("s-konsole", 4242));
    routing.reset();  // the worker finishes its job; its result is not delivered
    test::spin(50ms);
    SUCCEED();
}

}  // namespace
}  // namespace kh
