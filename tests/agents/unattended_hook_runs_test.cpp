// Permission requests that nobody will answer on a card, and the agent integration switch, with
// the real hook script against the store and its socket server:
// - a run without anybody at its terminal (`claude -p`, the agent SDK) is never held: its hook
//   ends at once without a decision and the request reaches neither the card nor the device,
//   while a terminal session of the same moment is held as ever;
// - the switch turned off lets every held request go at once (no decision: Claude Code asks in
//   its own prompt), off the card and the device, and nothing is held or passed on until it is on
//   again.

#include "hook_store_test_util.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using namespace std::chrono_literals;
using K = SessionPhase::Kind;
using test::HookProcess;
using test::kAttendedVariable;
using test::permissionPayload;
using Fixture = test::StoreFixture;

TEST(UnattendedHookRuns, OnlyARunWithSomebodyAtItsTerminalIsHeld) {
    struct Case {
        const char* what;
        HookProcess::Options options;
        bool held;
    };
    const std::vector<Case> cases = {
        {"print mode", {{{kAttendedVariable, "0"}}, {"--model", "x"}}, false},
        {"print mode of an agent that does not say, -p", {{}, {"-p", "do it"}}, false},
        {"print mode of an agent that does not say, --print", {{}, {"--print", "do it"}}, false},
        {"the terminal interface", {{{kAttendedVariable, "1"}}, {"--model", "x"}}, true},
        {"the terminal interface, said so although -p is on the command line",
         {{{kAttendedVariable, "1"}}, {"-p"}},
         true},
        {"an agent that does not say, without print mode", {{}, {"--model", "x"}}, true},
    };
    Fixture f;
    // All at once, each its own session of its own agent process (the store takes a new session
    // of a known process for that process's next session).
    std::vector<std::unique_ptr<HookProcess>> hooks;
    for (std::size_t i = 0; i < cases.size(); ++i)
        hooks.push_back(std::make_unique<HookProcess>(
            f.server.path(), permissionPayload("toolu_" + std::to_string(i), "sess-" + std::to_string(i)),
            cases[i].options));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string session = "sess-" + std::to_string(i), id = "toolu_" + std::to_string(i);
        if (cases[i].held) {
            ASSERT_TRUE(f.until([&] { return f.waiting(id, session); })) << "not held";
            EXPECT_TRUE(f.approvals.has("register " + session + " " + id));
            EXPECT_FALSE(hooks[i]->wait(0ms));
            continue;
        }
        // Ends by itself, without a decision: Claude Code goes on as without the hook.
        ASSERT_EQ(hooks[i]->wait(), 0) << "held";
        EXPECT_EQ(hooks[i]->output(), "");
        // The session still learns that the agent works on.
        ASSERT_TRUE(f.until([&] { return f.get(session) && f.get(session)->phase.is(K::processing); }));
        EXPECT_EQ(f.server.server->pendingPermissionCount(session), 0);
        EXPECT_FALSE(f.approvals.registered(session));
    }
    // The held ones are answered as usual.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].held) continue;
        SCOPED_TRACE(cases[i].what);
        f.store.approvePermission("sess-" + std::to_string(i));
        ASSERT_EQ(hooks[i]->wait(), 0);
        EXPECT_NE(hooks[i]->output().find(R"("behavior": "allow")"), std::string::npos);
    }
}

TEST(UnattendedHookRuns, TheSwitchTurnedOffLetsEveryHeldRequestGoAtOnce) {
    Fixture f;
    // Two sessions, each of its own agent process.
    const HookProcess::Options agent{{}, {"--model", "x"}};
    HookProcess first(f.server.path(), permissionPayload("toolu_first", "sess-a"), agent);
    HookProcess second(f.server.path(), permissionPayload("toolu_second", "sess-b"), agent);
    ASSERT_TRUE(
        f.until([&] { return f.waiting("toolu_first", "sess-a") && f.waiting("toolu_second", "sess-b"); }));

    f.server.server->setAccepting(false);
    EXPECT_FALSE(f.server.server->isAccepting());
    // No decision: each agent asks in its own prompt.
    for (HookProcess* hook : {&first, &second}) {
        ASSERT_EQ(hook->wait(10s), 0) << "still held";
        EXPECT_EQ(hook->output(), "");
    }
    EXPECT_EQ(f.server.server->heldRequestCount(), 0u);
    // Off the device and off the card.
    ASSERT_TRUE(f.until([&] {
        return f.approvals.has("resolve sess-a toolu_first 1") &&
               f.approvals.has("resolve sess-b toolu_second 1");
    }));
    ASSERT_TRUE(f.until([&] {
        return f.get("sess-a")->phase.is(K::processing) && f.get("sess-b")->phase.is(K::processing);
    }));

    // While off, a request is not held and no event is passed on.
    HookProcess third(f.server.path(), permissionPayload("toolu_third", "sess-c"), agent);
    ASSERT_EQ(third.wait(), 0);
    EXPECT_EQ(third.output(), "");
    test::spin(200ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.get("sess-c"), nullptr);
    EXPECT_FALSE(f.approvals.registered("sess-c"));

    // On again: held as before.
    f.server.server->setAccepting(true);
    HookProcess fourth(f.server.path(), permissionPayload("toolu_fourth", "sess-d"), agent);
    ASSERT_TRUE(f.until([&] { return f.waiting("toolu_fourth", "sess-d"); }));
    f.store.denyPermission("sess-d", std::nullopt);
    ASSERT_EQ(fourth.wait(), 0);
    EXPECT_NE(fourth.output().find(R"("behavior": "deny")"), std::string::npos);
}

}  // namespace
}  // namespace kh
