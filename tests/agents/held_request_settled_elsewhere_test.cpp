// A permission request that Claude Code settles without us (the user answered in the terminal,
// another hook decided, the CLI quit): the real hook script is stopped or loses its reader, the
// held connection hangs up, and the request leaves the server, the card and the device at once.

#include "hook_store_test_util.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using namespace std::chrono_literals;
using K = SessionPhase::Kind;
using test::HookProcess;
using test::permissionPayload;
using Fixture = test::StoreFixture;

TEST(HeldRequestSettledElsewhere, AHungUpHookClearsCardDeviceAndServerAtOnce) {
    struct Case {
        const char* name;
        std::function<void(HookProcess&)> settle;
    };
    const std::vector<Case> cases = {
        // Claude Code stops its hook when the user answers in the terminal or another hook decides.
        {"stopped", [](HookProcess& p) { p.signal(SIGTERM); }},
        {"hung up", [](HookProcess& p) { p.signal(SIGHUP); }},
        // Claude Code closed the hook's output without stopping it (it quit, or stopped listening).
        {"output closed", [](HookProcess& p) { p.closeOutput(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        test::LogCapture log;
        const std::string id = std::string("toolu_") + c.name[0];
        HookProcess hook(f.server.path(), permissionPayload(id));
        ASSERT_TRUE(f.until([&] { return f.waiting(id); }));
        ASSERT_TRUE(f.approvals.has("register sess-elsewhere " + id));

        c.settle(hook);
        // The script leaves with 0 whatever ended its wait.
        EXPECT_EQ(hook.wait(), 0);
        // Long before the 290 s of a held request run out.
        ASSERT_TRUE(
            f.until([&] { return f.server.server->pendingPermissionCount("sess-elsewhere") == 0; }, 10s));
        ASSERT_TRUE(f.until([&] { return f.approvals.has("resolve sess-elsewhere " + id + " 1"); }, 10s));
        ASSERT_TRUE(f.until([&] { return f.get("sess-elsewhere")->phase.is(K::processing); }, 10s));
        EXPECT_TRUE(log.contains("[HookSocket] Held request settled elsewhere (hook hung up): " + id +
                                 " session=sess-els"));
    }
}

TEST(HeldRequestSettledElsewhere, TheNextHeldRequestOfTheSessionTakesTheCard) {
    Fixture f;
    HookProcess first(f.server.path(), permissionPayload("toolu_first"));
    ASSERT_TRUE(f.until([&] { return f.waiting("toolu_first"); }));
    f.server.virtualMs += 1000;
    HookProcess second(f.server.path(), permissionPayload("toolu_second"));
    ASSERT_TRUE(f.until([&] { return f.server.server->pendingPermissionCount("sess-elsewhere") == 2; }));
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
    ASSERT_TRUE(
        f.until([&] { return f.waiting("toolu_second") && f.server.server->heldRequestCount() == 1; }));
    // The request still held is answered as usual.
    f.store.approvePermission("sess-elsewhere");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(f.approvals.has("resolve sess-elsewhere toolu_second 0"));
}

TEST(HeldRequestSettledElsewhere, AnAnswerAfterClaudeCodeStoppedListeningStillEndsWithZero) {
    // The reply arrives while nothing reads the hook's output any more: the write fails quietly.
    Fixture f;
    HookProcess hook(f.server.path(), permissionPayload("toolu_late"));
    ASSERT_TRUE(f.until([&] { return f.waiting("toolu_late"); }));
    hook.signal(SIGSTOP);
    hook.closeOutput();
    f.store.approvePermission("sess-elsewhere");
    hook.signal(SIGCONT);
    EXPECT_EQ(hook.wait(), 0);
}

}  // namespace
}  // namespace kh
