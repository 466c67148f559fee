// The agent integration switch over Claude Code: the application's agent services with their
// hook session store on a private hook socket, the real hook script holding permission requests
// of two sessions, the switch turned in the settings store as the general page turns it. Off lets
// both requests go at once, as Codex's are let go: no decision (Claude Code asks in its own
// prompt), off the card and off the device; nothing is held while off; on again holds as before.

#include "agents/approval/approval_coordinator.h"
#include "agents/hook_store_test_util.h"
#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"
#include "app/agent_file_jobs.h"
#include "app/agent_services.h"
#include "base/clock.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::HookProcess;
using test::permissionPayload;

class ClaudeSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        HookSocketServerOptions o;
        o.path = (dir_.path() / "claude.sock").string();
        server_ = std::make_unique<HookSocketServer>(o);
    }
    void TearDown() override {
        services_.reset();
        AgentFileJobs::drain();
    }
    void startServices() {
        AgentServices::Deps deps;
        deps.clock = &Clock::instance();
        deps.hookServer = server_.get();
        deps.codexApprovalSocketPath = (dir_.path() / "codex.sock").string();
        deps.settings = &settings_;
        services_ = std::make_unique<AgentServices>(std::move(deps));
        services_->configureApprovals(nullptr);
        services_->wireHookSessionStore();
        ASSERT_TRUE(until([&] { return server_->isListening(); }));
    }
    bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
        return test::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            limit);
    }
    bool waiting(const std::string& session, const std::string& toolUseId) {
        const auto& sessions = services_->hookSessions()->sessions();
        const auto it = sessions.find(session);
        return it != sessions.end() && it->second.phase.is(SessionPhase::Kind::waitingForApproval) &&
               it->second.phase.permission()->toolUseId == toolUseId &&
               server_->pendingPermissionCount(session) == 1;
    }
    bool working(const std::string& session) {
        const auto& sessions = services_->hookSessions()->sessions();
        const auto it = sessions.find(session);
        return it != sessions.end() && it->second.phase.is(SessionPhase::Kind::processing);
    }

    test::TempDir dir_;
    SettingsStore settings_{dir_.path() / "settings.json"};
    std::unique_ptr<HookSocketServer> server_;
    std::unique_ptr<AgentServices> services_;
};

TEST_F(ClaudeSwitch, OffLetsEveryHeldRequestGoAndHoldsNothingUntilOnAgain) {
    startServices();
    // Two sessions, each of its own agent process.
    const HookProcess::Options agent{{}, {"--model", "x"}};
    HookProcess alpha(server_->path(), permissionPayload("toolu_alpha", "sess-alpha"), agent);
    HookProcess beta(server_->path(), permissionPayload("toolu_beta", "sess-beta"), agent);
    ASSERT_TRUE(
        until([&] { return waiting("sess-alpha", "toolu_alpha") && waiting("sess-beta", "toolu_beta"); }));
    ASSERT_TRUE(until([&] { return services_->approvals()->liveCount() == 2; }));  // on the device

    settings_.set("claudeIntegrationEnabled", false);
    for (HookProcess* hook : {&alpha, &beta}) {
        ASSERT_EQ(hook->wait(10s), 0) << "the hook still waits";
        EXPECT_EQ(hook->output(), "");  // no decision: Claude Code asks in its own prompt
    }
    EXPECT_EQ(server_->heldRequestCount(), 0u);
    EXPECT_TRUE(until([&] { return working("sess-alpha") && working("sess-beta"); }))
        << "the cards still ask";
    EXPECT_TRUE(until([&] { return services_->approvals()->liveCount() == 0; })) << "the device still asks";

    // A hook still registered somewhere reaches nobody while off.
    HookProcess gamma(server_->path(), permissionPayload("toolu_gamma", "sess-gamma"), agent);
    ASSERT_EQ(gamma.wait(), 0);
    EXPECT_EQ(gamma.output(), "");
    test::spin(200ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(services_->hookSessions()->sessions().count("sess-gamma"), 0u);

    settings_.set("claudeIntegrationEnabled", true);
    HookProcess delta(server_->path(), permissionPayload("toolu_delta", "sess-delta"), agent);
    ASSERT_TRUE(until([&] { return waiting("sess-delta", "toolu_delta"); }));
    services_->hookSessions()->approvePermission("sess-delta");
    ASSERT_EQ(delta.wait(), 0);
    EXPECT_NE(delta.output().find(R"("behavior": "allow")"), std::string::npos);
}

TEST_F(ClaudeSwitch, AStartWithTheSwitchOffHoldsNothing) {
    settings_.set("claudeIntegrationEnabled", false);
    startServices();
    HookProcess hook(server_->path(), permissionPayload("toolu_off", "sess-off"));
    ASSERT_EQ(hook.wait(), 0) << "held although the integration is off";
    EXPECT_EQ(hook.output(), "");
    EXPECT_EQ(server_->heldRequestCount(), 0u);
}

}  // namespace
}  // namespace kh
