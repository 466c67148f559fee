// The approval registry: id allocation, flags and cutting, every settling event with its outcome
// byte, the Codex per-session allow list, and the always-allow guard.

#include "agents/approval/approval_registry.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using A = ApprovalAction;

// Builds a request that is valid as it stands. It expires 10 seconds after registration, so one
// registered at 5000 ms is due at 15,000 ms.
ApprovalRegisterInput input(std::string session, std::uint8_t agent, std::string useId,
                            std::string tool = "Edit", bool alwaysDisabled = false) {
    ApprovalRegisterInput in;
    in.key = ApprovalKey{std::move(session), agent, std::move(useId)};
    in.toolName = std::move(tool);
    in.sessName = "sess";
    in.body = "file_path: /tmp/x";
    in.riskLevel = 1;
    in.expiresInSec = 10;
    in.alwaysDisabled = alwaysDisabled;
    return in;
}

// Expected frames come from the codec itself, so these tests check which outcome is sent for which
// id, not the byte layout.
Bytes resolved(std::uint16_t id, ApprovalOutcome o) {
    return ApprovalFrameCodec::encodeApprovalResolved(id, o);
}

// Expects a request to have led to a single frame and decodes it. The size check does not stop the
// test, but at(0) throws on an empty list instead of reading past its end.
ApprovalRequestFrame frameOf(const ApprovalRegisterResult& r) {
    EXPECT_EQ(r.actions.size(), 1u);
    return *ApprovalFrameCodec::decodeApprovalRequest(r.actions.at(0).frame).value;
}

TEST(ApprovalRegistry, RegistersOnceAndBuildsTheFrameWithFlags) {
    ApprovalRegistry reg;
    auto in = input("s1", 0, "t1");
    in.sessName = std::string(23, 'x') + "\xe4\xbd\xa0";  // 26 bytes: cut before the character
    in.notifyOnly = true;
    in.alwaysDisabled = true;
    in.riskLevel = 9;
    const auto r = reg.registerRequest(in, 1000);
    EXPECT_EQ(r.reqId, 0);
    const auto f = frameOf(r);
    EXPECT_EQ(f.sessNameData.size(), 23u);
    // The input sets notifyOnly and alwaysDisabled and has a name that must be cut; all three low
    // flag bits come back set.
    EXPECT_EQ(f.flags, 0x07);
    EXPECT_EQ(f.riskLevel, 2);
    EXPECT_EQ(f.expiresInSec, 10);
    // The same key again while pending: same id, nothing to do, no id consumed.
    const auto again = reg.registerRequest(in, 1000);
    EXPECT_EQ(again, (ApprovalRegisterResult{0, false, {}}));
    EXPECT_EQ(reg.registerRequest(input("s1", 0, "t2"), 1000).reqId, 1);
}

TEST(ApprovalRegistry, TruncationNeverSplitsACharacter) {
    const std::string s = "ab\xe4\xbd\xa0";  // 5 bytes
    // Pairs of limit and bytes kept. The character fills offsets 2 to 4, so limits 3 and 4 would
    // end inside it and fall back to 2.
    const std::vector<std::pair<std::size_t, std::size_t>> cases{{5, 5}, {4, 2}, {3, 2}, {2, 2}, {0, 0}};
    for (const auto& [limit, kept] : cases) {
        const auto t = ApprovalRegistry::truncateUTF8(s, limit);
        EXPECT_EQ(t.bytes.size(), kept) << limit;
        // The cut mark means that text was lost: a limit equal to the length, 5, leaves it unset.
        EXPECT_EQ(t.cut, limit < 5) << limit;
    }
}

TEST(ApprovalRegistry, DeviceDecisionsSettleWithTheirOutcome) {
    struct Case {
        ApprovalDecision d;
        ApprovalActions expected;
        std::optional<ApprovalTerminalState> state;
    };
    const ApprovalKey key{"s", 0, "t"};
    // The order of actions is part of the contract: the waiting agent is answered first, then a
    // rule is recorded if there is one, and the device is told last.
    const std::vector<Case> cases{
        {ApprovalDecision::allow,
         {A::respond(key, true), A::sendFrame(resolved(0, ApprovalOutcome::judgedAllow))},
         ApprovalTerminalState::allowed},
        {ApprovalDecision::deny,
         {A::respond(key, false), A::sendFrame(resolved(0, ApprovalOutcome::judgedDeny))},
         ApprovalTerminalState::denied},
        {ApprovalDecision::alwaysAllow,
         {A::respond(key, true), A::recordSessionRule("s", 0, "Edit"),
          A::sendFrame(resolved(0, ApprovalOutcome::judgedAllow))},
         ApprovalTerminalState::allowed},
        {ApprovalDecision::dismiss, {}, std::nullopt},
    };
    // A fresh registry for each decision, so the request has id 0 every time, as the expected
    // frames assume.
    for (const auto& c : cases) {
        ApprovalRegistry reg;
        reg.registerRequest(input("s", 0, "t"), 0);
        EXPECT_EQ(reg.onDeviceResponse(0, c.d), c.expected) << int(c.d);
        EXPECT_EQ(reg.terminalState(0), c.state) << int(c.d);
        // Afterwards the id is not pending: a dismiss does nothing, anything else clears the device.
        if (!c.state) {
            // A dismiss settles nothing: the request gets no terminal state and is just marked as
            // dismissed on the device.
            EXPECT_EQ(reg.isDeviceDismissed(0), true);
            continue;
        }
        EXPECT_TRUE(reg.onDeviceResponse(0, ApprovalDecision::dismiss).empty());
        EXPECT_EQ(reg.onDeviceResponse(0, ApprovalDecision::allow),
                  ApprovalActions{A::sendFrame(resolved(0, ApprovalOutcome::resolvedElsewhere))});
    }
}

TEST(ApprovalRegistry, AlwaysAllowNeverGrantsARuleWhenAlwaysIsDisabled) {
    struct Case {
        std::uint8_t agent;
        bool alwaysDisabled;
        bool ruleExpected;
    };
    // Both agent kinds, each with the guard off and on; the guard must hold for either.
    for (const auto& c :
         {Case{0, false, true}, Case{0, true, false}, Case{1, false, true}, Case{1, true, false}}) {
        ApprovalRegistry reg;
        reg.registerRequest(input("s", c.agent, "t", "Bash", c.alwaysDisabled), 0);
        const auto actions = reg.onDeviceResponse(0, ApprovalDecision::alwaysAllow);
        ASSERT_FALSE(actions.empty());
        // Even when no rule may be recorded, the decision still allows this one request.
        EXPECT_EQ(actions.front(), A::respond(ApprovalKey{"s", c.agent, "t"}, true));
        const bool hasRule = std::any_of(actions.begin(), actions.end(),
                                         [](const A& a) { return a.kind == A::Kind::recordSessionRule; });
        EXPECT_EQ(hasRule, c.ruleExpected) << int(c.agent) << c.alwaysDisabled;
        // For Codex the allow list decides whether the next request reaches the device.
        if (c.agent == 1) {
            const auto next = reg.registerRequest(input("s", 1, "t2", "Bash", c.alwaysDisabled), 0);
            EXPECT_EQ(next.autoAllowed, c.ruleExpected);
        }
    }
}

TEST(ApprovalRegistry, CodexAllowListLastsForItsSessionOnly) {
    // Ids count up from 0 in a new registry, which is why the first answer can name id 0 directly.
    ApprovalRegistry reg;
    reg.registerRequest(input("codex-cli:a", 1, "t1", "Bash"), 0);
    reg.onDeviceResponse(0, ApprovalDecision::alwaysAllow);
    const auto auto1 = reg.registerRequest(input("codex-cli:a", 1, "t2", "Bash"), 0);
    EXPECT_TRUE(auto1.autoAllowed);
    // An auto-allowed request yields the answer alone. No frame is built, so the device never
    // shows it, though it still takes an id and gets a terminal state.
    EXPECT_EQ(auto1.actions, ApprovalActions{A::respond(ApprovalKey{"codex-cli:a", 1, "t2"}, true)});
    EXPECT_EQ(reg.terminalState(auto1.reqId), ApprovalTerminalState::autoAllowed);
    EXPECT_FALSE(reg.registerRequest(input("codex-cli:b", 1, "t3", "Bash"), 0).autoAllowed);  // other session
    EXPECT_FALSE(reg.registerRequest(input("codex-cli:a", 1, "t4", "Write"), 0).autoAllowed);  // other tool
    EXPECT_FALSE(reg.registerRequest(input("codex-cli:a", 0, "t5", "Bash"), 0).autoAllowed);   // not Codex
    // Ending the session clears its allow list, so the same session and tool must ask again.
    reg.endSession("codex-cli:a");
    EXPECT_FALSE(reg.registerRequest(input("codex-cli:a", 1, "t6", "Bash"), 0).autoAllowed);
}

TEST(ApprovalRegistry, ElsewhereExpiryAndSessionEndSendOnlyFrames) {
    ApprovalRegistry reg;
    reg.registerRequest(input("s", 0, "a"), 0);         // 0, expires at 10,000
    reg.registerRequest(input("other", 0, "b"), 5000);  // 1, expires at 15,000
    reg.registerRequest(input("s", 0, "c"), 9000);      // 2, expires at 19,000
    // The deadline is inclusive: 10 seconds after registration at 0, nothing is due at 9999 and
    // the request expires at 10,000.
    EXPECT_TRUE(reg.expire(9999).empty());
    EXPECT_EQ(reg.expire(10000), ApprovalActions{A::sendFrame(resolved(0, ApprovalOutcome::expired))});
    EXPECT_EQ(reg.resolveElsewhere(1, ApprovalResolveReason::rolloutEvent),
              ApprovalActions{A::sendFrame(resolved(1, ApprovalOutcome::resolvedElsewhere))});
    // A request settles once; a second event for the same id yields nothing, whatever its reason.
    EXPECT_TRUE(reg.resolveElsewhere(1, ApprovalResolveReason::macUI).empty());
    // The reason picks the outcome: a session end gives cancelled, where the rollout event above
    // gave resolvedElsewhere.
    EXPECT_EQ(reg.resolveElsewhere(2, ApprovalResolveReason::sessionEnded),
              ApprovalActions{A::sendFrame(resolved(2, ApprovalOutcome::cancelled))});
    // These take ids 3, 4 and 5. Ending "s" cancels 3 and 4 although their agents differ, and
    // leaves 5 pending.
    reg.registerRequest(input("s", 0, "d"), 0);
    reg.registerRequest(input("s", 1, "e"), 0);
    reg.registerRequest(input("x", 0, "f"), 0);
    EXPECT_EQ(reg.endSession("s"), (ApprovalActions{A::sendFrame(resolved(3, ApprovalOutcome::cancelled)),
                                                    A::sendFrame(resolved(4, ApprovalOutcome::cancelled))}));
    EXPECT_EQ(reg.pendingCount(), 1u);
}

TEST(ApprovalRegistry, IdsWrapAndSkipPendingOnes) {
    ApprovalRegistry reg;
    reg.registerRequest(input("s", 0, "keep0"), 0);  // id 0 stays pending
    // Uses up the rest of the 16-bit id range, settling each request at once so that its id is
    // free again and its outcome is recorded. Time stays at 0, so nothing expires.
    for (int i = 1; i <= 65535; ++i) {
        const auto r = reg.registerRequest(input("s", 0, "t" + std::to_string(i)), 0);
        ASSERT_EQ(r.reqId, i);
        reg.onDeviceResponse(r.reqId, ApprovalDecision::deny);
    }
    EXPECT_EQ(reg.registerRequest(input("s", 0, "wrapped"), 0).reqId, 1);  // 0 is still pending
    EXPECT_FALSE(reg.terminalState(1).has_value());                        // a reused id loses its record
    EXPECT_TRUE(reg.terminalState(65535).has_value());
    // 65535 - 256 = 65279. The 256 newest records belong to ids 65280 to 65535, so this is the
    // first id that has dropped out.
    EXPECT_FALSE(reg.terminalState(65535 - 256).has_value());  // the ring holds the last 256
}

}  // namespace
}  // namespace kh
