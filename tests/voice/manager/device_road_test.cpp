// The device road over a real device link and a simulated pad: accepted streams recognised,
// routed and reported, busy refusals with their button ids, aborted and too-quiet streams, the
// computer-microphone push-to-talk, errors with the 3 s hold and retry, the input-assistant
// hand-off, the editor, protocol 1 against protocol 5 reports, and the hourly counters.

#include "device_road_fixture.h"

#include "l10n/app_l10n.h"
#include "voice/manager/device_road_measures.h"

#include <filesystem>

namespace kh {
namespace {

using Kind = VoiceInputState::Kind;
using test::DeviceRoadFixture;
using test::tone;

// For tests where other frames may be present; those that compare frames() as a whole also fix
// order and count.
bool has(const std::vector<BleBytes>& frames, const BleBytes& frame) {
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

// Unlike the 0x07 notification, this form carries no button id, and the text follows the first
// byte directly.
BleBytes voiceStateFailed(const std::string& text) {
    BleBytes f{0x05};
    f.insert(f.end(), text.begin(), text.end());
    return f;
}

class DeviceRoad : public DeviceRoadFixture {};

// Follows one accepted stream to all its receivers: router, capsule, history, pad, log and
// counters.
TEST_F(DeviceRoad, AStreamedUtteranceIsRecognisedRoutedRecordedAndReported) {
    connectPad(5);
    speak(tone(1000));
    ASSERT_TRUE(manager->state().is(Kind::idle));
    EXPECT_EQ(manager->activeButton(), ActiveButton::none);
    EXPECT_TRUE(manager->pendingButtonARecordings().empty());

    ASSERT_EQ(recognisedWavs.size(), 1u);
    EXPECT_EQ(recognisedWavs[0].size(), 44u + 32000u);  // the whole utterance as a WAV image
    // The recogniser is given the same 15 s that the timeout message names.
    EXPECT_EQ(limits, std::vector<double>{15.0});
    // The router gets the display and the learning form, joined by '|' in the fixture, while the
    // record's rawText keeps the text before postprocessing.
    EXPECT_EQ(routed, std::vector<std::string>{"你好世界/shown|你好世界/learn"});
    EXPECT_EQ(presentation.calls, std::vector<std::string>{"final:你好世界/shown"});
    EXPECT_EQ(manager->lastRecognizedText(), std::optional<std::string>("你好世界/shown"));

    ASSERT_EQ(history->records().size(), 1u);
    const RecognitionRecord& r = history->records()[0];
    EXPECT_TRUE(r.isSuccess);
    EXPECT_EQ(r.phase, ProcessingPhase::completed);
    EXPECT_EQ(r.text, "你好世界/shown");
    EXPECT_EQ(r.source, RecognitionSource::bleDevice);
    EXPECT_EQ(r.sourceName, std::optional<std::string>("设备麦克风 · Dialix-7F21"));
    EXPECT_EQ(r.asrMethod, std::optional<std::string>("本地"));
    EXPECT_EQ(r.rawText, std::optional<std::string>("你好世界"));
    EXPECT_TRUE(r.hasWavData);
    // The stored file is as long as the WAV image handed to the recogniser, so the whole utterance
    // was kept.
    EXPECT_EQ(std::filesystem::file_size(history->audioFile(r.id)), 44u + 32000u);

    EXPECT_TRUE(has(frames(), BleBytes{0x06, 0x01}));
    // The log carries only the first eight characters of the record id, enough to match a log line
    // to its record.
    EXPECT_TRUE(logHas("[BLE] Audio stream started, buttonId=1, recordId=" + r.id.substr(0, 8)));
    EXPECT_EQ(overlay.calls.front(), "showButtonA");
    // Units are counted on the displayed text: four ideographs plus the run "shown" make 5.
    EXPECT_EQ(stats, (std::map<std::string, std::int64_t>{
                         {"recording_total_count", 1}, {"asr_total_count", 1}, {"asr_text_units", 5}}));
}

// A push-to-talk dictation longer than a quarter of an hour is still one utterance: one
// recognition of the whole stream and one history record.
TEST_F(DeviceRoad, ASixteenMinuteDictationIsOneRecognition) {
    connectPad(5);
    // 960000 ms at 16 samples each are 15360000 samples, about 30.7 MB of PCM in a single WAV
    // image.
    const auto pcm = tone(16 * 60 * 1000, 3000);
    speak(pcm);
    ASSERT_TRUE(manager->state().is(Kind::idle));
    ASSERT_EQ(recognisedWavs.size(), 1u);
    EXPECT_EQ(recognisedWavs[0].size(), 44u + 2 * pcm.size());
    EXPECT_EQ(routed.size(), 1u);
    EXPECT_EQ(history->records().size(), 1u);
    EXPECT_EQ(stats["recording_total_count"], 1);
}

TEST_F(DeviceRoad, ProtocolOneGetsVoiceStatesInsteadOfNotifications) {
    connectPad(1);
    speak(tone(1000));
    ASSERT_EQ(routed.size(), 1u);
    // Protocol 1 reports a finished utterance with the single byte 0x04, where protocol 5 sends
    // 0x06 and the button id.
    EXPECT_EQ(frames(), std::vector<BleBytes>{BleBytes{0x04}});

    // An empty capture of the computer microphone: voice state 5 with the text, the user told.
    sim->clearWrites();
    useSystemMic();
    // 100 bytes after the header are only 50 samples, which the manager treats as no input at all,
    // hence the 144 bytes in the log line.
    capture.pttWav = std::string(44 + 100, '\0');
    sim->sendControl(test::kPad, {0x19});
    pump();
    // The state has to be recording before 0x14 is sent, because a stop without a start does
    // nothing.
    ASSERT_TRUE(manager->state().is(Kind::recording));
    sim->sendControl(test::kPad, {0x14});
    pump();
    EXPECT_TRUE(manager->state().is(Kind::idle));
    EXPECT_EQ(frames(), std::vector<BleBytes>{voiceStateFailed("无音频输入")});
    EXPECT_EQ(emptyNotices, 1);
    EXPECT_EQ(stats["recording_failure_count"], 1);
    EXPECT_TRUE(logHas("[BUG-032] Empty capture (144B)"));
}

TEST_F(DeviceRoad, AbortedStreamsAreReportedByProtocol) {
    for (std::uint8_t protocol : {std::uint8_t(5), std::uint8_t(1)}) {
        SCOPED_TRACE(int(protocol));
        connectPad(protocol);
        // Button 2 is used so that the id in the protocol 5 report is seen to come from the stream
        // and not from a default.
        speak(tone(200), 2);  // shorter than 500 ms: the link aborts it
        EXPECT_TRUE(manager->state().is(Kind::idle));
        EXPECT_TRUE(manager->pendingButtonARecordings().empty());
        EXPECT_TRUE(history->records().empty()) << "the pending record is removed";
        EXPECT_TRUE(recognisedWavs.empty());
        // An aborted stream is reported as finished, not as failed, in both protocols.
        EXPECT_EQ(frames(),
                  protocol >= 2 ? (std::vector<BleBytes>{{0x06, 0x02}}) : std::vector<BleBytes>{{0x04}});
        EXPECT_TRUE(logHas("[BLE] Audio stream discarded (too short/empty)"));
        manager->attachDeviceVoiceLink(nullptr);  // the next pad comes with a link of its own
        voiceLink.reset();
        link.reset();
        // The simulator was destroyed with link, and the pump in TearDown would otherwise still
        // use this pointer.
        sim = nullptr;
    }
}

TEST_F(DeviceRoad, SilenceIsTooQuietButReportedFinishedAndNotAFailedRecording) {
    connectPad(5);
    // One second of zeros is long enough for the link to accept it, so the verdict falls to the
    // manager's loudness check.
    speak(std::vector<std::int16_t>(16000, 0));
    EXPECT_TRUE(recognisedWavs.empty());
    EXPECT_TRUE(manager->state().is(Kind::idle));
    EXPECT_EQ(frames(), (std::vector<BleBytes>{{0x06, 0x01}}));
    // No recogniser ran, so neither the ASR total nor a failure is counted.
    EXPECT_EQ(stats, (std::map<std::string, std::int64_t>{{"recording_total_count", 1}}));
    ASSERT_EQ(history->records().size(), 1u);
    EXPECT_EQ(history->records()[0].phase, ProcessingPhase::completed);
    EXPECT_TRUE(history->records()[0].text.empty());
    EXPECT_TRUE(presentation.calls.empty());
    // The empty-capture notice belongs to the computer microphone and must not appear for a quiet
    // pad stream.
    EXPECT_EQ(emptyNotices, 0);
    EXPECT_TRUE(logHas("[ButtonA] Audio too quiet (RMS=0), skipping ASR"));
}

TEST_F(DeviceRoad, BusyStartsAreRefusedWithTheStreamsButtonId) {
    connectPad(5);
    // A hotkey recording runs: "Mic busy", then its audio is ignored.
    manager->toggleRecording();
    ASSERT_TRUE(manager->state().is(Kind::recording));
    speak(tone(1000), 2);
    // Only the first frame is compared, because the refused stream still plays on to its end after
    // the refusal.
    EXPECT_EQ(frames().front(), failure(2, "Mic busy"));
    EXPECT_TRUE(logHas("[BLE] Ignoring BLE audio: keyboard recording in progress"));
    EXPECT_TRUE(manager->state().is(Kind::recording));
    // Ends the hotkey recording, so the next refusal comes from processing and not from the busy
    // microphone.
    manager->cancelActiveRecognition();

    // An utterance is processed: the next start gets "ASR busy".
    sim->clearWrites();
    // Holds the recogniser, which keeps the manager in processing while the second stream arrives.
    asrGate = std::make_shared<test::Gate>();
    speak(tone(1000), 1);
    ASSERT_TRUE(manager->state().is(Kind::processing));
    speak(tone(1000), 3);
    EXPECT_EQ(frames().front(), failure(3, "ASR busy"));
    asrGate->release();
    pump();
    EXPECT_TRUE(manager->state().is(Kind::idle));
    // One routed text for two streams shows that the refused one was never recognised.
    EXPECT_EQ(routed.size(), 1u);

    // A device recording is pending: a second start is busy too.
    sim->clearWrites();
    // Calling the handlers directly gives two starts with no audio and no end between them, so the
    // first recording is still pending when the second start comes.
    link->callbacks.onAudioStreamStarted(1);
    link->callbacks.onAudioStreamStarted(4);
    pump();
    EXPECT_EQ(frames(), std::vector<BleBytes>{failure(4, "ASR busy")});
    EXPECT_EQ(manager->pendingButtonARecordings().size(), 1u);
}

TEST_F(DeviceRoad, ErrorStateAcceptsADeviceStreamButNotAComputerMicrophoneStart) {
    connectPad(5);
    manager->setState(VoiceInputState::error("earlier failure"));
    link->callbacks.onAudioStreamStarted(1);
    pump();
    // The stream was accepted out of the error state: it is pending and no refusal was written.
    EXPECT_EQ(manager->pendingButtonARecordings().size(), 1u);
    EXPECT_TRUE(frames().empty());
    // Clears the pending recording; otherwise it, and not the error state, could explain the
    // refusal below.
    manager->cancelActiveRecognition();

    useSystemMic();
    manager->setState(VoiceInputState::error("earlier failure"));
    sim->sendControl(test::kPad, {0x19});
    pump();
    // The 0x19 control names no button, and the refusal is reported for button 1.
    EXPECT_EQ(frames(), std::vector<BleBytes>{failure(1, "ASR busy")});
    EXPECT_TRUE(capture.pttStarts.empty());
}

TEST_F(DeviceRoad, ComputerMicrophoneStartFailures) {
    connectPad(5);
    useSystemMic();
    // With neither a device nor a default, the start fails before the capture is asked.
    devices.devices.clear();
    devices.defaultId.reset();
    sim->sendControl(test::kPad, {0x19});
    pump();
    EXPECT_EQ(frames(), std::vector<BleBytes>{failure(1, "Mic unavailable")});
    // A failed start also sends the device configuration again; the second failure raises the
    // count to 2.
    EXPECT_EQ(configPushes, 1);

    sim->clearWrites();
    devices.devices = {{7, "usb-mic", "USB Mic"}};
    devices.defaultId = 7;
    // Now a microphone is found but the capture refuses to open it, which the pad is told with a
    // different text.
    capture.pttStartError = "device busy";
    sim->sendControl(test::kPad, {0x19});
    pump();
    EXPECT_EQ(frames(), std::vector<BleBytes>{failure(1, "Mic error")});
    EXPECT_EQ(configPushes, 2);
    EXPECT_TRUE(manager->state().is(Kind::idle));
    // No failed start may leave a pending record behind.
    EXPECT_TRUE(history->records().empty());
}

TEST_F(DeviceRoad, ComputerMicrophonePushToTalkRecordsBetweenStartAndStop) {
    connectPad(5);
    // With the device's microphone configured, push-to-talk notifications do nothing.
    sim->sendControl(test::kPad, {0x19});
    sim->sendControl(test::kPad, {0x14});
    pump();
    EXPECT_TRUE(capture.pttStarts.empty());
    EXPECT_EQ(capture.pttStops, 0);

    useSystemMic();
    sim->sendControl(test::kPad, {0x14});  // a stop without a start: nothing, nothing sent
    pump();
    EXPECT_EQ(capture.pttStops, 0);
    EXPECT_TRUE(frames().empty());

    // 800 ms are 12800 samples, so the image has 25600 + 44 = 25644 bytes, the size expected in
    // the log.
    capture.pttWav = test::wavImage(tone(800));
    sim->sendControl(test::kPad, {0x19});
    pump();
    ASSERT_TRUE(manager->state().is(Kind::recording));
    EXPECT_EQ(capture.pttStarts, std::vector<std::uint32_t>{7});
    // The record already exists while the recording runs, before any audio has been returned.
    ASSERT_EQ(history->records().size(), 1u);
    EXPECT_EQ(history->records()[0].sourceName, std::optional<std::string>("系统麦克风 · USB Mic"));
    sim->sendControl(test::kPad, {0x14});
    pump();
    EXPECT_EQ(capture.pttStops, 1);
    EXPECT_TRUE(manager->state().is(Kind::idle));
    EXPECT_EQ(routed.size(), 1u);
    EXPECT_TRUE(logHas("[T-033] system-mic PTT stop, wav=25644 bytes"));
    EXPECT_EQ(frames(), (std::vector<BleBytes>{{0x06, 0x01}}));
}

TEST_F(DeviceRoad, FailedRecognitionIsReportedHeldAndRetried) {
    connectPad(5);
    // With this engine a failure leads to one try of the local fallback; the contrast is the test
    // below, where no fallback is called.
    settings->set("asrEngine", "doubao");
    asrError = std::make_exception_ptr(ASRError(ASRError::Kind::timeout));
    speak(tone(1000));
    // The fallback was asked once but gave no answer, so the original timeout is what gets
    // reported.
    EXPECT_EQ(fallbackCalls, 1);
    EXPECT_TRUE(manager->state().is(Kind::error));
    EXPECT_EQ(frames(), std::vector<BleBytes>{failure(1, "ASR Timeout")});
    // The overlay says why in the interface language; the device and the history get the short text.
    EXPECT_EQ(presentation.calls, std::vector<std::string>{"error:" + AppL10n::tr("语音识别超时 (15s)")});
    ASSERT_EQ(history->records().size(), 1u);
    EXPECT_FALSE(history->records()[0].isSuccess);
    EXPECT_EQ(history->records()[0].errorMessage, std::optional<std::string>("ASR Timeout"));
    // The audio is kept with the failed record.
    EXPECT_TRUE(history->records()[0].hasWavData);
    EXPECT_TRUE(logHas("fallback_used=local_asr_failed"));
    EXPECT_EQ(stats["asr_failure_count"], 1);

    // Just past the 3 s for which the error state is held.
    advance(Millis(3100));
    EXPECT_TRUE(manager->state().is(Kind::idle));

    // The overlay's retry recognises the same audio again into a new record.
    asrError = nullptr;
    ASSERT_TRUE(presentation.retry);
    presentation.retry();
    pump();
    EXPECT_TRUE(manager->state().is(Kind::idle));
    EXPECT_EQ(routed.size(), 1u);
    ASSERT_EQ(history->records().size(), 2u);
    // Index 0 is now the successful retry, so new records come first and the failed one stays in
    // the list.
    EXPECT_TRUE(history->records()[0].isSuccess);
    EXPECT_EQ(history->records()[0].asrMethod, std::optional<std::string>("豆包云端"));
}

TEST_F(DeviceRoad, ANewRecordingDuringTheErrorHoldIsNotResetToIdle) {
    connectPad(5);
    asrError = std::make_exception_ptr(FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady));
    speak(tone(1000));
    ASSERT_TRUE(manager->state().is(Kind::error));
    EXPECT_EQ(frames(), std::vector<BleBytes>{failure(1, "ASR Failed")});
    EXPECT_TRUE(logHas("fallback_used=none"));
    // This failure comes from the engine used by default, and no fallback is tried.
    EXPECT_EQ(fallbackCalls, 0);
    manager->toggleRecording();  // ignored in the error state
    // Sets the state directly, since the hotkey is ignored during the error, to put a recording
    // under the running hold timer.
    manager->setState(VoiceInputState::recording());
    advance(Millis(3100));
    // When the hold runs out it may reset only an error state; an unconditional reset would end
    // this recording.
    EXPECT_TRUE(manager->state().is(Kind::recording));
}

TEST_F(DeviceRoad, AnEmptyStreamlessResultIsASoftFailureStillReportedFinished) {
    connectPad(1);
    // The postprocess hook keeps an empty text empty, so the manager sees an empty result with no
    // exception.
    asrText.clear();
    speak(tone(1000));
    // An empty result goes to idle without the error hold, and the pad gets the finished byte
    // 0x04, yet history and counters record a failure.
    EXPECT_TRUE(manager->state().is(Kind::idle));
    EXPECT_TRUE(routed.empty());
    ASSERT_EQ(history->records().size(), 1u);
    EXPECT_EQ(history->records()[0].errorMessage, std::optional<std::string>("ASR 返空结果"));
    EXPECT_EQ(frames(), std::vector<BleBytes>{{0x04}});
    EXPECT_EQ(stats["asr_failure_count"], 1);
}

TEST_F(DeviceRoad, AWaitingInputAssistantTakesTheInstructionInstead) {
    connectPad(5);
    std::vector<std::string> instructions;
    int voiceEmpty = 0;
    // The callbacks refer to locals of this test, so no utterance may still be running when its
    // body returns.
    InstructionTaker taker;
    taker.waiting = [] { return true; };
    taker.execute = [&](const std::string& text) { instructions.push_back(text); };
    taker.failVoiceEmpty = [&] { ++voiceEmpty; };
    manager->setInstructionTaker(taker);
    speak(tone(1000));
    // The assistant receives the displayed form, and the router and the history are left out
    // altogether.
    EXPECT_EQ(instructions, std::vector<std::string>{"你好世界/shown"});
    EXPECT_TRUE(routed.empty());
    EXPECT_TRUE(history->records().empty());
    EXPECT_EQ(frames(), (std::vector<BleBytes>{{0x06, 0x01}}));
    // The recording is counted, but the ASR total and the text units are not when the assistant
    // takes the text.
    EXPECT_EQ(stats, (std::map<std::string, std::int64_t>{{"recording_total_count", 1}}));

    asrText.clear();
    speak(tone(1000));
    // An empty result goes to failVoiceEmpty, so execute is not called with an empty instruction.
    EXPECT_EQ(voiceEmpty, 1);
    EXPECT_EQ(instructions.size(), 1u);
    EXPECT_TRUE(history->records().empty());
}

TEST_F(DeviceRoad, EditorModeOpensTheEditorAndAppendsASecondUtterance) {
    connectPad(5);
    // Turning the capsule off makes the result open the editor instead of being delivered at once.
    presentation.capsule = false;
    speak(tone(1000));
    EXPECT_EQ(presentation.calls, std::vector<std::string>{"editor:你好世界/shown"});
    ASSERT_TRUE(presentation.submit);
    presentation.submit("edited");
    // An empty submission sends nothing to the router.
    presentation.submit("");
    EXPECT_EQ(submitted, std::vector<std::string>{"edited"});
    asrText = "第二句";
    speak(tone(1000));
    // The editor is still open, so the second utterance is appended to it instead of opening
    // another.
    EXPECT_EQ(presentation.calls.back(), "append:第二句/shown");
    // The revision hooks get the learning form, one begin for the opening utterance and one append
    // for the next.
    EXPECT_EQ(revisions, (std::vector<std::string>{"begin:你好世界/learn", "append:第二句/learn"}));
    EXPECT_TRUE(routed.empty());

    // The device's edit mode delivers straight to the capsule and the router instead.
    presentation.editorOpen = false;
    manager->setDeviceEditMode(true);
    speak(tone(1000));
    EXPECT_EQ(presentation.calls.back(), "final:第二句/shown");
    EXPECT_EQ(routed.size(), 1u);
}

TEST_F(DeviceRoad, TheHotkeyRoadCountsAndTellsTheDevice) {
    connectPad(5);
    // The same call starts and stops the hotkey recording, and the tone is played in between.
    manager->toggleRecording();
    input.play(tone(500));
    manager->toggleRecording();
    pump();
    EXPECT_TRUE(manager->state().is(Kind::idle));
    // The pad is told the result although it recorded nothing, with button id 1.
    EXPECT_EQ(frames(), (std::vector<BleBytes>{{0x06, 0x01}}));
    // Here the units are 4, not 5: the counted text has the four ideographs without the "/shown"
    // suffix of the device road.
    EXPECT_EQ(stats, (std::map<std::string, std::int64_t>{
                         {"recording_total_count", 1}, {"asr_total_count", 1}, {"asr_text_units", 4}}));

    sim->clearWrites();
    asrError = std::make_exception_ptr(FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady));
    manager->toggleRecording();
    input.play(tone(500));
    manager->toggleRecording();
    pump();
    EXPECT_TRUE(manager->state().is(Kind::error));
    EXPECT_EQ(frames(), std::vector<BleBytes>{failure(1, "ASR Failed")});
    EXPECT_EQ(stats["asr_failure_count"], 1);
}

TEST_F(DeviceRoad, WithoutADeviceLinkOnlyTheLevelAndTheHotPlugWatchAreInstalled) {
    // No pad is connected, so sim is null and pump only drains the event queue.
    manager->setupBLEAudioHandler();
    EXPECT_TRUE(capture.onLevel);
    // The list gains a microphone while the default stays 7, so the change of the list is enough
    // to send the configuration.
    devices.plug({{7, "usb-mic", "USB Mic"}, {9, "dock", "Dock Mic"}}, 7);
    pump();
    EXPECT_EQ(configPushes, 1) << "a hot-plug re-sends the device configuration";

    // A finished utterance still runs without a link (nothing to report to).
    manager->processButtonAAudio(test::wavImage(tone(1000)), std::nullopt, std::nullopt);
    pump();
    EXPECT_EQ(routed.size(), 1u);
    ASSERT_EQ(history->records().size(), 1u) << "a record is written at the result";
    // With no connected pad the source name is the plain "Dialix", without the suffix seen for a
    // connected one.
    EXPECT_EQ(history->records()[0].sourceName, std::optional<std::string>("设备麦克风 · Dialix"));
}

TEST_F(DeviceRoad, WithoutAHistoryStoreTheUtteranceRunsAndLogsNoRecord) {
    connectPad(5);
    EXPECT_TRUE(link->callbacks.onLevel);
    // Only the hook is cleared; the store itself lives on, so the test can check that nothing was
    // written to it.
    manager->deviceRoadHooks().history = nullptr;
    speak(tone(1000));
    EXPECT_TRUE(logHas("[BLE] Audio stream started, buttonId=1, recordId=nil"));
    EXPECT_EQ(routed.size(), 1u);
    EXPECT_TRUE(history->records().empty());
    // The pad gets its usual finished report, which does not depend on a history record.
    EXPECT_EQ(frames(), (std::vector<BleBytes>{{0x06, 0x01}}));
}

TEST_F(DeviceRoad, ARefusedShortStreamLeavesTheHotkeyRecordingAlone) {
    connectPad(5);
    manager->toggleRecording();
    ASSERT_TRUE(manager->state().is(Kind::recording));
    speak(tone(200), 2);  // refused ("Mic busy"), then aborted by the link as too short
    // Both frames carry button 2: the refusal at the start, then the finished report when the link
    // drops the stream as too short.
    EXPECT_EQ(frames(), (std::vector<BleBytes>{failure(2, "Mic busy"), {0x06, 0x02}}));
    // The abort belongs to a stream that was refused, so it must not reset the state of the
    // recording that is running.
    EXPECT_TRUE(manager->state().is(Kind::recording));
    manager->toggleRecording();  // the hotkey recording still ends normally
    pump();
    EXPECT_TRUE(manager->state().is(Kind::idle));
    // The one recognised WAV is the hotkey recording, as the refused stream never gets to the
    // recogniser.
    EXPECT_EQ(recognisedWavs.size(), 1u);
}

}  // namespace
}  // namespace kh
