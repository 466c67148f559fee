// The approval coordinator with a recording frame sink and recording responders on virtual time:
// what reaches the device and the agents for each event, the always-allow flag rule, expiry,
// and the re-send after a reconnection.

#include "agents/approval/approval_coordinator.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

namespace kh {
namespace {

using namespace std::chrono_literals;

// The defaulted comparison lets a test compare whole lists of answers, including their order.
struct Answer {
    ApprovalKey key;
    bool allow;
    std::optional<std::string> always;
    bool operator==(const Answer&) const = default;
};

// Appends what the coordinator decides to a list owned by the fixture. Both agents share that
// list, and the agent id inside the key tells their answers apart.
struct RecordingResponder : ApprovalResponder {
    explicit RecordingResponder(std::uint8_t id, std::vector<Answer>& out) : id_(id), out_(out) {}
    std::uint8_t agentId() const override { return id_; }
    // Agent 0 (Claude) takes a session-wide allow itself. Agent 1 (Codex) does not, and for it the
    // coordinator is expected to answer later requests for the same tool.
    bool supportsNativeSessionAllow() const override { return id_ == 0; }
    void respond(const ApprovalKey& k, bool allow, const std::optional<std::string>& always) override {
        out_.push_back({k, allow, always});
    }
    std::uint8_t id_;
    std::vector<Answer>& out_;
};

struct Fixture {
    FakeClock clock;
    ApprovalCoordinator coordinator{&clock};
    std::vector<Bytes> frames;
    std::vector<Answer> answers;
    std::vector<std::string> abandoned;

    // With configure false the coordinator gets neither frame sink nor responders, as the last
    // test needs.
    explicit Fixture(bool configure = true) {
        if (!configure) return;
        coordinator.configure([this](const Bytes& f) { frames.push_back(f); },
                              std::make_unique<RecordingResponder>(0, answers),
                              std::make_unique<RecordingResponder>(1, answers),
                              [this](const std::string& k) { abandoned.push_back(k); });
        run();
    }
    // Handles what is queued on the Qt event loop. Several passes give work queued during an
    // earlier pass its turn before a test looks at the results.
    static void run() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void claude(const std::string& session, const std::string& useId, const std::string& tool,
                std::map<std::string, AnyCodable> input, const std::string& name = "proj") {
        coordinator.registerClaude(session, useId, tool, name, input);
        run();
    }
    // An answer from the device once the request has been on it long enough to be read.
    void deviceAfterReading(std::uint16_t id, int decision) {
        // The clock moves first because the coordinator refuses an allow or deny that comes before
        // the request has been on the device for the settle time.
        clock.advance(ApprovalCoordinator::kDeviceSettleTime);
        device(id, decision);
    }
    void device(std::uint16_t id, int decision) {
        // The answer goes in as encoded bytes, so the coordinator's own decoding is exercised too.
        coordinator.handleDeviceFrame(
            ApprovalFrameCodec::encodeApprovalResponse({id, static_cast<ApprovalDecision>(decision)}));
        run();
    }
    // The frame at this index must be a request, since the decoded value is used without a check.
    // Tests therefore assert the number of frames first.
    ApprovalRequestFrame request(std::size_t i) const {
        return *ApprovalFrameCodec::decodeApprovalRequest(frames.at(i)).value;
    }
    ApprovalResolvedFrame resolved(std::size_t i) const {
        return *ApprovalFrameCodec::decodeApprovalResolved(frames.at(i)).value;
    }
};

TEST(ApprovalCoordinator, RegistrationSendsOneFrameWithRiskAndFlags) {
    struct Case {
        const char* name;
        std::string tool;
        std::string body;  // as "content"
        std::string sess;
        int risk;
        int flags;
    };
    // A filler of 247 characters plus the 9-byte prefix gives exactly 256 bytes, and 248 gives
    // 257, one on each side of the limit.
    const std::string b256(256 - 9, 'x'), b257(257 - 9, 'x'), b300(300 - 9, 'x');  // "content: " is 9 bytes
    // The rows pin both limits and how the flags combine. 0x01 appears once the body passes 256
    // bytes or the session name passes 24. On Edit it comes with 0x04, on Read without it. Bash
    // and the dangerous Write carry 0x04 alone, and the notify-only tool carries 0x02 alone.
    const std::vector<Case> cases{
        {"Bash risk 0", "Bash", "", "s", 0, 0x04},
        {"Edit 256-byte body", "Edit", b256, "s", 1, 0x00},
        {"Edit 257-byte body", "Edit", b257, "s", 1, 0x05},
        {"Read 300-byte body", "Read", b300, "s", 0, 0x01},
        {"session 24 bytes", "Edit", "", std::string(24, 'n'), 1, 0x00},
        {"session 25 bytes", "Edit", "", std::string(25, 'n'), 1, 0x05},
        {"dangerous", "Write", "rm -rf /", "s", 2, 0x04},
        {"notify only", "AskUserQuestion", "", "s", 0, 0x02},
    };
    for (const auto& c : cases) {
        Fixture f;
        std::map<std::string, AnyCodable> input;
        if (c.tool == "Bash")
            input["command"] = "ls";
        else if (!c.body.empty())
            input["content"] = c.body;
        f.claude("sess", "toolu_1", c.tool, input, c.sess);
        ASSERT_EQ(f.frames.size(), 1u) << c.name;
        EXPECT_EQ(f.request(0).riskLevel, c.risk) << c.name;
        EXPECT_EQ(f.request(0).flags, c.flags) << c.name;
        EXPECT_EQ(f.request(0).expiresInSec, 290) << c.name;
        // A request is identified by session, agent and tool-use id, so registering it twice must
        // not put it on the device twice.
        f.claude("sess", "toolu_1", c.tool, input, c.sess);  // the same key again: nothing new
        EXPECT_EQ(f.frames.size(), 1u) << c.name;
    }
    Fixture f;
    f.claude("sess", "", "Bash", {{"command", "ls"}});  // no tool-use id: ignored
    EXPECT_TRUE(f.frames.empty());
}

TEST(ApprovalCoordinator, DeviceDecisionsReachTheAgentAndClearTheDevice) {
    struct Case {
        int decision;
        std::vector<Answer> answers;
        std::optional<ApprovalOutcome> outcome;
    };
    const ApprovalKey key{"sess", 0, "toolu_1"};
    // Decision 1 allows, 0 denies, 3 allows and passes the tool's name on for the session, and 2
    // dismisses. The first three answer the agent and close the request; a dismissal does neither.
    const std::vector<Case> cases{
        {1, {{key, true, std::nullopt}}, ApprovalOutcome::judgedAllow},
        {0, {{key, false, std::nullopt}}, ApprovalOutcome::judgedDeny},
        {3, {{key, true, "Edit"}}, ApprovalOutcome::judgedAllow},
        {2, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.claude("sess", "toolu_1", "Edit", {{"file_path", "/x"}});
        f.deviceAfterReading(f.request(0).reqId, c.decision);
        EXPECT_EQ(f.answers, c.answers) << c.decision;
        if (c.outcome) {
            // The second frame is the resolved one, which takes the request off the device.
            ASSERT_EQ(f.frames.size(), 2u);
            EXPECT_EQ(f.resolved(1).outcome(), *c.outcome);
            EXPECT_EQ(f.coordinator.liveCount(), 0u);
        } else {
            EXPECT_EQ(f.frames.size(), 1u);  // a dismissed Claude request stays held
            EXPECT_EQ(f.coordinator.liveCount(), 1u);
        }
    }
}

// The device can send "always" for a Bash request as well. The answer must then carry no tool
// name, or one approved command would open the session to every other.
TEST(ApprovalCoordinator, AlwaysOnABashRequestIsAPlainAllow) {
    Fixture f;
    f.claude("sess", "toolu_1", "Bash", {{"command", "git push"}});
    f.deviceAfterReading(f.request(0).reqId, 3);
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_TRUE(f.answers[0].allow);
    EXPECT_FALSE(f.answers[0].always.has_value());
}

TEST(ApprovalCoordinator, UnknownIdsAndBadFrames) {
    Fixture f;
    // An allow, deny or always for an id that is not live is answered with a resolved frame for
    // that id, outcome 2, so the device can clear it. The dismissal after the loop gets no reply,
    // which is why four answers yield three frames.
    for (int d : {0, 1, 3})
        f.device(77, d);
    f.device(77, 2);
    ASSERT_EQ(f.frames.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(f.resolved(i), (ApprovalResolvedFrame{77, 2}));
    // This frame is one byte shorter than the next, and the next ends in 4 while the decisions run
    // from 0 to 3. Neither may cause a frame or an answer.
    f.coordinator.handleDeviceFrame({0x36, 0x01, 0x00});
    f.coordinator.handleDeviceFrame({0x36, 0x01, 0x00, 0x04});
    Fixture::run();
    EXPECT_EQ(f.frames.size(), 3u);
    EXPECT_TRUE(f.answers.empty());
}

TEST(ApprovalCoordinator, CodexDismissHandsBackAndAlwaysAllowsTheSession) {
    Fixture f;
    // An empty turn id is accepted here, unlike an empty tool-use id from Claude, which is
    // ignored. The last argument is the lifetime in seconds.
    f.coordinator.registerCodex("codex-cli:a", "", "Bash", "Codex",
                                std::map<std::string, AnyCodable>{{"command", "make"}}, 10);
    Fixture::run();
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.request(0).agentId, 1);
    EXPECT_EQ(f.request(0).expiresInSec, 10);
    // Sent without waiting for the settle time: a dismissal is accepted at once. For Codex it ends
    // the request, so the session key goes to the abandoned callback, the device gets a resolved
    // frame and no responder is called.
    f.device(f.request(0).reqId, 2);
    EXPECT_EQ(f.abandoned, std::vector<std::string>{"codex-cli:a"});
    EXPECT_EQ(f.resolved(1).outcome(), ApprovalOutcome::resolvedElsewhere);
    EXPECT_TRUE(f.answers.empty());

    f.coordinator.registerCodex("codex-cli:a", "turn-2", "Write", "Codex", std::nullopt, 10);
    Fixture::run();
    // Frames 0 and 1 were the first request and its closing, so this request is frame 2 and its
    // own closing frame 3.
    f.deviceAfterReading(f.request(2).reqId, 3);
    EXPECT_EQ(f.answers.back(), (Answer{{"codex-cli:a", 1, "turn-2"}, true, "Write"}));
    // The earlier "always" for Write now answers by itself. The answer has no tool name, since
    // nobody chose "always" this time.
    f.coordinator.registerCodex("codex-cli:a", "turn-3", "Write", "Codex", std::nullopt, 10);
    Fixture::run();
    EXPECT_EQ(f.frames.size(), 4u);  // auto-allowed: nothing reaches the device
    EXPECT_EQ(f.answers.back(), (Answer{{"codex-cli:a", 1, "turn-3"}, true, std::nullopt}));
    // Ending the session forgets its allowed tools, so the same tool in the same session has to be
    // asked about again.
    f.coordinator.endSession("codex-cli:a");
    f.coordinator.registerCodex("codex-cli:a", "turn-4", "Write", "Codex", std::nullopt, 10);
    Fixture::run();
    EXPECT_EQ(f.frames.size(), 5u);  // asked again after the session ended
}

TEST(ApprovalCoordinator, ExpiryAndReconnectionResend) {
    Fixture f;
    f.coordinator.registerCodex("codex-cli:late", "t", "Edit", "Codex", std::nullopt, 20);  // id 0
    f.claude("s", "toolu_a", "Edit", {});                                                   // id 1
    f.claude("s", "toolu_b", "Edit", {});                                                   // id 2
    ASSERT_EQ(f.frames.size(), 1u) << "the device is given one request at a time";
    // Request 2 is still waiting behind request 0, and it can be dismissed from there.
    f.device(2, 2);  // dismissed: never sent again
    // 20,000 ms less 9,600 ms leaves 10,400 ms, and part of a second counts as a whole one: 11.
    f.clock.advance(9600ms);
    f.frames.clear();
    f.coordinator.deviceReconnected();
    Fixture::run();
    ASSERT_EQ(f.frames.size(), 1u) << "the request on the device, again";
    EXPECT_EQ(f.request(0).reqId, 0);
    EXPECT_EQ(f.request(0).expiresInSec, 11);  // 10,400 ms left, rounded up

    // The 20 s request gets its expired frame between 20 and 25 s after registration, and the
    // next live request takes its place on the device with what is left of its lifetime.
    f.frames.clear();
    // 9,600 + 10,399 = 19,999 ms, the last millisecond before expiry. The remaining 1 ms must
    // still be sent as 1 and not as 0.
    f.clock.advance(10399ms);  // 19,999 ms
    f.coordinator.deviceReconnected();
    Fixture::run();
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.request(0).expiresInSec, 1);  // 1 ms left
    f.frames.clear();
    // Brings the clock to 25,000 ms, the latest moment at which the expired frame may come.
    f.clock.advance(5001ms);
    Fixture::run();
    ASSERT_EQ(f.frames.size(), 2u);
    EXPECT_EQ(f.resolved(0), (ApprovalResolvedFrame{0, 3}));
    EXPECT_EQ(f.request(1).reqId, 1);
    // Request 1 was registered with a lifetime of 290 s. Shown between 20 and 25 s later, it has
    // 270 to 265 s left.
    EXPECT_GE(f.request(1).expiresInSec, 265);
    EXPECT_LE(f.request(1).expiresInSec, 270);
    EXPECT_TRUE(f.answers.empty());  // expiry answers no agent
    // The dismissed Claude request is still ended by a later answer elsewhere.
    f.coordinator.resolveClaude("s", "toolu_b", ApprovalResolveReason::macUI);
    // The repeated call must change nothing: one closing frame for request 2 is expected below,
    // not two.
    f.coordinator.resolveClaude("s", "toolu_b", ApprovalResolveReason::macUI);
    Fixture::run();
    ASSERT_EQ(f.frames.size(), 3u);
    EXPECT_EQ(f.resolved(2), (ApprovalResolvedFrame{2, 2}));
}

// Two requests at once: the device shows the first alone, and its buttons answer only the request
// it shows, once it has shown it for a moment; every other answer is refused and the request on
// the device is shown again. The second comes when the first is settled, or dismissed.
TEST(ApprovalCoordinator, TheDeviceAnswersOnlyTheRequestItShows) {
    Fixture f;
    f.claude("first", "toolu_a", "Bash", {{"command", "echo a"}});
    f.claude("second", "toolu_b", "Bash", {{"command", "rm -rf build"}});
    ASSERT_EQ(f.frames.size(), 1u);
    const std::uint16_t a = f.request(0).reqId;
    // The second request has not been sent yet, so its id cannot be read from a frame. Ids are
    // handed out one after another in order of registration.
    const std::uint16_t b = static_cast<std::uint16_t>(a + 1);
    // Valid while the newest frame is a request; after a closing frame there would be nothing to
    // decode.
    const auto last = [&] { return *ApprovalFrameCodec::decodeApprovalRequest(f.frames.back()).value; };

    struct Press {
        const char* what;
        std::uint16_t reqId;
        int decision;
        bool afterReading;
        std::vector<Answer> answers;  // all so far
        std::uint16_t shown;          // the request on the device afterwards
    };
    const Answer allowA{{"first", 0, "toolu_a"}, true, std::nullopt};
    const Answer denyB{{"second", 0, "toolu_b"}, false, std::nullopt};
    // The presses build on each other, so their order matters. The first one waits out the settle
    // time but names the wrong request; the refusal sends request a again and starts its settle
    // time anew. That is why the second press, with no time passed since, is refused although a
    // had been up long enough before.
    const Press presses[] = {
        {"an allow for the request the device does not show", b, 1, true, {}, a},
        {"an allow at once after the request came", a, 1, false, {}, a},
        {"an allow once it was read", a, 1, true, {allowA}, b},
        {"a second press at once lands on the next request", b, 1, false, {allowA}, b},
        {"a deny once that was read", b, 0, true, {allowA, denyB}, b},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        if (p.afterReading)
            f.deviceAfterReading(p.reqId, p.decision);
        else
            f.device(p.reqId, p.decision);
        EXPECT_EQ(f.answers, p.answers);
        // After the last press both requests are settled and the newest frame is a closing one,
        // which last() cannot decode.
        if (p.answers.size() < 2) {
            EXPECT_EQ(last().reqId, p.shown) << "the device shows it (again)";
        }
    }
    EXPECT_EQ(f.resolved(f.frames.size() - 1), (ApprovalResolvedFrame{b, 1}));
    EXPECT_EQ(f.coordinator.liveCount(), 0u);

    // A dismissed request leaves the device for the next one; a reconnection shows that one.
    f.claude("first", "toolu_c", "Edit", {});
    f.claude("second", "toolu_d", "Edit", {});
    const std::uint16_t c = last().reqId;
    // No closing frame follows the dismissal of a Claude request: the next frame is already the
    // request that takes its place.
    f.device(c, 2);
    EXPECT_EQ(last().reqId, c + 1);
    f.frames.clear();
    f.coordinator.deviceReconnected();
    Fixture::run();
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(last().reqId, c + 1);
    // The count stays at the two answers given above, because the re-send after a reconnection
    // restarts the settle time too.
    f.device(static_cast<std::uint16_t>(c + 1), 1);
    EXPECT_EQ(f.answers.size(), 2u) << "refused: shown again by the reconnection a moment ago";
}

TEST(ApprovalCoordinator, WithoutConfigurationFramesAndAnswersAreDropped) {
    Fixture f(false);
    f.claude("s", "toolu_a", "Edit", {});
    // Nothing was sent, so 0 is simply an id the device might use. The registration itself was
    // dropped as well and not kept for a later configure, as the live count shows.
    f.deviceAfterReading(0, 1);
    EXPECT_TRUE(f.frames.empty());
    EXPECT_TRUE(f.answers.empty());
    EXPECT_EQ(f.coordinator.liveCount(), 0u);
}

}  // namespace
}  // namespace kh
