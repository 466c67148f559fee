// The agent integration switch over Codex: the application's agent services on a temporary
// CODEX_HOME, the real hook script reporting prompts to the real approval socket, the switch
// turned in the settings store as the general page turns it.

#include "agents/approval/codex_approval_server.h"
#include "agents/approval/codex_hook_installer.h"
#include "agents/monitors/codex_session_monitor.h"
#include "app/agent_file_jobs.h"
#include "app/agent_prompt_guard.h"
#include "app/agent_services.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/process_runner.h"
#include "base/settings.h"
#include "routing/pty_injector.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CodexSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(codexHome_);
        ::setenv("CODEX_HOME", codexHome_.c_str(), 1);
        // The user's own hooks, in the form the installer writes.
        const nlohmann::json mine{{"hooks", {{"Stop", {{{"hooks", {{{"command", "notify"}}}}}}}}}};
        original_ = mine.dump(2) + "\n";
        ASSERT_TRUE(writeFileAtomically(codexHome_ / "hooks.json", original_).ok);
    }
    void TearDown() override {
        services_.reset();
        ::unsetenv("CODEX_HOME");
    }
    void startServices() {
        services_.reset();
        AgentServices::Deps deps;
        deps.clock = &Clock::instance();
        deps.codexApprovalSocketPath = socket_;
        deps.settings = &settings_;
        services_ = std::make_unique<AgentServices>(std::move(deps));
        services_->configureApprovals(nullptr);
        services_->wireCodexIntegration();
        services_->codexApproval()->onUserPromptSubmitted =
            [this](const std::string& key, const std::optional<std::string>&) { prompts_.push_back(key); };
        ASSERT_TRUE(test::waitUntil([&] { return services_->codexApproval()->isListening(); }, 30s));
        AgentFileJobs::drain();
    }
    // What the file holds once the edits asked for so far are done.
    std::string hooksFile() const {
        AgentFileJobs::drain();
        return *readWholeFile(codexHome_ / "hooks.json");
    }
    fs::path script() const { return codexHome_ / "hooks" / CodexHookInstaller::kScriptName; }
    // The real hook script, run as Codex runs it for a submitted prompt; the shipped copy when
    // the installed one is gone.
    void submitPrompt(const std::string& session) {
        ProcessOptions o;
        o.timeout = 60s;
        o.environment["KESTRELIA_CODEX_SOCKET"] = socket_;
        o.stdinData =
            R"({"session_id":")" + session + R"(","hook_event_name":"UserPromptSubmit","prompt":"hi"})";
        const auto path = fs::exists(script()) ? script() : *CodexHookInstaller::bundledScript();
        const auto r = runProcess({"python3", path.string()}, o);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        services_->codexApproval()->drainWorker();
        test::spin(100ms);  // what the worker handed on reaches the main thread
    }

    test::TempDir dir_;
    fs::path codexHome_ = dir_.path() / "codex";
    std::string socket_ = (dir_.path() / "codex.sock").string();
    SettingsStore settings_{dir_.path() / "settings.json"};
    std::string original_;
    std::unique_ptr<AgentServices> services_;
    std::vector<std::string> prompts_;
};

TEST_F(CodexSwitch, OffTakesOurHooksOutAndStopsPromptsOnAgainPutsThemBack) {
    startServices();
    const std::string installed = hooksFile();
    ASSERT_NE(installed.find(CodexHookInstaller::kScriptName), std::string::npos);
    submitPrompt("s1");
    ASSERT_TRUE(test::waitUntil([&] { return prompts_.size() == 1; }, 30s));
    EXPECT_EQ(prompts_.front(), "codex-cli:s1");

    settings_.set("claudeIntegrationEnabled", false);
    EXPECT_EQ(hooksFile(), original_);  // the user's hooks, byte for byte
    EXPECT_FALSE(fs::exists(script()));
    // A hook still registered somewhere (another copy of the file) reaches nobody.
    submitPrompt("s2");
    EXPECT_EQ(prompts_.size(), 1u);

    // The next start with the switch off writes nothing back.
    startServices();
    EXPECT_EQ(hooksFile(), original_);
    EXPECT_FALSE(fs::exists(script()));
    submitPrompt("s3");
    EXPECT_EQ(prompts_.size(), 1u);

    settings_.set("claudeIntegrationEnabled", true);
    EXPECT_EQ(hooksFile(), installed);
    submitPrompt("s4");
    ASSERT_TRUE(test::waitUntil([&] { return prompts_.size() == 2; }, 30s));
    EXPECT_EQ(prompts_.back(), "codex-cli:s4");
}

// Without a device a Codex request is held 10 s and then left to Codex's own prompt in the
// session's terminal, where single keys ("y", "a", "n") answer it: no text may be written there
// until the user has answered.
TEST_F(CodexSwitch, NoTextReachesTheTerminalWhileCodexAsksInItsOwnPrompt) {
    const std::string id = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    const fs::path log =
        codexHome_ / "sessions" / "2026" / "12" / "19" / ("rollout-2026-12-19T10-00-00-" + id + ".jsonl");
    fs::create_directories(log.parent_path());
    const auto append = [&](const std::string& record) {
        std::ofstream(log, std::ios::app) << R"({"timestamp":"2026-12-19T10:00:00Z",)" << record << "}\n";
    };
    append(R"("type":"session_meta","payload":{"id":")" + id +
           R"(","cwd":"/w","originator":"codex-tui","source":"vscode"})");
    append(R"("type":"event_msg","payload":{"type":"task_started"})");
    append(
        R"("type":"response_item","payload":{"type":"function_call","name":"exec_command","call_id":"c1","arguments":"{\"cmd\":\"rm -rf build\"}"})");
    startServices();
    CodexSessionMonitor& monitor = services_->codexMonitor();
    const std::string key = "codex-cli:" + id;
    const PtyInjector injector;
    const auto gate = [&] {
        monitor.scan(false);
        const auto it = monitor.sessions().find(key);
        EXPECT_NE(it, monitor.sessions().end());
        return it == monitor.sessions().end() ? std::optional<FallbackReason>()
                                              : injector.inject("yes", it->second).reason;
    };
    const auto waitingForApproval = [](const std::optional<FallbackReason>& r) {
        return r && r->kind() == FallbackReason::Kind::waitingForApproval;
    };
    // Free mode: typing into a focused terminal is refused just as long.
    const auto typingIntoATerminalRefused = [&] {
        return promptTypingRefusal(sessionsAskingInTheirTerminal(monitor.sessions()),
                                   FocusedWindow{1, 10, {}},
                                   [](int) { return std::string("/usr/bin/kitty"); })
            .has_value();
    };
    EXPECT_FALSE(waitingForApproval(gate()));
    EXPECT_FALSE(typingIntoATerminalRefused());

    // The real hook script, as Codex runs it for the command's permission request.
    const auto started = std::chrono::steady_clock::now();
    auto hook = std::async(std::launch::async, [&] {
        ProcessOptions o;
        o.timeout = 120s;
        o.environment["KESTRELIA_CODEX_SOCKET"] = socket_;
        o.stdinData = nlohmann::json{{"session_id", id},
                                     {"hook_event_name", "PermissionRequest"},
                                     {"turn_id", "t1"},
                                     {"tool_name", "Bash"},
                                     {"tool_input", {{"command", "rm -rf build"}}},
                                     {"transcript_path", log.string()}}
                          .dump();
        return runProcess({"python3", script().string()}, o);
    });
    ASSERT_TRUE(test::waitUntil([&] { return services_->codexApproval()->pending().count(key) == 1; }, 60s));
    EXPECT_TRUE(waitingForApproval(gate()));  // held here
    EXPECT_TRUE(typingIntoATerminalRefused());

    ASSERT_TRUE(test::waitUntil([&] { return hook.wait_for(0s) == std::future_status::ready; }, 90s));
    const auto result = hook.get();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");                                  // no decision: Codex asks in its own prompt
    EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);  // held 10 s without a device
    ASSERT_TRUE(test::waitUntil([&] { return services_->codexApproval()->pending().empty(); }, 30s));
    // Handed back: Codex's prompt may be on screen, so text is still refused, as often as asked.
    EXPECT_TRUE(waitingForApproval(gate()));
    EXPECT_TRUE(waitingForApproval(gate()));
    EXPECT_TRUE(typingIntoATerminalRefused());

    // The user answered in the terminal: Codex records the outcome and text may go there again.
    append(
        R"("type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"done"})");
    EXPECT_FALSE(waitingForApproval(gate()));
    EXPECT_FALSE(typingIntoATerminalRefused());
}

}  // namespace
}  // namespace kh

namespace kh {
namespace {

TEST(AgentPromptGuard, NoTypingIntoATerminalWhileACodexSessionMayAsk) {
    const auto session = [](const std::string& id, SessionPhase phase) {
        HookSession s;
        s.id = id;
        s.phase = std::move(phase);
        return s;
    };
    const SessionPhase waiting =
        SessionPhase::waitingForApproval(PermissionContext{"t1", "Bash", std::nullopt, {}});
    const std::map<std::string, HookSession> sessions{
        {"codex-cli:a", session("codex-cli:a", waiting)},
        {"codex-cli:b", session("codex-cli:b", SessionPhase::processing())},
        {"codex-vscode:c", session("codex-vscode:c", waiting)},
    };
    const auto asking = sessionsAskingInTheirTerminal(sessions);
    ASSERT_EQ(asking.size(), 1u);
    EXPECT_EQ(asking.front().id, "codex-cli:a");

    const std::map<int, std::string> exes{
        {10, "/usr/bin/kitty"}, {11, "/usr/share/code/code"}, {12, "/usr/lib/firefox/firefox"}};
    const auto exeOf = [&](int pid) { return exes.count(pid) ? exes.at(pid) : std::string(); };
    const auto window = [](int pid) { return FocusedWindow{1, pid, {}}; };
    struct Case {
        const char* what;
        std::vector<HookSession> asking;
        std::optional<FocusedWindow> focused;
        bool refused;
    };
    const std::vector<Case> cases{
        {"nobody asks", {}, window(10), false},
        {"a terminal has the focus", asking, window(10), true},
        {"an editor with terminals has the focus", asking, window(11), true},
        {"a browser has the focus", asking, window(12), false},
        {"the focus is unknown", asking, std::nullopt, true},
        {"the focused program is unknown", asking, window(99), true},
    };
    for (const auto& c : cases) {
        const auto r = promptTypingRefusal(c.asking, c.focused, exeOf);
        EXPECT_EQ(r.has_value(), c.refused) << c.what;
        if (r) {
            EXPECT_EQ(r->toolName(), "Bash") << c.what;
        }
    }
}

}  // namespace
}  // namespace kh
