/*
 * Runs the voice manager against a simulated pad in virtual time, so a test can speak into the pad
 * and then inspect what was recognised, routed, stored and written back. SetUp builds the manager
 * and points its hooks at recording members; connectPad then adds the simulator, the link and the
 * device handlers, and is left out by tests that want no device. Audio enters through speak or the
 * scripted push-to-talk, passes the scripted recogniser, and ends in members such as routed, stats
 * and frames(). Time moves only through advance, while pump delivers work that is already queued.
 */
#pragma once
// The device road over a real device link: a simulated pad behind BLEManager (virtual time), the
// voice manager with a scripted whole-utterance recogniser, the real history store, a recording
// overlay and a presentation double, and a capture whose computer-microphone push-to-talk is
// scripted.

#include "asr/asr_error.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/protocol/gatt_profile.h"
#include "device/sim/device_simulator.h"
#include "manager_test_support.h"
#include "platform/fake/fake_audio_devices.h"
#include "platform/fake/fake_audio_input.h"
#include "presentation_double.h"
#include "support/microphone_capture.h"
#include "voice/capture/pcm_audio.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/device_road_link.h"
#include "voice/manager/history_voice_history.h"
#include "voice/manager/voice_input_manager.h"

#include <cmath>
#include <map>

namespace kh::test {

inline const std::string kPad = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0D001";

// The hotkey capture of the port, plus a scripted computer-microphone push-to-talk.
class PttCapture final : public VoiceCapture {
public:
    // Hotkey recording goes through the real port over the fake input, while the push-to-talk
    // calls stay in this class and never reach port_.
    explicit PttCapture(AudioInput& input) : port_(input) {}
    MicPermission permission() const override { return port_.permission(); }
    QCoro::Task<bool> requestPermission() override { return port_.requestPermission(); }
    std::optional<std::string> startRecording() override { return port_.startRecording(); }
    std::string stopRecording() override { return port_.stopRecording(); }
    bool isRecording() const override { return port_.isRecording(); }
    void setOnPCMChunk(PcmChunkHandler handler) override { port_.setOnPCMChunk(std::move(handler)); }
    // An empty result means the start succeeded; setting pttStartError makes the start fail after
    // the device id has been noted.
    std::optional<std::string> startSystemMicPTT(std::uint32_t deviceId) override {
        pttStarts.push_back(deviceId);
        return pttStartError;
    }
    std::string stopSystemMicPTT() override {
        ++pttStops;
        return pttWav;
    }
    // The handler is only kept, not handed to port_, so tests can check that one was installed.
    void setOnLevel(std::function<void(float)> handler) override { onLevel = std::move(handler); }

    std::optional<std::string> pttStartError;
    std::string pttWav;
    std::vector<std::uint32_t> pttStarts;
    int pttStops = 0;
    std::function<void(float)> onLevel;

private:
    test::MicrophoneCapture port_;
};

// `samples` as the capture's WAV image (44-byte header + 16 kHz mono s16le PCM).
inline std::string wavImage(const std::vector<std::int16_t>& samples) {
    return createWav(pcmBytes(samples));
}

// A 440 Hz tone of `ms` milliseconds at `amplitude`.
inline std::vector<std::int16_t> tone(int ms, double amplitude = 6000) {
    // 16 kHz is 16 samples per millisecond, so tone(1000) has 16000 samples, or 32000 bytes of
    // PCM.
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(ms) * 16);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
    // With the default amplitude the RMS is about 6000 / 1.414 = 4243, far above the loudness
    // bound of 320. The amplitude must stay within the int16 range for the cast to hold.
    return pcm;
}

class DeviceRoadFixture : public VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        // Sends the event log to this test's own directory; TearDown undoes it, because the
        // override outlives the fixture object.
        DeviceEventLog::overridePathForTesting(dir.path() / "ble-events.log");
        history = std::make_unique<RecognitionHistoryManager>(dir.path() / "history.json",
                                                              dir.path() / "audio", *settings);
        storeHistory = std::make_unique<HistoryManagerVoiceHistory>(*history);
        // The single microphone is also the default one, so a push-to-talk start is expected to
        // ask for id 7.
        devices.devices = {{7, "usb-mic", "USB Mic"}};
        devices.defaultId = 7;
        VoiceManagerDeps deps;
        deps.settings = settings.get();
        deps.clock = &clock;
        deps.capture = &capture;
        deps.overlay = &overlay;
        deps.devices = &devices;
        deps.cloudKeys = [] { return doubao::Keys{}; };
        manager = std::make_unique<VoiceInputManager>(deps);
        manager->attachHistory(storeHistory.get());

        DeviceRoadHooks& hooks = manager->deviceRoadHooks();
        hooks.history = history.get();
        hooks.presentation = &presentation;
        // Gives each form of the text its own suffix, so a test can see which form reached which
        // receiver. An empty text keeps an empty display form, which lets the manager still
        // recognise an empty result, although its learning form becomes "/learn".
        hooks.postprocess = [](const std::string& text, bool) {
            RecognitionPostprocessResult r;
            r.raw = text;
            r.itn = r.programming = text;
            r.learning = text + "/learn";
            r.display = text.empty() ? text : text + "/shown";
            return r;
        };
        hooks.routeAsrText = [this](const std::string& text, const std::string& learning) {
            routed.push_back(text + "|" + learning);
        };
        hooks.route = [this](const std::string& text) { submitted.push_back(text); };
        hooks.beginRevision = [this](const std::string& l) { revisions.push_back("begin:" + l); };
        hooks.appendRevision = [this](const std::string& l) { revisions.push_back("append:" + l); };

        RecognitionRoad& road = manager->recognitionRoad();
        // Notes the limit and the audio before any wait or error, so a recognition that is held or
        // fails is counted too. The arguments are taken by value because they must survive the
        // suspension.
        road.runASR = [this](std::string wav, ASRContext, double limit,
                             TaskHandle task) -> QCoro::Task<std::string> {
            limits.push_back(limit);
            recognisedWavs.push_back(wav);
            if (asrGate) {
                // The local copy keeps the gate alive while this coroutine is suspended, even if
                // the test replaces asrGate.
                const auto gate = asrGate;
                co_await gate->control->ended();
            }
            // Checked after the gate, so a cancel during the wait wins over both the scripted
            // error and the text.
            if (task && task->cancelled()) throw TaskCancelled();
            if (asrError) std::rethrow_exception(asrError);
            std::string text = asrText;  // co_return of a member would move it out
            co_return text;
        };
        road.fallbackLocalASR = [this](std::string, ASRContext) -> QCoro::Task<std::optional<std::string>> {
            ++fallbackCalls;
            std::optional<std::string> answer = fallback;
            co_return answer;
        };
        // Amounts add up per key and unreported keys stay absent, which lets tests compare the
        // whole map.
        manager->setHourlyStat([this](const std::string& key, std::int64_t n) { stats[key] += n; });
        manager->setDeviceConfigPush([this] { ++configPushes; });
        manager->setMicCaptureEmptyNotice([this] { ++emptyNotices; });
    }
    // The gate is released and the queue pumped first, so a held recognition finishes while the
    // manager still exists. The manager goes before voiceLink, to which it holds a plain pointer,
    // and voiceLink goes before the link it was made from.
    void TearDown() override {
        if (asrGate) asrGate->release();
        pump();
        manager.reset();
        voiceLink.reset();
        link.reset();
        DeviceEventLog::overridePathForTesting({});
        VoiceFixture::TearDown();
    }

    // A pad of `protocol` connected through a scan, the device road's handlers on it.
    void connectPad(std::uint8_t protocol = 5) {
        auto central = std::make_unique<DeviceSimulator>(clock);
        // The pointer is taken before ownership moves into BLEManager, so it is valid only as long
        // as link. A test that resets link itself must also null sim, since pump uses it.
        sim = central.get();
        // A pad must speak protocol 5; a stick of the older protocols stands for the rest.
        SimulatedDevice pad =
            protocol == 5 ? SimulatedDevice::dialixPad(kPad) : SimulatedDevice::spindleStick(kPad);
        pad.protocolVersion = protocol;
        sim->addAdvertiser(pad);
        link = std::make_unique<BLEManager>(std::move(central), *settings, clock, BLEManager::Options{});
        pump();
        link->startScan();
        pump();
        for (const auto& d : link->discoveredDevices())
            if (d.id == kPad) link->connect(d);
        pump();
        advance(Millis(500));
        // A failed ASSERT returns from this helper only; the calling test runs on.
        ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
        voiceLink = makeBleVoiceLink(*link);
        // The link has to be attached before setupBLEAudioHandler, which without one installs no
        // stream handlers.
        manager->attachDeviceVoiceLink(voiceLink.get());
        manager->setupBLEAudioHandler();
        // Drops what was written while connecting, so frames() starts out empty.
        sim->clearWrites();
    }
    void pump() {
        // Simulator and event queue can each create work for the other, so they take turns for a
        // fixed number of rounds. The clock does not move here.
        for (int i = 0; i < 20; ++i) {
            if (sim) sim->flush();
            drain();
        }
    }
    void advance(Millis total) {
        // Small steps let timers and queued work interleave as they fall due. A total that is no
        // multiple of 20 ms is rounded up: 3110 ms runs 156 steps, or 3120 ms.
        for (Millis done{0}; done < total; done += Millis(20)) {
            clock.advance(Millis(20));
            pump();
        }
    }
    // The pad streams `pcm` with Button `button` held, and the stream's end is drained.
    void speak(const std::vector<std::int16_t>& pcm, std::uint8_t button = 1) {
        AudioStreamScript script;
        script.buttonId = button;
        const Millis length = sim->streamPcm(kPad, pcm, script);
        advance(length + Millis(400));
    }
    // Control frames the host wrote to the pad since the last clear.
    // (the voice reports only: voice states 4 and 5, notifications 0x06 and 0x07).
    std::vector<BleBytes> frames() const {
        std::vector<BleBytes> out;
        for (auto& f : sim->writtenFrames(kPad, std::string(MoorPanelBLE::controlCharUUID)))
            if (!f.empty() && f[0] >= 0x04 && f[0] <= 0x07) out.push_back(f);
        return out;
    }
    // The text follows the button id with neither length nor terminator: failure(2, "Mic busy") is
    // 0x07, 0x02 and eight characters.
    static BleBytes failure(std::uint8_t button, const std::string& text) {
        BleBytes f{0x07, button};
        f.insert(f.end(), text.begin(), text.end());
        return f;
    }
    // Without this setting the pad's 0x19 and 0x14 controls have no effect on the capture.
    void useSystemMic() { settings->set("micSourceMode", 1); }

    FakeAudioInput input;
    // Holds a reference to input, which therefore has to be declared first.
    PttCapture capture{input};
    FakeAudioDevices devices;
    RecordingOverlay overlay;
    RecordingPresentation presentation;
    std::unique_ptr<RecognitionHistoryManager> history;
    std::unique_ptr<HistoryManagerVoiceHistory> storeHistory;
    std::unique_ptr<VoiceInputManager> manager;
    DeviceSimulator* sim = nullptr;
    std::unique_ptr<BLEManager> link;
    std::unique_ptr<DeviceVoiceLink> voiceLink;

    std::string asrText = "你好世界";
    std::exception_ptr asrError;
    std::shared_ptr<Gate> asrGate;
    // Left empty, it stands for a local fallback that gave no answer.
    std::optional<std::string> fallback;
    int fallbackCalls = 0;
    std::vector<double> limits;
    std::vector<std::string> recognisedWavs, routed, submitted, revisions;
    std::map<std::string, std::int64_t> stats;
    int configPushes = 0, emptyNotices = 0;
};

}  // namespace kh::test
