// Write paths with injected write errors, counted per path; frames fitted to the maximum write
// length; the firmware-update guard; golden bytes of the senders.

#include <cstdlib>
#include <ctime>

#include "link_fixture.h"

namespace kh::test {
namespace {

// Checks which bytes the link writes to a connected device and what it does when a write fails.
// connectDevice() must run first in a test: it builds the link, connects through a scan and
// empties the simulator's write list, so that status() and control() return only frames written
// afterwards. Failed attempts are in those lists too, which makes their size a count of attempts.
// Retries wait on the fixture's clock, so pump() shows the immediate result and advance() lets a
// retry come due.
class LinkWritesTest : public LinkTest {
protected:
    // The device must have been built with kPadId, even a stick, because the scan and both readers
    // use that id. Clearing the writes does not reset link->writeCounts(), which still includes
    // the handshake.
    void connectDevice(SimulatedDevice d) {
        make();
        sim->addAdvertiser(std::move(d));
        connectThroughScan(kPadId);
        ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
        sim->clearWrites();
    }
    std::vector<BleBytes> status() const {
        return sim->writtenFrames(kPadId, LinkUUID::claudeStatusCharUUID);
    }
    std::vector<BleBytes> control() const { return sim->writtenFrames(kPadId, LinkUUID::controlCharUUID); }
};

TEST_F(LinkWritesTest, RetriesPerPathUnderInjectedWriteErrors) {
    struct Case {
        const char* path;
        int failures;
        std::size_t expectedWrites;
    };
    // Five failures outlast all three paths: legacy gives up after 3 attempts, approval after 4.
    // The switcher's 3 has two causes: with 5 failures it is three attempts at the first frame,
    // with 0 it is three frames sent once each. Below the limit a path stops at its first success,
    // so approval with 2 failures makes 3 attempts.
    for (const Case& c : {Case{"legacy", 5, 3}, Case{"approval", 5, 4}, Case{"switcher", 5, 3},
                          Case{"legacy", 1, 2}, Case{"approval", 2, 3}, Case{"switcher", 0, 3}}) {
        SCOPED_TRACE(std::string(c.path) + " failures=" + std::to_string(c.failures));
        connectDevice(SimulatedDevice::dialixPad(kPadId));
        sim->sendControl(kPadId, {0x3B, 60, 80, 13, 0x0E});
        pump();
        sim->injectWriteError(kPadId, LinkUUID::claudeStatusCharUUID, c.failures);
        const auto before = link->writeCounts();
        if (std::string(c.path) == "legacy")
            link->sendV5AgentInfo({V5AgentInfo{}});
        else if (std::string(c.path) == "approval")
            link->sendApprovalFrame({0x56, 0x01, 0x00, 0x01});
        else
            link->sendApplicationSwitcher({{0x5B, 1, 0}, {0x5B, 1, 1}, {0x5B, 1, 3}});
        advance(Millis(3'000));
        EXPECT_EQ(status().size(), c.expectedWrites);
        const auto after = link->writeCounts();
        EXPECT_EQ(after.legacy - before.legacy + after.approval - before.approval +
                      after.applicationSwitcher - before.applicationSwitcher,
                  static_cast<int>(c.expectedWrites));
        if (std::string(c.path) == "switcher" && c.failures == 5) {
            // The first frame gave up: the rest of that presentation was never sent.
            for (const auto& f : status()) {
                EXPECT_EQ(f, (BleBytes{0x5B, 1, 0}));
            }
        }
        link.reset();
    }
}

TEST_F(LinkWritesTest, InterleavedLegacyAndApprovalCompletionsReachTheirOwnPath) {
    connectDevice(SimulatedDevice::dialixPad(kPadId));
    sim->injectWriteError(kPadId, LinkUUID::claudeStatusCharUUID, 1);
    link->sendV5AgentInfo({});                          // fails: the legacy path retries it
    link->sendApprovalFrame({0x56, 0x02, 0x00, 0x00});  // succeeds
    advance(Millis(1'000));
    const auto frames = status();
    ASSERT_EQ(frames.size(), 3u);
    // Both paths write to the same characteristic, and the approval write succeeds while the
    // legacy retry is waiting. The third frame equals the first, so the failure went back to the
    // legacy path and not to the approval frame sent last.
    EXPECT_EQ(frames[2], frames[0]);
    EXPECT_EQ(link->writeCounts().approval, 1);
    EXPECT_EQ(link->writeCounts().legacy, 2);
}

TEST_F(LinkWritesTest, ApprovalFramesAreFittedToTheMaximumWriteLength) {
    auto pad = SimulatedDevice::dialixPad(kPadId);
    pad.maxWriteLength = 20;
    connectDevice(pad);
    link->sendApprovalFrame(BleBytes(20, 0x55));
    // One byte over the limit: the frame is dropped whole, not cut short.
    link->sendApprovalFrame(BleBytes(21, 0x55));
    pump();
    ASSERT_EQ(status().size(), 1u);
    EXPECT_EQ(status()[0].size(), 20u);
}

TEST_F(LinkWritesTest, LegacyStatusFrameFitsTheLimitOfEachProtocol) {
    ClaudeStatus s;
    s.phase = 2;
    s.sessionCount = 5;
    s.projectName = "abc";
    s.toolName = "xyz";
    for (int i = 0; i < 6; ++i)
        s.sessions.push_back({"s" + std::to_string(i), 1, 2});
    s.exclusiveIndex = 2;
    struct Case {
        std::uint8_t protocol;
        std::size_t maxWrite;
        std::size_t expectedSize;
        std::uint8_t lastByte;
    };
    // Base 13, extension 8, count 1, blocks of 5 bytes (length, two name bytes, colour, phase), the
    // exclusive index from protocol 4; the limit is the maximum write length but at least 23.
    for (const Case& c : {Case{2, 512, 13, 0}, Case{3, 512, 37, 2}, Case{4, 512, 48, 2},
                          Case{4, 20, 23, 0xFF}, Case{4, 23, 23, 0xFF}, Case{4, 31, 28, 0xFF}}) {
        SCOPED_TRACE("protocol " + std::to_string(c.protocol) + " max " + std::to_string(c.maxWrite));
        auto stick = SimulatedDevice::spindleStick(kPadId);
        stick.protocolVersion = c.protocol;
        stick.maxWriteLength = c.maxWrite;
        connectDevice(stick);
        link->sendClaudeStatus(s);
        pump();
        ASSERT_EQ(status().size(), 1u);
        EXPECT_EQ(status()[0].size(), c.expectedSize);
        if (c.protocol >= 3) {
            EXPECT_EQ(status()[0].back(), c.lastByte);
        }
        link.reset();
    }
}

TEST_F(LinkWritesTest, ControlFramesGoldenBytesAndConditions) {
    connectDevice(SimulatedDevice::dialixPad(kPadId));
    link->sendASRNotification(true, 2, std::string("ignored"));
    link->sendASRNotification(false, 1, std::string(40, 'e'));
    link->sendVoiceState(4, std::string("x"));
    link->sendBuzzerVolume(70);
    link->sendLedBrightness(50);
    link->requestDevicePreferences();
    link->requestDeviceTransportModeConfirmation();  // the pad is not the stick: nothing
    pump();
    const auto frames = control();
    ASSERT_EQ(frames.size(), 6u);
    // A success drops the text, and so does voice state 4; the failure text of 40 bytes is cut so
    // that the whole frame is 30 bytes.
    EXPECT_EQ(frames[0], (BleBytes{0x06, 2}));
    EXPECT_EQ(frames[1].size(), 30u);
    EXPECT_EQ(frames[2], (BleBytes{4}));
    EXPECT_EQ(frames[3], (BleBytes{0x37, 70}));
    EXPECT_EQ(frames[4], (BleBytes{0x38, 50}));
    EXPECT_EQ(frames[5], (BleBytes{0x3A}));
    EXPECT_EQ(link->writeCounts().control, 7);  // with the handshake

    // Control writes are never retried: a failure is only logged.
    sim->injectWriteError(kPadId, LinkUUID::controlCharUUID, 1);
    link->sendBuzzerVolumePreview(10);
    advance(Millis(2'000));
    EXPECT_EQ(control().size(), 7u);
}

TEST_F(LinkWritesTest, TimeFrameAndSessionsGoldenBytes) {
    const char* oldTz = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv; oldTz later serves only
    // to tell an unset variable from an empty one.
    const std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    connectDevice(SimulatedDevice::dialixPad(kPadId));
    clock.setWall(WallTime{std::chrono::seconds{1'772'409'540}});  // 2026-03-01T23:59:00Z
    link->sendV5Time();
    clock.setWall(WallTime{std::chrono::seconds{1'772'323'200}});  // 2026-03-01T00:00:00Z
    link->sendV5Time();
    link->sendV5Sessions({}, 0, 0);
    pump();
    // The time frame carries minutes since local midnight, low byte first: 23:59 is 1439, or
    // 0x059F, sent as 9F 05. UTC is forced above so that local time equals the clock's.
    EXPECT_EQ(status(),
              (std::vector<BleBytes>{{0x54, 0x9F, 0x05}, {0x54, 0x00, 0x00}, {0x51, 0xFF, 0x00, 0xFF}}));
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(LinkWritesTest, FirmwareUpdateBlocksWritesAndDropsAWaitingRetry) {
    connectDevice(SimulatedDevice::dialixPad(kPadId));
    sim->injectWriteError(kPadId, LinkUUID::claudeStatusCharUUID, 1);
    link->sendV5AgentInfo({});
    // Delivers the failure, so that the retry is already waiting when the update begins.
    pump();
    link->firmwareUpdateState = TonewandFirmwareUpdateState::transferring;
    advance(Millis(1'000));
    EXPECT_EQ(status().size(), 1u);  // the retry was dropped
    link->sendV5Time();
    link->sendASRNotification(true, 1, std::nullopt);
    link->sendApprovalFrame({0x56, 0, 0, 0});
    link->disconnect();  // refused during an update
    pump();
    EXPECT_EQ(status().size(), 1u);
    EXPECT_TRUE(control().empty());
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
    link->firmwareUpdateState = TonewandFirmwareUpdateState::unavailable;
}

TEST_F(LinkWritesTest, LinkLossDuringAnApprovalRetryWaitDropsIt) {
    connectDevice(SimulatedDevice::dialixPad(kPadId));
    sim->injectWriteError(kPadId, LinkUUID::claudeStatusCharUUID, 1);
    link->sendApprovalFrame({0x55, 1, 2, 3});
    pump();
    // Power goes off while the retry waits; a retry that outlived the link would appear as a
    // second status frame.
    sim->powerOff();
    pump();
    advance(Millis(1'000));
    EXPECT_EQ(status().size(), 1u);
}

}  // namespace
}  // namespace kh::test
