// The voice road as the composition root builds it, over port doubles: the global hotkey toggles
// the manager, the capture manager records the fake microphone, and a recording that no
// recogniser can take stays in the real history store with its audio; the overlay's cancel
// callback is not needed for that. The cloud keys come from the credential store. The focused
// agent session's project words, once computed, prewarm the project engine.

#include "app/voice_composition.h"

#include "agents/hooks/hook_session.h"
#include "asr/models/asr_model_manager.h"
#include "base/clock.h"
#include "base/settings.h"
#include "manager_test_support.h"
#include "platform/fake/fake_audio_devices.h"
#include "platform/fake/fake_audio_input.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_global_hotkey.h"
#include "platform/fake/fake_http_client.h"
#include "platform/fake/fake_synthetic_input.h"
#include "recognition_boost/project_hotword_provider.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "routing/pty_injector.h"
#include "support/test_files.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/voice_input_manager.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <algorithm>
#include <filesystem>

namespace kh {
namespace {

// The fake microphone, with a device that can go away while it records.
class LosableInput final : public AudioInput {
public:
    MicPermission permission() const override { return inner.permission(); }
    QCoro::Task<bool> requestPermission() override { return inner.requestPermission(); }
    AudioStartResult start(std::uint32_t deviceId, PcmChunkHandler onChunk) override {
        return inner.start(deviceId, std::move(onChunk));
    }
    void stop() override { inner.stop(); }
    bool isCapturing() const override { return inner.isCapturing(); }
    void setOnError(CaptureErrorHandler onError) override { onError_ = std::move(onError); }
    void lose() {
        inner.stop();
        if (onError_) onError_("device removed");
    }
    FakeAudioInput inner;

private:
    CaptureErrorHandler onError_;
};

class Composition : public ::testing::Test {
protected:
    void SetUp() override {
        settings = std::make_unique<SettingsStore>(home.path() / "settings.json");
        registerStandardDefaults(*settings);
        VoicePorts ports;
        ports.makeAudioInput = [this] {
            auto input = std::make_unique<LosableInput>();
            inputs.push_back(input.get());
            return std::unique_ptr<AudioInput>(std::move(input));
        };
        ports.makeAudioDevices = [] { return std::make_unique<FakeAudioDevices>(); };
        ports.makeGlobalHotkey = [this] {
            auto h = std::make_unique<FakeGlobalHotkey>();
            hotkey = h.get();
            return std::unique_ptr<GlobalHotkey>(std::move(h));
        };
        ports.makeCredentialStore = [this] {
            auto store = std::make_unique<FakeCredentialStore>();
            store->secrets = {{"doubaoAppKey", " app "}, {"doubaoAccessKey", "access"}};
            credentials = store.get();
            return std::unique_ptr<CredentialStore>(std::move(store));
        };
        voice = std::make_unique<VoiceComposition>(*settings, Clock::instance(), nullptr, false, ports);
        voice->wireHotkey();
        voice->wireCollaborators();
        voice->wireLocalRecogniser(models);
        voice->wireOverlayCallbacks();
        drain();
    }
    void drain() {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    void pressHotkey() {
        ASSERT_FALSE(hotkey->registered.empty());
        const HotkeySpec combo = hotkey->registered.begin()->second.first;  // Option+1 by default
        hotkey->key(combo.keyCode, combo.modifiers, true);
        hotkey->key(combo.keyCode, combo.modifiers, false);
        drain();
    }
    LosableInput* capturing() {
        for (auto* i : inputs)
            if (i->isCapturing()) return i;
        return nullptr;
    }

    test::TempHome home;  // the history and models folders land inside
    std::unique_ptr<SettingsStore> settings;
    std::vector<LosableInput*> inputs;
    FakeGlobalHotkey* hotkey = nullptr;
    FakeCredentialStore* credentials = nullptr;
    FakeHttpClient http;
    ASRModelManager models{http};  // nothing checked: no local models
    std::unique_ptr<VoiceComposition> voice;
};

TEST_F(Composition, TheHotkeyRecordsAndAnUnrecognisedRecordingStaysInTheHistoryWithItsAudio) {
    VoiceInputManager& manager = voice->manager();
    EXPECT_TRUE(manager.isConfigured() == false) << "local engine without models";
    settings->set("asrEngine", "doubao");
    EXPECT_TRUE(manager.isConfigured()) << "the keys came from the credential store, trimmed";
    settings->set("asrEngine", "local");

    pressHotkey();
    ASSERT_EQ(manager.state().kind, VoiceInputState::Kind::recording);
    LosableInput* mic = capturing();
    ASSERT_NE(mic, nullptr);
    mic->inner.play(std::vector<std::int16_t>(16'000, 900));
    pressHotkey();
    EXPECT_EQ(manager.state().kind, VoiceInputState::Kind::error);
    const auto& records = voice->history().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].isSuccess);
    EXPECT_EQ(records[0].phase, ProcessingPhase::failed);
    const auto audio = voice->history().audioFile(records[0].id);
    ASSERT_TRUE(std::filesystem::exists(audio));
    EXPECT_EQ(std::filesystem::file_size(audio), 44u + 32'000u);
}

TEST_F(Composition, AMicrophoneLostMidRecordingKeepsWhatWasCapturedAndTheNextToggleWorks) {
    VoiceInputManager& manager = voice->manager();
    pressHotkey();
    LosableInput* mic = capturing();
    ASSERT_NE(mic, nullptr);
    mic->inner.play(std::vector<std::int16_t>(8'000, 900));
    mic->lose();
    drain();
    pressHotkey();  // the user stops the recording that lost its microphone
    EXPECT_EQ(manager.state().kind, VoiceInputState::Kind::error);
    ASSERT_EQ(voice->history().records().size(), 1u);
    const auto audio = voice->history().audioFile(voice->history().records()[0].id);
    ASSERT_TRUE(std::filesystem::exists(audio));
    EXPECT_EQ(std::filesystem::file_size(audio), 44u + 16'000u) << "what was captured before the loss";

    manager.cancelActiveRecognition();  // the user dismisses the error
    pressHotkey();
    EXPECT_EQ(manager.state().kind, VoiceInputState::Kind::recording) << "the next toggle records again";
    ASSERT_NE(capturing(), nullptr);
}

}  // namespace
}  // namespace kh

namespace kh {
namespace {

// The settings page edits the cloud keys key by key: each edit is taken at once (trimmed), and
// the credential store ends holding the last one; an emptied key is removed.
TEST_F(Composition, EditedCloudKeysAreStoredAsTheyWereLastTyped) {
    ASSERT_NE(credentials, nullptr);
    int announced = 0;
    QObject::connect(voice.get(), &VoiceComposition::cloudKeysChanged, [&] { ++announced; });
    for (const char* typed : {"n", "ne", "new", "new-app "})
        voice->setCloudKeys(typed, "access");
    voice->setCloudKeys("new-app", "");
    drain();
    EXPECT_EQ(voice->cloudKeys().appKey, "new-app");
    EXPECT_EQ(voice->cloudKeys().accessKey, "");
    EXPECT_EQ(credentials->secrets.at("doubaoAppKey"), "new-app");
    EXPECT_EQ(credentials->secrets.count("doubaoAccessKey"), 0u);
    EXPECT_EQ(announced, 5);
    voice->setCloudKeys(" new-app", "");  // the same keys after trimming: nothing to do
    EXPECT_EQ(announced, 5);
}

// The project engine's prewarm with the focused session's words, as the composition joins it up:
// the router's free mode resolves the latest active agent session, whose folder's words the
// provider computes on its worker when asked to warm them; once they are there the project
// engine is loaded with the whole context, project words included, before any recording.
TEST_F(Composition, WarmedProjectWordsPrewarmTheProjectEngine) {
    ProjectHotwordProvider::resetCacheForTesting();
    const auto project = home.path() / "work" / "orbit-tracker";
    test::writeFile(project / "src" / "StarChart.ts", "export function computeParallax() {}\n");
    FakeSyntheticInput input;
    FakeClipboard clipboard;
    KeyboardSimulator keyboard(input, clipboard, *settings);
    PtyInjector injector;
    InputRouter router(keyboard, injector, *settings);
    InputRouter::Hooks hooks;
    hooks.activeSessionResolver = [project]() -> std::optional<HookSession> {
        HookSession s;
        s.id = "orbit-1";
        s.cwd = project.string();
        return s;
    };
    router.setHooks(hooks);
    voice->wireRecognitionRoad(&router, &keyboard);
    test::FakeLocalModels localModels(home.path() / "local-models");
    test::FakeStreamingEngine general("general"), projectEngine("project");
    voice->manager().attachLocalRecognition(&localModels, nullptr, &general, &projectEngine);
    // The composition goes before the router, the engines and the models it points at.
    const struct Release {
        std::unique_ptr<VoiceComposition>& voice;
        ~Release() { voice.reset(); }
    } release{voice};

    voice->warmProjectWords();
    ProjectHotwordProvider::drainWorkerForTesting();
    drain();
    ASSERT_EQ(projectEngine.reloads.size(), 1u) << "prewarmed once the words were computed";
    const auto& loaded = projectEngine.reloads[0];
    const auto has = [&](const std::string& w) {
        return std::any_of(loaded.begin(), loaded.end(), [&](const ASRHotword& h) { return h.word == w; });
    };
    for (const char* w : {"orbit-tracker", "StarChart", "computeParallax", "Claude Code"})
        EXPECT_TRUE(has(w)) << w;
    EXPECT_TRUE(general.reloads.empty());

    // The same folder again: the words are at hand, nothing is computed or loaded again.
    voice->warmProjectWords();
    ProjectHotwordProvider::drainWorkerForTesting();
    drain();
    EXPECT_EQ(projectEngine.reloads.size(), 1u);
}

}  // namespace
}  // namespace kh
