#pragma once
// Fixture of the streaming driver's tests: a driver over the port capture with the fake
// microphone, scripted cloud sessions, two fake local engines and model folders on disk.

#include "support/microphone_capture.h"
#include "voice/manager/hotwords.h"
#include "voice/manager/streaming_driver.h"

#include "manager_test_support.h"
#include "platform/fake/fake_audio_input.h"

namespace kh::test {

struct FinishOutcome {
    bool done = false;
    std::optional<std::string> value;
};

inline QCoro::Task<void> runFinish(StreamingDriver& driver, FinishOutcome* out, TaskHandle caller = nullptr) {
    out->value = co_await driver.finishStreaming(caller);
    out->done = true;
}

inline std::vector<std::int16_t> samples(std::size_t n) {
    return std::vector<std::int16_t>(n, 1000);
}

class DriverFixture : public VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        models = std::make_unique<FakeLocalModels>(dir.path() / "models");
        StreamingDriverDeps deps;
        deps.settings = settings.get();
        deps.clock = &clock;
        deps.capture = &capture;
        deps.overlay = &overlay;
        deps.cloudKeys = [this] { return keys; };
        deps.makeCloudSession = [this](DoubaoClientConfig config) {
            cloudConfigs.push_back(config);
            auto s = std::make_shared<ScriptedSession>(cloudScript);
            cloudSessions.push_back(s);
            return std::static_pointer_cast<StreamingASRSession>(s);
        };
        deps.buildContext = [this](bool project) { return project ? fullContext : generalContext; };
        driver = std::make_unique<StreamingDriver>(deps);
        driver->setLocalModels(models.get());
        driver->setLocalEngines(&general, &project);
        fullContext.hotwords = {{"Kestrel", 30}, {"Widget", 20}, {"Claude", 10}};
        generalContext.hotwords = {{"Kestrel", 30}, {"Claude", 10}};
        // The project engine stays loading unless a test lets its prewarm end.
        project.prepareGate = std::make_shared<Gate>();
    }
    void TearDown() override {
        // Let every gated step end so no coroutine frame outlives the test.
        for (auto* e : {&general, &project}) {
            if (e->prepareGate) e->prepareGate->release();
            for (auto& s : e->sessions) {
                s->startGate->release();
                s->finishGate->release();
            }
        }
        for (auto& s : cloudSessions) {
            s->startGate->release();
            s->finishGate->release();
        }
        driver.reset();
        VoiceFixture::TearDown();
    }

    // Opens a stream with the full context (capsule session 7) and starts the capture.
    void open() {
        if (!capture.isRecording()) capture.startRecording();
        driver->startStreamingIfSupported(fullContext, 7);
    }
    ScriptedSession& lastLocal() {
        auto& e = !project.sessions.empty() && (general.sessions.empty()) ? project : general;
        return *e.sessions.back();
    }

    FakeAudioInput input;
    test::MicrophoneCapture capture{input};
    RecordingOverlay overlay;
    doubao::Keys keys;
    SessionScript cloudScript;
    std::vector<DoubaoClientConfig> cloudConfigs;
    std::vector<std::shared_ptr<ScriptedSession>> cloudSessions;
    FakeStreamingEngine general{"general"};
    FakeStreamingEngine project{"project"};
    std::unique_ptr<FakeLocalModels> models;
    ASRContext fullContext;
    ASRContext generalContext;
    std::unique_ptr<StreamingDriver> driver;
};

}  // namespace kh::test
