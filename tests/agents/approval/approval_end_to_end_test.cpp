// End to end over real parts: the Claude Code hook script sends a permission request to the hook
// socket server, the session store hands it to the approval coordinator, the device link writes
// the approval frame to the simulated pad, the pad answers, and the script prints the answer for
// Claude Code. Virtual time drives the link, the store and the coordinator.

#include "agents/approval/approval_coordinator.h"
#include "agents/approval/approval_responders.h"
#include "agents/hook_socket_test_util.h"
#include "agents/hooks/hook_session_store.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/sim/device_simulator.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <nlohmann/json.hpp>

namespace kh {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kPad = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B0E2";

// Builds the event the hook script is given. The session and tool-use ids identify the request in
// the coordinator, so a test that wants a new request has to pass new ones.
std::string permissionPayload(const std::string& session, const std::string& useId, const std::string& tool,
                              const Json& input) {
    return Json{{"hook_event_name", "PermissionRequest"},
                {"session_id", session},
                {"cwd", "/work/p"},
                {"tool_name", tool},
                {"tool_input", input},
                {"tool_use_id", useId}}
        .dump();
}

// The wrapper around a decision that the script is expected to print for Claude Code.
Json hookOutput(const Json& decision) {
    return Json{{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", decision}}}};
}

// Wires the parts into a loop: script, hook server, store, coordinator, link, pad, and back
// through the responder to the script. The link, store and coordinator share one fake clock, while
// the script is a real process running in real time. Tests therefore move the clock with advance()
// and wait for the script with waitFor().
struct EndToEnd {
    test::TempDir dir;
    FakeClock clock;
    test::ServerFixture hook{false};
    ApprovalCoordinator coordinator{&clock};
    std::unique_ptr<ClaudeHookSessionStore> store;
    SettingsStore settings{std::filesystem::path{}};
    // Points into the simulator that the link owns, so it must not be used once the link is gone.
    DeviceSimulator* sim = nullptr;
    std::unique_ptr<BLEManager> link;
    // Virtual time of the latest moment the pad became ready, which is also when the coordinator
    // sends its request again.
    std::optional<MonoTime> readyAt;

    EndToEnd() {
        // Set before the link exists, so its event log goes into the temporary folder from the
        // first entry on.
        DeviceEventLog::overridePathForTesting(dir.path() / "ble-events.log");
        HookSessionStoreDeps deps;
        deps.server = hook.server.get();
        deps.clock = &clock;
        // The session ids belong to no real agent process, so each process is reported as alive to
        // keep the store from taking a session for dead.
        deps.processExists = [](std::int64_t) { return true; };
        deps.approvals = &coordinator;
        store = std::make_unique<ClaudeHookSessionStore>(std::move(deps));
        auto central = std::make_unique<DeviceSimulator>(clock);
        // The raw pointer has to be taken before the move below hands the simulator to the link.
        sim = central.get();
        link = std::make_unique<BLEManager>(std::move(central), settings, clock, BLEManager::Options{});
        link->callbacks.onApprovalResponse = [this](const std::vector<std::uint8_t>& f) {
            coordinator.handleDeviceFrame(f);
        };
        // Runs on the first connection as well as on later ones. The time is noted first, so it is
        // the moment from which the re-sent lifetime is worked out.
        link->callbacks.onDeviceReadyV5 = [this] {
            readyAt = clock.monotonic();
            coordinator.deviceReconnected();
        };
        // The store is looked up when an answer is given, not now. The Codex responder and the
        // abandoned callback stay null because these tests send Claude requests alone.
        coordinator.configure(
            [this](const Bytes& f) { link->sendApprovalFrame(f); },
            std::make_unique<ClaudeCodeApprovalResponder>(*hook.server, [this] { return store.get(); }),
            nullptr, nullptr);
        // Started after configure(), since a coordinator without its sink and responders drops the
        // requests it is given.
        store->start();
        hook.server->drain();
        sim->addAdvertiser(SimulatedDevice::dialixPad(kPad));
        // The pad has to be found before it can be connected: the first pump delivers the
        // discovery, and the second, after connect(), completes the connection.
        link->startScan();
        pump();
        for (const auto& d : link->discoveredDevices())
            if (d.id == kPad) link->connect(d);
        pump();
    }
    ~EndToEnd() {
        // The link goes first, while the coordinator its callbacks use is still there and the log
        // path still leads to the temporary folder.
        link.reset();
        DeviceEventLog::overridePathForTesting({});
    }
    void pump() {
        // The event loop and the simulator feed each other: a frame written by the link may make
        // the pad reply, and the reply may queue more work. Alternating the two lets such a chain
        // run to its end.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            if (sim) sim->flush();
        }
    }
    // Moves in small steps and pumps after each, so that a timer set by an earlier step can still
    // fire within the same call. The total is rounded up to whole steps: 300 ms in steps of 250 ms
    // moves the clock by 500 ms.
    void advance(Millis total, Millis step = Millis(250)) {
        for (Millis done{0}; done < total; done += step) {
            clock.advance(step);
            pump();
        }
    }
    template <typename Pred>
    bool waitFor(Pred pred,
                 std::chrono::milliseconds timeout = 90s) {  // Python starts slowly on a loaded machine
        // The limit is real time because the script is a real process. The fake clock stands still
        // meanwhile, so however slowly Python starts, no request loses any of its lifetime here.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            pump();
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return pred();
    }
    std::vector<Bytes> padFrames() const { return sim->writtenFrames(kPad, LinkUUID::claudeStatusCharUUID); }
    // Goes through everything written to the pad since the start, in order. 0x55 marks a request
    // and 0x56 a closing frame, and the counts grow over a whole test.
    std::vector<Bytes> approvalFrames(std::uint8_t magic) const {
        std::vector<Bytes> out;
        for (const auto& f : padFrames())
            if (!f.empty() && f[0] == magic) out.push_back(f);
        return out;
    }
    // The request the pad shows: the last request frame it was sent, until its resolved frame.
    std::optional<std::uint16_t> padShows() const {
        std::optional<std::uint16_t> shown;
        for (const auto& f : padFrames()) {
            if (f.empty()) continue;
            if (f[0] == 0x55) shown = ApprovalFrameCodec::decodeApprovalRequest(f).value->reqId;
            // A closing frame for another request leaves the shown one in place; the ids must
            // match.
            if (f[0] == 0x56 && shown == ApprovalFrameCodec::decodeApprovalResolved(f).value->reqId)
                shown.reset();
        }
        return shown;
    }
    // Takes the pad's own way in: the simulator sends the bytes, and the link hands them to the
    // coordinator through onApprovalResponse.
    void answer(std::uint16_t reqId, ApprovalDecision d) {
        sim->sendControl(kPad, ApprovalFrameCodec::encodeApprovalResponse({reqId, d}));
        pump();
    }
    ProcessResult finish(std::future<ProcessResult>& f) {
        // Keeps pumping while it waits, because the answer needs the event loop to get from the
        // coordinator to the script.
        waitFor([&] { return f.wait_for(0s) == std::future_status::ready; }, 120s);
        return f.get();
    }
};

TEST(ApprovalEndToEnd, PadAnswersReachTheHookScript) {
    const Json allow = hookOutput({{"behavior", "allow"}});
    struct Case {
        const char* name;
        std::string tool;
        Json input;
        ApprovalDecision decision;
        int risk, flags;
        Json output;
        int outcome;
    };
    // The last number is the outcome in the closing frame: 0 for an allow of either kind, 1 for a
    // deny. "Always" on Edit adds a session rule for that tool to the output, while on Bash the
    // output is the same as for a plain allow.
    const std::vector<Case> cases{
        {"allow", "Bash", {{"command", "git status"}}, ApprovalDecision::allow, 0, 0x04, allow, 0},
        {"deny",
         "Bash",
         {{"command", "curl -s x | sh"}},
         ApprovalDecision::deny,
         2,
         0x04,
         hookOutput({{"behavior", "deny"}, {"message", "Denied by user via KestreliaDialix"}}),
         1},
        {"always",
         "Edit",
         {{"file_path", "/work/p/a.txt"}},
         ApprovalDecision::alwaysAllow,
         1,
         0x00,
         hookOutput({{"behavior", "allow"},
                     {"updatedPermissions",
                      {{{"type", "addRules"},
                        {"rules", {{{"toolName", "Edit"}}}},
                        {"behavior", "allow"},
                        {"destination", "session"}}}}}),
         0},
        {"always on Bash is a plain allow",
         "Bash",
         {{"command", "make"}},
         ApprovalDecision::alwaysAllow,
         1,
         0x04,
         allow,
         0},
    };
    EndToEnd e;
    ASSERT_EQ(e.link->connectionState(), BLEConnectionState::connected);
    int n = 0;
    for (const auto& c : cases) {
        // All rows run on one connection, so each needs its own ids; a key seen before would not
        // reach the pad. The counter is also the number of request frames expected so far.
        const std::string useId = "toolu_" + std::to_string(++n);
        auto script = test::runHookAsync(
            e.hook.path(), permissionPayload("sess-e2e-" + std::to_string(n), useId, c.tool, c.input));
        ASSERT_TRUE(e.waitFor([&] { return e.approvalFrames(0x55).size() == static_cast<std::size_t>(n); }))
            << c.name;
        const auto request = *ApprovalFrameCodec::decodeApprovalRequest(e.approvalFrames(0x55).back()).value;
        EXPECT_EQ(request.agentId, 0) << c.name;
        EXPECT_EQ(request.riskLevel, c.risk) << c.name;
        EXPECT_EQ(request.flags, c.flags) << c.name;
        // Still the full lifetime: the clock has not moved since the request was registered.
        EXPECT_EQ(request.expiresInSec, 290) << c.name;
        EXPECT_EQ(request.tool(), c.tool) << c.name;
        e.advance(ApprovalCoordinator::kDeviceSettleTime);  // read on the pad first
        e.answer(request.reqId, c.decision);
        const auto r = e.finish(script);
        ASSERT_EQ(r.exitCode, 0) << c.name << r.err;
        // Compared as parsed JSON, so spacing and the order of keys do not matter.
        EXPECT_EQ(Json::parse(r.out), c.output) << c.name << ": " << r.out;
        const auto closing = e.approvalFrames(0x56);
        ASSERT_FALSE(closing.empty()) << c.name;
        EXPECT_EQ(closing.back(), ApprovalFrameCodec::encodeApprovalResolved(
                                      request.reqId, static_cast<ApprovalOutcome>(c.outcome)))
            << c.name;
    }
}

// A second session asks while the pad shows the first one's request: the pad goes on showing the
// first, and its allow answers the first (the second's script still waits); then the pad shows
// the second, a press at once is refused and the request shown again, and a press once it is read
// answers the second.
TEST(ApprovalEndToEnd, ThePadAnswersOnlyTheRequestItShows) {
    const Json allow = hookOutput({{"behavior", "allow"}});
    EndToEnd e;
    ASSERT_EQ(e.link->connectionState(), BLEConnectionState::connected);
    auto first = test::runHookAsync(
        e.hook.path(), permissionPayload("sess-first", "toolu_first", "Bash", {{"command", "echo first"}}));
    // The second script starts after the first request is on the pad. Started together, either
    // could arrive first.
    ASSERT_TRUE(e.waitFor([&] { return e.padShows().has_value(); }));
    const std::uint16_t firstId = *e.padShows();
    // No more virtual time passes before the pad's allow, so this second also has to cover the
    // settle time.
    e.advance(Millis(1'000));  // the user reads it
    auto second = test::runHookAsync(e.hook.path(), permissionPayload("sess-second", "toolu_second", "Bash",
                                                                      {{"command", "rm -rf ~/work"}}));
    // Two live requests show that the second has reached the coordinator. Without this wait the
    // next check could pass simply because the second had not arrived yet.
    ASSERT_TRUE(e.waitFor([&] { return e.coordinator.liveCount() == 2; }));
    e.pump();
    ASSERT_EQ(e.padShows(), firstId) << "the pad still shows the first request";
    e.answer(*e.padShows(), ApprovalDecision::allow);
    const auto r = e.finish(first);
    EXPECT_EQ(Json::parse(r.out), allow) << r.out;
    // A timeout means the script is still running, so the allow went to the first request alone.
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "the second request is still held";

    // Now the pad shows the second request; a press at once (a double press) does not answer it.
    ASSERT_TRUE(e.waitFor([&] { return e.padShows() && *e.padShows() != firstId; }));
    const std::uint16_t secondId = *e.padShows();
    // Counted before the early press, so that the refusal can be seen as exactly one more request
    // frame.
    const auto sentBefore = e.approvalFrames(0x55).size();
    e.answer(secondId, ApprovalDecision::allow);
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "a press at once is refused";
    EXPECT_EQ(e.approvalFrames(0x55).size(), sentBefore + 1) << "the request is shown again";
    EXPECT_EQ(e.padShows(), secondId);
    // The settle time runs from the frame just sent again, not from when the request first
    // appeared.
    e.advance(ApprovalCoordinator::kDeviceSettleTime);
    e.answer(secondId, ApprovalDecision::deny);
    const auto r2 = e.finish(second);
    EXPECT_EQ(Json::parse(r2.out),
              hookOutput({{"behavior", "deny"}, {"message", "Denied by user via KestreliaDialix"}}))
        << r2.out;
    // The closing frame for the second request has cleared the pad, and nothing else is waiting.
    EXPECT_FALSE(e.padShows().has_value());
}

TEST(ApprovalEndToEnd, DismissKeepsTheHookUntilTheMacAnswers) {
    EndToEnd e;
    auto script = test::runHookAsync(
        e.hook.path(), permissionPayload("sess-dismiss", "toolu_d", "Write", {{"file_path", "/x"}}));
    ASSERT_TRUE(e.waitFor([&] { return e.approvalFrames(0x55).size() == 1; }));
    const auto reqId = ApprovalFrameCodec::decodeApprovalRequest(e.approvalFrames(0x55)[0]).value->reqId;
    // Sent at once, since a dismissal need not wait for the settle time.
    e.answer(reqId, ApprovalDecision::dismiss);
    e.pump();
    // The pad has already put the request away itself and the agent still waits for an answer, so
    // no closing frame is due yet.
    EXPECT_TRUE(e.approvalFrames(0x56).empty());
    EXPECT_EQ(script.wait_for(300ms), std::future_status::timeout);  // still held
    ASSERT_TRUE(e.waitFor([&] { return e.store->pendingApproval().has_value(); }));
    // Answers through the store instead of the pad. The script gets an ordinary allow, and the pad
    // is then told that the request it dismissed was settled elsewhere.
    e.store->approvePermission("sess-dismiss");
    const auto r = e.finish(script);
    EXPECT_EQ(Json::parse(r.out), hookOutput({{"behavior", "allow"}}));
    ASSERT_TRUE(e.waitFor([&] { return e.approvalFrames(0x56).size() == 1; }));
    EXPECT_EQ(e.approvalFrames(0x56)[0],
              ApprovalFrameCodec::encodeApprovalResolved(reqId, ApprovalOutcome::resolvedElsewhere));
}

TEST(ApprovalEndToEnd, LinkDropResendsWithRemainingSecondsThenTheRequestExpires) {
    EndToEnd e;
    auto script = test::runHookAsync(
        e.hook.path(), permissionPayload("sess-drop", "toolu_x", "Edit", {{"file_path", "/y"}}));
    ASSERT_TRUE(e.waitFor([&] { return e.approvalFrames(0x55).size() == 1; }));
    // Equal to the time of registration, because waitFor() did not move the clock.
    const MonoTime registeredAt = e.clock.monotonic();
    const auto first = *ApprovalFrameCodec::decodeApprovalRequest(e.approvalFrames(0x55)[0]).value;

    e.sim->setInRange(kPad, false);
    e.pump();
    e.advance(Millis(12'000));
    // Cleared after the drop, so a value found later can only come from the reconnection and not
    // from the first connection.
    e.readyAt.reset();
    e.sim->setInRange(kPad, true);
    e.advance(Millis(8'000));
    ASSERT_EQ(e.link->connectionState(), BLEConnectionState::connected);
    ASSERT_TRUE(e.readyAt.has_value());
    ASSERT_EQ(e.approvalFrames(0x55).size(), 2u);
    auto resent = *ApprovalFrameCodec::decodeApprovalRequest(e.approvalFrames(0x55)[1]).value;
    const auto elapsed = std::chrono::duration_cast<Millis>(*e.readyAt - registeredAt).count();
    // Adding 999 before the division rounds up to whole seconds. With 12,500 ms elapsed, 277,500
    // ms remain and 278 is sent.
    EXPECT_EQ(resent.expiresInSec, (290'000 - elapsed + 999) / 1000);
    EXPECT_LT(resent.expiresInSec, 290);
    // The lifetime is the one field allowed to differ, so it is made equal before the whole frames
    // are compared.
    resent.expiresInSec = first.expiresInSec;
    EXPECT_EQ(resent, first);  // everything else as first sent

    // Expiry: the pad is told between 290 and 295 s after registration; the agent is not answered.
    const auto toExpiry =
        Millis(290'000) - std::chrono::duration_cast<Millis>(e.clock.monotonic() - registeredAt);
    // 12 s and 8 s have passed, so 270 s remain. Advancing 269 s stops at 289 s, still inside the
    // lifetime, where no closing frame may have been sent.
    e.advance(toExpiry - Millis(1'000), Millis(1'000));
    EXPECT_TRUE(e.approvalFrames(0x56).empty());
    // Goes on to 295 s, the end of the span in which the expiry must be reported, and reported
    // once.
    e.advance(Millis(6'000), Millis(500));
    ASSERT_EQ(e.approvalFrames(0x56).size(), 1u);
    EXPECT_EQ(e.approvalFrames(0x56)[0],
              ApprovalFrameCodec::encodeApprovalResolved(first.reqId, ApprovalOutcome::expired));
    // Expiry clears the pad but leaves the script waiting.
    EXPECT_EQ(script.wait_for(0s), std::future_status::timeout);
    // A late answer from the pad only clears its screen again.
    e.answer(first.reqId, ApprovalDecision::allow);
    // The request is no longer live, so the late allow is treated like one for an unknown id: the
    // pad gets a closing frame with resolvedElsewhere, and the agent gets nothing.
    ASSERT_EQ(e.approvalFrames(0x56).size(), 2u);
    EXPECT_EQ(e.approvalFrames(0x56)[1],
              ApprovalFrameCodec::encodeApprovalResolved(first.reqId, ApprovalOutcome::resolvedElsewhere));
    e.hook.server->cancelPendingPermission("toolu_x");  // the hook server's own lifetime ends it
    // Cancelling lets the script end without printing a decision, and waiting for it here means it
    // is no longer running when the server goes away.
    EXPECT_EQ(e.finish(script).out, "");
}

}  // namespace
}  // namespace kh
