#pragma once
// What the composition root makes for the voice road and how it joins it up: the microphone
// capture, the recognition history, the global hotkey, the local recognisers and the cloud keys
// around one VoiceInputManager, plus the adapters that let the manager drive the recording
// overlay. The application calls the wiring steps in its start-up order.

#include "asr/asr_types.h"
#include "asr/doubao_asr_client.h"
#include "asr/doubao_keys.h"
#include "platform/credential_store.h"
#include "voice/manager/task_control.h"
#include "voice/manager/voice_ports.h"
#include "voice/voice_types.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kh {

class ASRModelManager;

class AudioCaptureManager;
class AudioDevices;
class AudioInput;
class BLEManager;
class DeviceActionSink;
class DeviceControls;
class Clock;
class CredentialStore;
class DoubaoASRClient;
class FunASRSeacoEngine;
class FunASRStreamingEngine;
class GlobalHotkey;
class GlobalHotkeyManager;
class HistoryRetry;
class BenchRecognizer;
class VoiceBenchRecognizer;
class InputRouter;
class KeyboardSimulator;
class PresentationOverlay;
class RecognitionRevisions;
class ResultPresenter;
class WholeUtteranceRecognizer;
class OfflineTextRecognizer;
class RecognitionHistoryManager;
class RecordingOverlayController;
class SettingsStore;
class VoiceInputManager;

struct VoicePorts {
    std::function<std::unique_ptr<AudioInput>()> makeAudioInput;            // makeAudioInput() when empty
    std::function<std::unique_ptr<AudioDevices>()> makeAudioDevices;        // makeAudioDevices() when empty
    std::function<std::unique_ptr<GlobalHotkey>()> makeGlobalHotkey;        // makeGlobalHotkey() when empty
    std::function<std::unique_ptr<CredentialStore>()> makeCredentialStore;  // makeCredentialStore()
    // For tests: applied to each whole-utterance cloud client (a loopback service's certificate).
    std::function<void(DoubaoASRClient&)> configureCloudClient;
    // For tests: makes the streaming cloud session (the configured service's when empty).
    std::function<std::shared_ptr<StreamingASRSession>(DoubaoClientConfig)> makeCloudSession;
};

class VoiceComposition : public QObject {
    Q_OBJECT
public:
    VoiceComposition(SettingsStore& settings, Clock& clock, RecordingOverlayController* overlay,
                     bool headless, VoicePorts ports = {}, QObject* parent = nullptr);
    ~VoiceComposition() override;

    VoiceInputManager& manager() { return *manager_; }
    RecognitionHistoryManager& history() { return *history_; }
    // The computer-microphone capture (the device configuration push arms its pre-roll).
    AudioCaptureManager& captureManager() { return *capture_; }

    // Start-up wiring steps, in the application's order.
    void wireHotkey();         // the hotkey toggles the manager; its key grab starts
    void wireCollaborators();  // the history (the device link joins with the device road)
    // The model store's folders, the offline recogniser over them, the local-engine observer.
    void wireLocalRecogniser(ASRModelManager& store);
    void refreshLocalRecognition();  // a main-thread task; returns at once
    void wireOverlayCallbacks();     // the overlay's cancel callback aborts the recognition
    // Whole-utterance recognition, the post-processing chain, revisions and the presentation
    // through the router (typing on the keyboard for editor submissions).
    void wireRecognitionRoad(InputRouter* router, KeyboardSimulator* keyboard);
    // The focused agent session (as the router resolves it) may have changed: its project's words
    // are computed on the provider's worker when they are not at hand, and the project engine is
    // prewarmed with them once they are. Returns at once; nothing before wireRecognitionRoad.
    void warmProjectWords();

    // The device road on the device link (each step does nothing but the manager's own part
    // without one): Button A's audio and push-to-talk, the control commands, and the action
    // events forwarded to the scene modes' controller (absent: none is made, nothing forwarded).
    void setupBLEAudioHandler(BLEManager* link);
    void setupBLEControlHandler(BLEManager* link);
    void setupDeviceActionHandler(BLEManager* link, std::shared_ptr<DeviceActionSink> controller = nullptr);
    DeviceControls* deviceControls() { return deviceControls_.get(); }

    ResultPresenter* presenter() { return presenter_.get(); }
    // For the settings pages: the hotkey manager (after wireHotkey), the input devices, and the
    // cloud keys as loaded or last edited; setting them stores them in the credential store
    // (an empty key is removed) and announces `cloudKeysChanged`.
    GlobalHotkeyManager* hotkeyManager() { return hotkeyManager_.get(); }
    AudioDevices* audioDevices() { return devices_.get(); }
    const doubao::Keys& cloudKeys() const { return keys_; }
    void setCloudKeys(const std::string& appKey, const std::string& accessKey);
    // The keys as they are being typed: in use at once, stored only by a later saveCloudKeys()
    // (so that the store is not written, nor its prompt opened, at every keystroke).
    void editCloudKeys(const std::string& appKey, const std::string& accessKey);
    // Stores the keys when the store does not hold them yet (edited keys, or an explicit save
    // after a failed write); nothing when it does.
    void saveCloudKeys();
    // Where the keys' last store stands: `failed` keeps the keys in memory for this run only,
    // with the store's answer (`unavailable`: no store; `failed`: it refused) and its error text.
    struct CloudKeySave {
        enum class Kind { none, saving, saved, failed };
        Kind kind = Kind::none;
        CredentialStatus status = CredentialStatus::ok;
        std::string error;
        // `failed` for keys an earlier version kept in the settings file: they stay there (and
        // are used) until the store takes them.
        bool keptInSettings = false;
    };
    const CloudKeySave& cloudKeysSave() const { return keySave_; }
    RecognitionRevisions* revisions() { return revisions_.get(); }
    // What the benchmark socket asks; made with the recognition road.
    std::shared_ptr<BenchRecognizer> benchRecognizer() const;
    // Reads the cloud keys from the credential store (at start, and again when asked); returns at
    // once. Keys typed while the read is out win over what it finds, in memory and in the store.
    void loadCloudKeys();

signals:
    void cloudKeysChanged();
    // `cloudKeysSave` changed.
    void cloudKeysSaveChanged();

private:
    // The dictation road's hops (hotkey → manager → presentation → router), and the device road's
    // deliveries and the editor's typing; installed by the wiring steps above.
    void toggleFromHotkey();
    QCoro::Task<void> presentRecognizedText(std::string text, RecognitionSource source, std::string method,
                                            std::optional<int> session, TaskHandle task);
    void routeHotkeyText(const std::string& text, const std::string& learning);
    void routeDeviceText(const std::string& text, const std::string& learning);
    void routeDeviceSubmission(const std::string& text);
    void typeEditorSubmission(const std::string& text);

    QCoro::Task<void> storeCloudKeys();
    // The start-up read (or a later one) came back: merged with what was typed meanwhile.
    void takeLoadedKeys(const doubao::Keys& loaded);
    // An edit to `keys` while a read is out.
    void noteTypedKeys(const doubao::Keys& keys);
    SettingsStore& settings_;
    Clock& clock_;
    RecordingOverlayController* overlayController_;
    bool headless_;
    VoicePorts ports_;
    doubao::Keys keys_;
    doubao::Keys storedKeys_;     // what the credential store holds, as far as we know
    bool storingKeys_ = false;    // one writer at a time, so the last edit is the one stored
    bool storeWanted_ = false;    // the keys in memory were given to be stored (not only being typed)
    std::uint64_t keysLoad_ = 0;  // the newest read of the store (an older one is dropped)
    bool keysReadOut_ = false;    // that read has not come back yet
    // Per key, while that read is out: typed or on its way to the store (the read does not replace
    // it in memory), and written with the store's confirmation (the read does not say what it holds).
    struct KeysDuringLoad {
        bool appKept = false, accessKept = false;
        bool appWritten = false, accessWritten = false;
    };
    KeysDuringLoad keysDuringLoad_;
    CloudKeySave keySave_;

    std::unique_ptr<AudioCaptureManager> capture_;
    std::unique_ptr<AudioInput> permissionProbe_;
    std::unique_ptr<VoiceCapture> captureAdapter_;
    std::unique_ptr<VoiceOverlay> overlayAdapter_;
    std::unique_ptr<AudioDevices> devices_;
    std::unique_ptr<RecognitionHistoryManager> history_;
    std::unique_ptr<VoiceHistory> historyAdapter_;
    std::unique_ptr<GlobalHotkey> hotkey_;
    std::unique_ptr<GlobalHotkeyManager> hotkeyManager_;
    std::unique_ptr<LocalModels> models_;
    std::shared_ptr<FunASRStreamingEngine> generalEngine_, projectEngine_;
    std::unique_ptr<LocalStreamingEngine> generalAdapter_, projectAdapter_;
    std::unique_ptr<FunASRSeacoEngine> offline_;
    std::unique_ptr<OfflineRecognizer> offlineAdapter_;
    std::unique_ptr<CredentialStore> credentials_;
    std::unique_ptr<OfflineTextRecognizer> offlineText_;
    std::unique_ptr<WholeUtteranceRecognizer> recognizer_;
    std::unique_ptr<PresentationOverlay> presentationOverlay_;
    std::unique_ptr<RecognitionRevisions> revisions_;
    std::unique_ptr<ResultPresenter> presenter_;
    std::unique_ptr<HistoryRetry> historyRetry_;
    std::shared_ptr<VoiceBenchRecognizer> bench_;
    std::unique_ptr<DeviceVoiceLink> deviceLink_;
    std::unique_ptr<DeviceControls> deviceControls_;
    InputRouter* router_ = nullptr;
    std::string warmedFolder_;  // the project folder whose words were last asked for, and when
    std::optional<std::chrono::steady_clock::time_point> warmedAt_;
    KeyboardSimulator* keyboard_ = nullptr;
    std::unique_ptr<VoiceInputManager> manager_;
};

}  // namespace kh
