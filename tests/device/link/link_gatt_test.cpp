// GATT set-up, the handshake and its reply, notification dispatch to the callbacks, and the audio
// characteristic through the stream assembly.

#include <cmath>

#include "base/debug_log.h"
#include "link_fixture.h"
#include "support/log_capture.h"

namespace kh::test {
namespace {

// Gives the tests a link that has already been through a scan and the user's connect.
class LinkGattTest : public LinkTest {
protected:
    // The device must carry kPadId, since that is the identifier looked up in the scan results.
    // Callbacks set after this returns miss whatever happened while connecting, so a test that
    // needs those events runs the steps itself.
    void connectDevice(SimulatedDevice d) {
        // Has to come first: it creates the simulator that the next line uses, and a new link with
        // its own callbacks.
        make();
        sim->addAdvertiser(std::move(d));
        connectThroughScan(kPadId);
    }
};

TEST_F(LinkGattTest, PadWithTheWrongProtocolIsDroppedWithTheMismatchMessageAndNotReconnected) {
    auto pad = SimulatedDevice::dialixPad(kPadId);
    pad.protocolVersion = 4;
    connectDevice(pad);
    EXPECT_EQ(link->connectionState(), BLEConnectionState::disconnected);
    ASSERT_TRUE(link->versionMismatchMessage().has_value());
    // The message has to name both versions, the reported 4 and the required 5.
    EXPECT_NE(link->versionMismatchMessage()->find('4'), std::string::npos);
    EXPECT_NE(link->versionMismatchMessage()->find('5'), std::string::npos);
    EXPECT_EQ(link->deviceProtocolVersion(), 4);
    // The link itself was established before the version was rejected, so it still counts as a
    // successful connection.
    EXPECT_EQ(stats, std::vector<std::string>{"ble_connect_success_count"});
    // Thirty seconds is far longer than the first reconnection pause of 2 s, so a run started by
    // the drop would show up as a second connect request.
    advance(Millis(30'000), Millis(500));
    EXPECT_EQ(sim->connectRequests().size(), 1u);
    EXPECT_EQ(link->connectionState(), BLEConnectionState::disconnected);
}

TEST_F(LinkGattTest, SpindleStickKeepsWhateverVersionItReportsWithoutReady) {
    auto stick = SimulatedDevice::spindleStick(kPadId);
    stick.protocolVersion = 3;
    int ready = 0;
    make();
    // Set between creating the link and connecting; any later and a ready report during the
    // connection would go unseen, making the zero below meaningless.
    link->callbacks.onDeviceReadyV5 = [&] { ++ready; };
    sim->addAdvertiser(stick);
    connectThroughScan(kPadId);
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
    EXPECT_EQ(link->deviceProtocolVersion(), 3);
    EXPECT_FALSE(link->versionMismatchMessage().has_value());
    EXPECT_EQ(ready, 0);
    // The stick is greeted with version 4, where a pad gets {0x20, 0x05}. Its answer of 3 differs
    // from that too, yet the link stays up.
    EXPECT_EQ(sim->writtenFrames(kPadId, LinkUUID::controlCharUUID).front(), (BleBytes{0x20, 0x04}));
}

TEST_F(LinkGattTest, StatusCharacteristicBeforeControlSendsNoHandshake) {
    auto pad = SimulatedDevice::dialixPad(kPadId);
    // Discovery order matters: with the status characteristic ahead of the control one, nothing is
    // written to the control characteristic. The link still counts as ready, so readiness is no
    // proof that a handshake went out.
    pad.voiceCharacteristicOrder = {LinkUUID::claudeStatusCharUUID, LinkUUID::audioDataCharUUID,
                                    LinkUUID::controlCharUUID, LinkUUID::permRequestCharUUID};
    connectDevice(pad);
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
    EXPECT_TRUE(link->characteristicsReady());
    EXPECT_TRUE(sim->writtenFrames(kPadId, LinkUUID::controlCharUUID).empty());
    EXPECT_TRUE(sim->writtenFrames(kPadId, LinkUUID::permRequestCharUUID).empty());
}

TEST_F(LinkGattTest, DiscoveryErrorsRetryOnceThenDisconnect) {
    make();
    sim->addAdvertiser(SimulatedDevice::dialixPad(kPadId));
    // A single error uses up the first try, and the retry succeeds within the 600 ms below.
    sim->injectServiceDiscoveryError(kPadId, 1);
    connectThroughScan(kPadId);
    advance(Millis(600));
    EXPECT_TRUE(link->characteristicsReady());

    link->disconnect();
    // Delivers the disconnect before the next connection starts, so discovery runs afresh and
    // meets the injected errors.
    pump();
    // Two errors cover the first try and its only retry, so this time the link is given up.
    sim->injectCharacteristicDiscoveryError(kPadId, 2);
    link->reconnectRemembered();
    pump();
    advance(Millis(600));
    EXPECT_EQ(link->connectionState(), BLEConnectionState::disconnected);
    EXPECT_FALSE(link->characteristicsReady());
    advance(Millis(20'000), Millis(500));
    EXPECT_EQ(link->connectionState(), BLEConnectionState::disconnected);  // user-style disconnect: no run
}

TEST_F(LinkGattTest, ControlNotificationsReachTheirCallbacksInOrder) {
    connectDevice(SimulatedDevice::dialixPad(kPadId));
    std::vector<std::string> calls;
    auto& cb = link->callbacks;
    cb.onPromptSelect = [&](std::uint8_t i) { calls.push_back("select " + std::to_string(i)); };
    cb.onDynamicPromptSelect = [&](std::uint8_t r, std::uint8_t i) {
        calls.push_back("dynamic " + std::to_string(r) + " " + std::to_string(i));
    };
    cb.onPromptRecommendationRequest = [&](std::uint8_t r) {
        calls.push_back("recommend " + std::to_string(r));
    };
    cb.onDeviceModeChange = [&](std::uint8_t m) { calls.push_back("mode " + std::to_string(m)); };
    cb.onApprovalResponse = [&](const std::vector<std::uint8_t>& f) {
        calls.push_back("approval " + std::to_string(f.size()));
    };
    cb.onControlCommand = [&](std::uint8_t c) { calls.push_back("command " + std::to_string(c)); };
    cb.onDeviceAction = [&](const DeviceActionEvent& e) {
        calls.push_back("action " + std::to_string(e.delta));
    };
    cb.onStatusRequestFromDevice = [&] { calls.push_back("status"); };

    // Ten frames make nine calls. {0x30, 7, 4} first gives "select 7", but once the 0x3B frame has
    // reported capabilities 0x02 the same bytes give "dynamic 7 4". Likewise {0x34, 2, 9} gives
    // just "mode 2" before, and "recommend 9" followed by "mode 2" after. The 0x3B frame and the
    // empty one call nothing, and 0xFE is read as a signed byte, hence "action -2". Reordering the
    // frames changes the expected list.
    for (const BleBytes& f : std::vector<BleBytes>{{0x30, 7, 4},
                                                   {0x34, 2, 9},
                                                   {0x3B, 60, 40, 13, 0x02},
                                                   {0x30, 7, 4},
                                                   {0x34, 2, 9},
                                                   {0x36},
                                                   {0x10},
                                                   {0x3C, 0, 3, 5, 0xFE},
                                                   {0x21},
                                                   {}})
        sim->sendControl(kPadId, f);
    pump();
    EXPECT_EQ(calls, (std::vector<std::string>{"select 7", "mode 2", "dynamic 7 4", "recommend 9", "mode 2",
                                               "approval 1", "command 16", "action -2", "status"}));
    EXPECT_EQ(link->deviceHardwareRevision(), 13);
    EXPECT_EQ(link->deviceCapabilities(), 0x02);
    // The fallback is true, so this passes only if the frame really stored false.
    EXPECT_FALSE(settings.boolValue("buzzerMuted", true));
    EXPECT_EQ(settings.intValue("ledBrightnessPercent"), 40);

    // A volume of 0 sets the mute flag and leaves the stored 60 alone, so the earlier level
    // survives muting. The frame is also shorter than the first one, and the capabilities it
    // leaves out fall back to 0 instead of keeping 0x02.
    sim->sendControl(kPadId, {0x3B, 0, 30});
    pump();
    EXPECT_TRUE(settings.boolValue("buzzerMuted"));
    EXPECT_EQ(settings.intValue("buzzerVolumePercent"), 60);
    EXPECT_EQ(link->deviceCapabilities(), 0);
    EXPECT_GT(BLEManager::devicePreferenceEchoSuppressedUntil(), clock.now());
}

// A 440 Hz sine at 16,000 samples per second, so the sample count divided by 16,000 is the length
// in seconds. The peak of 8000 stays well inside the 16-bit range.
std::vector<std::int16_t> tone(std::size_t samples) {
    std::vector<std::int16_t> pcm(samples);
    for (std::size_t i = 0; i < samples; ++i)
        pcm[i] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440.0 * double(i) / 16000.0));
    return pcm;
}

TEST_F(LinkGattTest, AudioCharacteristicFeedsTheStreamAndADropMidStreamFinalisesIt) {
    connectDevice(SimulatedDevice::dialixPad(kPadId));
    int started = 0, aborted = 0, pttStart = 0, pttStop = 0;
    std::vector<std::vector<std::uint8_t>> ready;
    std::size_t chunkSamples = 0;
    auto& cb = link->callbacks;
    cb.onAudioStreamStarted = [&](std::uint8_t) { ++started; };
    cb.onPCMChunk = [&](const std::vector<std::int16_t>& s) { chunkSamples += s.size(); };
    cb.onAudioReady = [&](const std::vector<std::uint8_t>& wav) { ready.push_back(wav); };
    cb.onAudioStreamAborted = [&] { ++aborted; };
    cb.onPTTStart = [&] { ++pttStart; };
    cb.onPTTStop = [&] { ++pttStop; };

    const auto pcm = tone(16000);  // one second
    const Millis length = sim->streamPcm(kPadId, pcm);
    // The extra half second leaves time for the end of the stream to be handled after the last
    // packet.
    advance(length + Millis(500));
    ASSERT_EQ(ready.size(), 1u);
    // A 44-byte WAV header plus two bytes per sample: 16,000 samples make 32,044 bytes. The file
    // therefore holds exactly as much audio as the chunks delivered along the way.
    EXPECT_EQ(ready[0].size(), 44u + 2u * chunkSamples);
    EXPECT_EQ(chunkSamples, 16000u);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(pttStart, 1);
    EXPECT_EQ(pttStop, 1);
    EXPECT_FALSE(link->isReceivingAudio());

    // The link drops in the middle of the next utterance: what arrived is finalised once, first.
    AudioStreamScript script;
    // Cuts the link at packet 40, about 1.2 s into a 2 s utterance.
    script.edits.push_back({40, AudioPacketEdit::Kind::dropLink, 0});
    sim->streamPcm(kPadId, tone(32000), script);
    advance(Millis(3'000));
    // Counts outcomes over both utterances: one for the first and one for the second. Delivering
    // the cut utterance twice, or delivering and also aborting it, would make three.
    EXPECT_EQ(ready.size() + static_cast<std::size_t>(aborted), 2u);
    EXPECT_EQ(ready.size(), 2u);  // 40 packets of 30 ms: long enough to deliver
    EXPECT_FALSE(link->isReceivingAudio());
    EXPECT_EQ(link->packetsReceived(), 0u);
}

}  // namespace
}  // namespace kh::test
