// The bridge's pushes on a simulated protocol-5 pad and an older stick, in virtual time: the
// quiet period after bursts, skipped pushes while recording, the device-ready order, the legacy
// frame, the agent counts, the selection observation and the timers.

#include "bridge_fixture.h"

namespace kh::test {
namespace {

using namespace std::chrono_literals;

class DeviceBridgeTest : public BridgeTest {
protected:
    // A connected pad with the bridge's first deliveries done and the writes forgotten.
    void readyPad() {
        connect(SimulatedDevice::dialixPad(kPad));
        makeBridge();
        advance(600ms);
        sim->clearWrites();
        calls.clear();
    }
};

TEST_F(DeviceBridgeTest, BurstOfChangesGivesOneSessionsFrameAfterTheQuietPeriod) {
    readyPad();
    for (int i = 0; i < 20; ++i) {
        hook("s" + std::to_string(i % 3));
        advance(100ms);
    }
    advance(350ms);  // 450 ms after the last change
    EXPECT_TRUE(statusFrames(0x51).empty());
    advance(100ms);
    ASSERT_EQ(statusFrames(0x51).size(), 1u);
    // The counts changed (three new sessions): the agent information follows the sessions frame.
    const auto writes = dashboardWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0][0], 0x51);
    EXPECT_EQ(writes[1][0], 0x52);
    EXPECT_EQ(bridge->lastAgentCounts(), (AgentCounts{3, 3, 0}));

    // A change that keeps the counts sends the sessions frame alone; a new session sends both.
    sim->clearWrites();
    hook("s1", "PreToolUse", "running_tool");
    advance(600ms);
    ASSERT_EQ(dashboardWrites().size(), 1u);
    EXPECT_EQ(dashboardWrites()[0][0], 0x51);
    sim->clearWrites();
    hook("s9");
    advance(600ms);
    ASSERT_EQ(dashboardWrites().size(), 2u);
    EXPECT_EQ(dashboardWrites()[1][0], 0x52);
    EXPECT_EQ(bridge->lastAgentCounts(), (AgentCounts{4, 4, 0}));
}

TEST_F(DeviceBridgeTest, NothingWhileRecordingThenAStatusRequestCatchesUp) {
    readyPad();
    voiceBusy = true;
    hook("a");
    advance(600ms);
    EXPECT_TRUE(statusFrames(0x51).empty());
    // The counts changed; the agent information still goes out.
    EXPECT_EQ(statusFrames(0x52).size(), 1u);
    voiceBusy = false;
    advance(5s);
    EXPECT_TRUE(statusFrames(0x51).empty());  // skipped, not deferred
    sim->sendControl(kPad, {0x21});
    pump();
    ASSERT_EQ(statusFrames(0x51).size(), 1u);
    EXPECT_EQ(statusFrames(0x52).size(), 2u);  // the status request always sends both
}

TEST_F(DeviceBridgeTest, DeviceReadySequenceOrder) {
    hook("a");
    readyPad();
    link->sendHandshake();
    pump();
    const auto writes = dashboardWrites();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0][0], 0x54);           // the clock (after the configuration push)
    EXPECT_EQ(writes[1], (BleBytes{0x3A}));  // the preference request
    EXPECT_EQ(writes[2][0], 0x51);           // sessions
    EXPECT_EQ(writes[3][0], 0x52);           // agent information
    EXPECT_EQ(calls, (std::vector<std::string>{"config", "approvals after 4 writes"}));
}

TEST_F(DeviceBridgeTest, FirstDeliveriesBringAConnectedPadUpToDate) {
    hook("a");
    connect(SimulatedDevice::dialixPad(kPad));
    sim->clearWrites();
    makeBridge();
    EXPECT_EQ(calls, (std::vector<std::string>{"snapshots"}));
    pump();  // next turn: billing mode (agent information) and characteristics ready (sessions)
    EXPECT_EQ(statusFrames(0x52).size(), 1u);
    EXPECT_EQ(statusFrames(0x51).size(), 1u);
    advance(499ms);
    EXPECT_EQ(statusFrames(0x51).size(), 1u);
    advance(50ms);  // the session observation's first delivery
    EXPECT_EQ(statusFrames(0x51).size(), 2u);
}

TEST_F(DeviceBridgeTest, LegacyStatusFrameBelowProtocolFive) {
    connect(SimulatedDevice::spindleStick(kStick));
    makeBridge();
    advance(600ms);
    sim->clearWrites();
    hook("proj", "PreToolUse", "running_tool");
    advance(600ms);
    const auto frames = sim->writtenFrames(kStick, LinkUUID::claudeStatusCharUUID);
    ASSERT_EQ(frames.size(), 1u);  // the legacy frame only; no agent information below protocol 5
    EXPECT_EQ(frames[0][0], 1);    // processing
    EXPECT_EQ(frames[0][1], 1);    // one active session
    EXPECT_EQ(bridge->lastAgentCounts(), AgentCounts{});
}

TEST_F(DeviceBridgeTest, AgentCountsChangeOnlyOnAConnectedProtocolFiveDevice) {
    makeBridge();
    hook("a");
    advance(600ms);
    EXPECT_EQ(bridge->lastAgentCounts(), AgentCounts{});
    connect(SimulatedDevice::dialixPad(kPad));  // the handshake runs the device-ready sequence
    advance(600ms);
    EXPECT_EQ(bridge->lastAgentCounts(), (AgentCounts{1, 1, 0}));
    // Codex sessions count too.
    CodexAgentFacts facts;
    facts.installed = true;
    HookSession c;
    c.id = "codex-cli:1";
    c.phase = SessionPhase::processing();
    c.lastActivity = clock.now();
    facts.active = {c};
    codex = facts;
    bridge->codexSessionsChanged();
    advance(600ms);
    EXPECT_EQ(bridge->lastAgentCounts(), (AgentCounts{1, 1, 1}));
}

TEST_F(DeviceBridgeTest, SelectionChangesPushButNotTheStartValueOrRepeats) {
    hook("a");
    hook("b", "UserPromptSubmit", "processing", 4001);
    selection.setSelectedSessionId(std::string("a"));
    readyPad();
    EXPECT_TRUE(statusFrames(0x51).empty());
    selection.setSelectedSessionId(std::string("a"));  // the same value again
    pump();
    EXPECT_TRUE(statusFrames(0x51).empty());
    selection.setSelectedSessionId(std::string("b"));
    EXPECT_TRUE(statusFrames(0x51).empty());  // delivered on the next turn
    pump();
    ASSERT_EQ(statusFrames(0x51).size(), 1u);
}

TEST_F(DeviceBridgeTest, Timers) {
    readyPad();
    advance(60s, 1s);
    EXPECT_EQ(statusFrames(0x52).size(), 1u);
    EXPECT_TRUE(statusFrames(0x54).empty());
    advance(540s, 5s);
    EXPECT_EQ(statusFrames(0x52).size(), 10u);
    EXPECT_EQ(statusFrames(0x54).size(), 1u);
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "hourly") == calls.end());
    advance(3000s, 10s);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "hourly"), 1);
    // Without a device nothing is written, and nothing breaks.
    link->disconnect();
    pump();
    sim->clearWrites();
    advance(600s, 10s);
    EXPECT_TRUE(sim->writes().empty());
}

TEST_F(DeviceBridgeTest, BillingModeChangesAndConversationChanges) {
    readyPad();
    usage.applyBillingMode(AgentBillingMode::subscription("max"));
    EXPECT_TRUE(statusFrames(0x52).empty());  // delivered on the next turn
    pump();
    ASSERT_EQ(statusFrames(0x52).size(), 1u);
    EXPECT_EQ(statusFrames(0x52)[0][1], 1);                         // one row: Claude Code
    usage.applyBillingMode(AgentBillingMode::subscription("max"));  // the same value
    pump();
    EXPECT_EQ(statusFrames(0x52).size(), 1u);

    ChatGPTConversationsView view;
    view.availability = ChatGPTConversationAvailability::ready;
    view.conversations = {{"chatgpt:1", "Trip", 0, false}};
    chatGPT = view;
    bridge->chatGPTConversationsChanged();
    advance(300ms);
    bridge->chatGPTConversationsChanged();
    advance(450ms);
    EXPECT_TRUE(statusFrames(0x51).empty());
    advance(100ms);
    ASSERT_EQ(statusFrames(0x51).size(), 1u);
    EXPECT_EQ(statusFrames(0x51)[0][2], 1);  // one row, the conversation
}

}  // namespace
}  // namespace kh::test
