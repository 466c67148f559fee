// The voice road as the composition root builds it, over port doubles: the global hotkey toggles
// the manager, the capture manager records the fake microphone, and a recording that no
// recogniser can take stays in the real history store with its audio; the overlay's cancel
// callback is not needed for that. The cloud keys come from the credential store.

#include "app/voice_composition.h"

#include "asr/models/asr_model_manager.h"
#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_audio_devices.h"
#include "platform/fake/fake_audio_input.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_global_hotkey.h"
#include "platform/fake/fake_http_client.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/voice_input_manager.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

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

}  // namespace
}  // namespace kh
