/*
 * Builds the voice manager with its platform pieces and wires the optional ones: hotkey, history,
 * local recogniser and overlay callbacks. Small adapters turn the concrete capture, overlay and
 * history classes into the interfaces the manager works with. The composition owns the engines,
 * adapters and stores and lends them as raw pointers, so they have to outlive the manager. The
 * constructor comes first; the wire methods then attach to the manager it made, and
 * refreshLocalRecognition asks that manager to look at the local recogniser again.
 */
#include "voice/manager/voice_composition.h"

#include "asr/local/funasr_seaco_engine.h"
#include "asr/local/funasr_streaming_engine.h"
#include "base/app_paths.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "platform/audio_devices.h"
#include "platform/audio_input.h"
#include "platform/credential_store.h"
#include "platform/global_hotkey.h"
#include "ui/overlay/recording_overlay_controller.h"
#include "voice/capture/audio_capture_manager.h"
#include "voice/capture/global_hotkey_manager.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/local_engine_adapters.h"
#include "voice/manager/voice_input_manager.h"

#include <QPointer>

#include <cstring>
#include <mutex>

namespace kh {

namespace {

// The hotkey road's capture over the capture manager; the permission comes from the port.
class CaptureManagerVoiceCapture final : public VoiceCapture {
public:
    CaptureManagerVoiceCapture(AudioCaptureManager& capture, AudioInput* permission)
        : capture_(capture), permission_(permission) {}
    // Without a permission port the microphone counts as granted, and requestPermission answers
    // true without asking.
    MicPermission permission() const override {
        return permission_ ? permission_->permission() : MicPermission::granted;
    }
    QCoro::Task<bool> requestPermission() override {
        if (!permission_) co_return true;
        const bool granted = co_await permission_->requestPermission();
        co_return granted;
    }
    std::optional<std::string> startRecording() override {
        const CaptureStartResult r = capture_.startRecording();
        // An absent value means the capture runs; otherwise the caller gets the error to show.
        if (r.ok) return std::nullopt;
        return r.error;
    }
    std::string stopRecording() override { return capture_.stopRecording(); }
    bool isRecording() const override { return capture_.isRecording(); }
    void setOnPCMChunk(PcmChunkHandler handler) override {
        // An empty handler is passed on as null rather than wrapped, since the wrapper would look
        // set and still call it for each chunk.
        if (!handler) {
            capture_.setOnPCMChunk(nullptr);
            return;
        }
        capture_.setOnPCMChunk([handler = std::move(handler)](std::string_view pcm) {
            // Pairs bytes into 16-bit samples, low byte first, whatever the byte order of the
            // machine: 0x34 0x12 gives 0x1234 (4660) and 0xFF 0xFF gives -1. An odd last byte is
            // left out, as 5 bytes make 2 samples.
            std::vector<std::int16_t> samples(pcm.size() / 2);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const auto lo = static_cast<unsigned char>(pcm[2 * i]);
                const auto hi = static_cast<unsigned char>(pcm[2 * i + 1]);
                samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
            }
            handler(samples);
        });
    }

private:
    AudioCaptureManager& capture_;
    AudioInput* permission_;
};

// Passes the manager's calls to the overlay controller, turning UTF-8 strings into QString. The
// controller is borrowed and must outlive this object.
class ControllerOverlay final : public VoiceOverlay {
public:
    explicit ControllerOverlay(RecordingOverlayController& c) : c_(c) {}
    int showButtonA(bool suppressBadge) override { return c_.showButtonA(suppressBadge); }
    void showProcessing(const std::string& label, std::optional<int> session) override {
        c_.showProcessing(QString::fromStdString(label), session);
    }
    void updateDraft(const std::string& text, std::optional<int> session) override {
        c_.updateDraft(QString::fromStdString(text), session);
    }
    void dismissOrRestoreEditing(std::optional<int> session) override { c_.dismissOrRestoreEditing(session); }
    bool isCapsuleMode() const override { return c_.isCapsuleMode(); }
    int capsuleGeneration() const override { return c_.capsuleGeneration(); }
    void setSourceLabel(const std::string& label) override {
        c_.overlayState().setSourceLabel(QString::fromStdString(label));
    }

private:
    RecordingOverlayController& c_;
};

class HistoryManagerVoiceHistory final : public VoiceHistory {
public:
    explicit HistoryManagerVoiceHistory(RecognitionHistoryManager& h) : h_(h) {}
    std::vector<RecognitionRecord> records() const override { return h_.records(); }
    void removeRecord(const std::string& id) override { h_.removeRecord(id); }
    // Goes through a pending record because markFailed needs the id that addPendingRecord hands
    // out.
    void keepFailedRecording(RecognitionSource source, std::optional<std::string> sourceName,
                             const std::string& error, const std::string& wav) override {
        const RecognitionRecord record = h_.addPendingRecord(source, std::move(sourceName));
        h_.markFailed(record.id, error, wav);
    }

private:
    RecognitionHistoryManager& h_;
};

}  // namespace

VoiceComposition::VoiceComposition(SettingsStore& settings, Clock& clock, RecordingOverlayController* overlay,
                                   bool headless, VoicePorts ports, QObject* parent)
    : QObject(parent),
      settings_(settings),
      clock_(clock),
      overlayController_(overlay),
      headless_(headless),
      ports_(std::move(ports)) {
    // A factory given in the ports wins; the platform's own is used where none is set.
    auto inputs = ports_.makeAudioInput ? ports_.makeAudioInput : [] { return makeAudioInput(); };
    auto devices = ports_.makeAudioDevices ? ports_.makeAudioDevices : [] { return makeAudioDevices(); };
    capture_ = std::make_unique<AudioCaptureManager>(inputs, devices(), headless_);
    // This input is used here for permission questions alone; the capture manager gets the factory
    // to make its own.
    permissionProbe_ = inputs();
    captureAdapter_ = std::make_unique<CaptureManagerVoiceCapture>(*capture_, permissionProbe_.get());
    // Without a controller the adapter stays null, and the manager then falls back to an overlay
    // that shows nothing.
    if (overlayController_) overlayAdapter_ = std::make_unique<ControllerOverlay>(*overlayController_);
    devices_ = devices();
    credentials_ = ports_.makeCredentialStore ? ports_.makeCredentialStore() : makeCredentialStore();

    VoiceManagerDeps deps;
    deps.settings = &settings_;
    deps.clock = &clock_;
    deps.capture = captureAdapter_.get();
    deps.overlay = overlayAdapter_.get();
    deps.devices = devices_.get();
    deps.headless = headless_;
    // Reads keys_ at each call, so keys that finish loading after the manager was built are seen
    // without rebuilding it.
    deps.cloudKeys = [this] { return keys_; };
    deps.contextSources = standardContextSources(settings_);
    manager_ = std::make_unique<VoiceInputManager>(deps);
    loadCloudKeys();
}

VoiceComposition::~VoiceComposition() {
    manager_.reset();  // before everything it points at
}

void VoiceComposition::loadCloudKeys() {
    if (!credentials_) return;
    QPointer<VoiceComposition> self(this);
    CredentialStore* store = credentials_.get();
    // The lambda captures nothing and takes its values as parameters: these are copied into the
    // coroutine frame, while captures would go away with the temporary lambda at the first
    // suspension.
    [](QPointer<VoiceComposition> self, CredentialStore* store) -> QCoro::Task<void> {
        const doubao::Keys keys = co_await doubao::loadKeys(*store);
        // The composition may be gone when the load ends; the QPointer is then null and the keys
        // are dropped.
        if (self) self->keys_ = keys;
    }(self, store);
}

void VoiceComposition::wireHotkey() {
    hotkey_ = ports_.makeGlobalHotkey ? ports_.makeGlobalHotkey() : makeGlobalHotkey();
    // No hotkey port means no hotkey manager, and toggles have to come from elsewhere.
    if (!hotkey_) return;
    hotkeyManager_ = std::make_unique<GlobalHotkeyManager>(*hotkey_, settings_, clock_);
    QPointer<VoiceInputManager> manager(manager_.get());
    hotkeyManager_->setToggleHandler([manager] {
        if (manager) manager->toggleRecording(VoiceIntent::asrInject, VoiceTriggerSource::hotkey);
    });
    hotkeyManager_->start();
}

void VoiceComposition::wireCollaborators() {
    history_ = std::make_unique<RecognitionHistoryManager>(settings_);
    historyAdapter_ = std::make_unique<HistoryManagerVoiceHistory>(*history_);
    manager_->attachHistory(historyAdapter_.get());
}

void VoiceComposition::wireLocalRecogniser() {
    const auto root = AppPaths::modelsDir();
    models_ = std::make_unique<FolderLocalModels>(root);
    generalEngine_ = std::make_shared<FunASRStreamingEngine>();
    projectEngine_ = std::make_shared<FunASRStreamingEngine>();
    generalAdapter_ = std::make_unique<TpassEngineAdapter>(generalEngine_);
    projectAdapter_ = std::make_unique<TpassEngineAdapter>(projectEngine_);
    LocalModels* models = models_.get();
    // The folder is looked up through models_ when the engine asks, not fixed here, so a model
    // folder that appears later can be found.
    offline_ = std::make_unique<FunASRSeacoEngine>([models]() -> std::optional<std::filesystem::path> {
        if (auto dir = models->offlineModelDir()) return std::filesystem::path(*dir);
        return std::nullopt;
    });
    offlineAdapter_ = std::make_unique<SeacoRecognizerAdapter>(*offline_);
    manager_->attachLocalRecognition(models_.get(), offlineAdapter_.get(), generalAdapter_.get(),
                                     projectAdapter_.get());
    manager_->localAvailability().setupLocalEngineObserver();
}

void VoiceComposition::refreshLocalRecognition() {
    manager_->localAvailability().refreshLocalRecognitionState();
}

void VoiceComposition::wireOverlayCallbacks() {
    if (!overlayController_) return;
    QPointer<VoiceInputManager> manager(manager_.get());
    // A cancel that arrives after the manager is gone does nothing.
    overlayController_->onCancelRecognition = [manager] {
        if (manager) manager->cancelActiveRecognition();
    };
}

}  // namespace kh
