// The agent integration switch over Codex: the application's agent services on a temporary
// CODEX_HOME, the real hook script reporting prompts to the real approval socket, the switch
// turned in the settings store as the general page turns it.

#include "agents/approval/codex_approval_server.h"
#include "agents/approval/codex_hook_installer.h"
#include "app/agent_services.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/process_runner.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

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
    }
    std::string hooksFile() const { return *readWholeFile(codexHome_ / "hooks.json"); }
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

}  // namespace
}  // namespace kh
