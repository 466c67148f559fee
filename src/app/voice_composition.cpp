/*
 * Builds and owns the objects of the voice pipeline and joins them with adapters and closures. The
 * constructor makes capture, credential store and manager; the wire functions add the rest, and
 * their order counts: wireCollaborators and wireLocalRecogniser go before wireRecognitionRoad,
 * which takes the history pointer and the offline engine as they stand at that moment. A hotkey
 * dictation runs from the manager through the recogniser to the presenter and on to the router.
 * Cloud keys take a path of their own: keys_ is what this run uses, storedKeys_ is what the store
 * is known to hold, and a single writer coroutine works off the difference.
 */
#include "app/voice_composition.h"

#include "agents/hooks/hook_session.h"
#include "app/device_controls.h"
#include "asr/local/funasr_seaco_engine.h"
#include "asr/local/funasr_streaming_engine.h"
#include "base/app_paths.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "platform/audio_devices.h"
#include "platform/audio_input.h"
#include "platform/credential_store.h"
#include "platform/global_hotkey.h"
#include "platform/http_client.h"
#include "recognition_boost/deepseek_post_processor.h"
#include "recognition_boost/fast_llm.h"
#include "recognition_boost/project_hotword_provider.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "ui/overlay/recording_overlay_controller.h"
#include "voice/capture/audio_capture_manager.h"
#include "voice/capture/global_hotkey_manager.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/bench_recognition.h"
#include "voice/manager/capture_manager_voice_capture.h"
#include "voice/manager/history_retry.h"
#include "voice/manager/history_voice_history.h"
#include "voice/manager/hotwords.h"
#include "voice/manager/local_engine_adapters.h"
#include "voice/manager/post_processing.h"
#include "voice/manager/presentation.h"
#include "voice/manager/revisions.h"
#include "voice/manager/voice_input_manager.h"
#include "voice/manager/whole_utterance.h"

#include <QPointer>

#include <cstring>
#include <mutex>

namespace kh {

namespace {

// The agent session whose project gives the recognition its project words, as the router
// resolves it: the selected session in exclusive mode, the most recently active one in free mode.
std::optional<HookSession> focusedAgentSession(const InputRouter& router) {
    // The mode is read on each call, so a change of session or mode counts from the next call. A
    // resolver that was never set gives nullopt, the same as no session.
    const InputRoutingMode mode = router.currentMode();
    const InputRouter::Hooks& hooks = router.hooks();
    if (mode.isExclusive())
        return hooks.sessionResolver ? hooks.sessionResolver(*mode.exclusiveSessionId) : std::nullopt;
    return hooks.activeSessionResolver ? hooks.activeSessionResolver() : std::nullopt;
}

// Lets the manager drive the overlay controller through an interface without Qt strings: text is
// converted from UTF-8 here and the rest is passed on. It keeps a reference, so the controller has
// to outlive it.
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
    void setRecordingLevel(float level) override { c_.overlayState().setRecordingLevel(level); }

private:
    RecordingOverlayController& c_;
};

// The same controller as seen by the presenter and the device road, with results, editor and
// errors in place of recording progress.
class ControllerPresentationOverlay final : public PresentationOverlay {
public:
    explicit ControllerPresentationOverlay(RecordingOverlayController& c) : c_(c) {}
    bool isCapsuleMode() const override { return c_.isCapsuleMode(); }
    bool capsuleRetryPending() const override { return c_.capsuleRetryPending(); }
    void showCapsuleCopy(const std::string& text, std::optional<int> session) override {
        c_.showCapsuleCopy(QString::fromStdString(text), session);
    }
    bool showCapsuleFinal(const std::string& text, std::optional<int> session) override {
        return c_.showCapsuleFinal(QString::fromStdString(text), session);
    }
    bool editorSessionActive() const override { return c_.editorSessionActive(); }
    void appendText(const std::string& text) override { c_.appendText(QString::fromStdString(text)); }
    void showEditor(const std::string& text, std::function<void(const std::string&)> onSubmit) override {
        // The callback is moved into the wrapper because the editor submits long after this call
        // has returned; the wrapper turns the edited text back into a std::string.
        c_.showEditor(QString::fromStdString(text),
                      [onSubmit = std::move(onSubmit)](const QString& t) { onSubmit(t.toStdString()); });
    }
    void showError(const std::string& message, std::optional<int> session,
                   std::function<void()> onRetry) override {
        c_.showError(QString::fromStdString(message), session, std::move(onRetry));
    }

private:
    RecordingOverlayController& c_;
};

// Without an overlay (headless start): the capsule rules with nothing shown.
class HeadlessPresentationOverlay final : public PresentationOverlay {
public:
    bool isCapsuleMode() const override { return true; }
    bool capsuleRetryPending() const override { return false; }
    void showCapsuleCopy(const std::string&, std::optional<int>) override {}
    bool showCapsuleFinal(const std::string&, std::optional<int>) override { return true; }
    bool editorSessionActive() const override { return false; }
    void appendText(const std::string&) override {}
    // The submit callback is dropped here and the retry callback below, so without an overlay
    // neither is ever called.
    void showEditor(const std::string&, std::function<void(const std::string&)>) override {}
    void showError(const std::string&, std::optional<int>, std::function<void()>) override {}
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
    // A port that is set replaces the platform's factory, which lets a caller supply its own
    // devices. The factories are kept as functions because more than one object is made from them.
    auto inputs = ports_.makeAudioInput ? ports_.makeAudioInput : [] { return makeAudioInput(); };
    auto devices = ports_.makeAudioDevices ? ports_.makeAudioDevices : [] { return makeAudioDevices(); };
    capture_ = std::make_unique<AudioCaptureManager>(inputs, devices(), headless_);
    // A second input, apart from those the capture manager makes through the factory, is handed to
    // the adapter as its permission probe.
    permissionProbe_ = inputs();
    captureAdapter_ = std::make_unique<CaptureManagerVoiceCapture>(*capture_, permissionProbe_.get());
    if (overlayController_) overlayAdapter_ = std::make_unique<ControllerOverlay>(*overlayController_);
    // The capture manager took ownership of its own device list above; this one belongs to the
    // composition and is lent to the manager.
    devices_ = devices();
    credentials_ = ports_.makeCredentialStore ? ports_.makeCredentialStore() : makeCredentialStore();

    // The manager receives raw pointers to members, so they are built before it and have to live
    // longer than it. Without an overlay controller deps.overlay is null.
    VoiceManagerDeps deps;
    deps.settings = &settings_;
    deps.clock = &clock_;
    deps.capture = captureAdapter_.get();
    deps.overlay = overlayAdapter_.get();
    deps.devices = devices_.get();
    deps.headless = headless_;
    // Copies the keys at the time of the call, so a key edited later is used without telling the
    // manager.
    deps.cloudKeys = [this] { return keys_; };
    deps.makeCloudSession = ports_.makeCloudSession;
    deps.contextSources = standardContextSources(settings_);
    manager_ = std::make_unique<VoiceInputManager>(deps);
    loadCloudKeys();
}

VoiceComposition::~VoiceComposition() {
    bench_.reset();    // the benchmark socket holds it weakly
    manager_.reset();  // before everything it points at
}

// Starts an asynchronous read of the store and returns. Each call takes a new number from
// keysLoad_, and a result is accepted only while its number is still the latest, so an older read
// that finishes late changes nothing.
void VoiceComposition::loadCloudKeys() {
    if (!credentials_) return;
    // Keys the user edited and the store does not hold yet are theirs: the load leaves them.
    const std::uint64_t load = ++keysLoad_;
    keysReadOut_ = true;
    keysDuringLoad_ = {};
    // A key in memory that differs from the stored one is an edit not saved yet, so it is marked
    // as kept before the read begins. If both are equal, for example both empty, the loaded value
    // may replace it.
    keysDuringLoad_.appKept = keys_.appKey != storedKeys_.appKey;
    keysDuringLoad_.accessKept = keys_.accessKey != storedKeys_.accessKey;
    QPointer<VoiceComposition> self(this);
    CredentialStore* store = credentials_.get();
    // The lambda captures nothing and takes parameters instead: a coroutine copies its parameters
    // into its own frame, while captures would vanish with this temporary lambda at the first
    // suspension.
    [](QPointer<VoiceComposition> self, CredentialStore* store, SettingsStore* settings,
       std::uint64_t load) -> QCoro::Task<void> {
        const doubao::Keys keys = co_await doubao::loadKeys(*store, *settings);
        // While the read was suspended the composition may have been destroyed or a newer load
        // started; in both cases the result is dropped.
        if (!self || load != self->keysLoad_) co_return;
        self->takeLoadedKeys(keys);
    }(self, store, &settings_, load);
}

// Merges a finished read, separately for each key. Example: the store holds "A" and the user types
// "B" during the read. appKept leaves keys_.appKey at "B", storedKeys_.appKey becomes "A", and the
// difference starts a write below if storing is wanted.
void VoiceComposition::takeLoadedKeys(const doubao::Keys& loaded) {
    // What the user typed while the store was being read wins, in memory and in the store (as the
    // fast-LLM key does): a key typed, or written, while the read was out keeps its value; the
    // store is known to hold what the read found unless a write confirmed since says otherwise.
    const KeysDuringLoad during = keysDuringLoad_;
    // The bookkeeping of the read is closed before the signals go out, so a slot that edits keys
    // is no longer treated as typing during the read.
    keysDuringLoad_ = {};
    keysReadOut_ = false;
    if (!during.appKept) keys_.appKey = loaded.appKey;
    if (!during.accessKept) keys_.accessKey = loaded.accessKey;
    // A key still in the settings file of an earlier version is not in the store.
    if (!during.appWritten) storedKeys_.appKey = loaded.appKeyInSettings ? std::string() : loaded.appKey;
    if (!during.accessWritten)
        storedKeys_.accessKey = loaded.accessKeyInSettings ? std::string() : loaded.accessKey;
    emit cloudKeysChanged();
    // storedKeys_ was left empty for such a key, so it counts as different and the next save
    // writes it to the store. Returning here means that the load itself does not start that write.
    if (loaded.appKeyInSettings || loaded.accessKeyInSettings) {
        // Told on the voice page until the keys are stored; they work for this run meanwhile.
        keySave_ = {CloudKeySave::Kind::failed, loaded.storeStatus, loaded.storeError, true};
        emit cloudKeysSaveChanged();
        return;
    }
    // Keys typed and saved meanwhile that the store does not hold yet (one the user cleared while
    // the read was out, for one) are stored now; a store that refused them stays refused until the
    // next edit or save.
    const bool differs = storedKeys_.appKey != keys_.appKey || storedKeys_.accessKey != keys_.accessKey;
    // With a writer already running no second one is started: its loop compares against keys_
    // again after each write and picks up the difference itself.
    if (differs && storeWanted_ && keySave_.kind != CloudKeySave::Kind::failed && !storingKeys_)
        storeCloudKeys();
}

// Has to run before keys_ is replaced, since it finds out what was typed by comparing the new keys
// with the old. Outside a read there is nothing to protect and it does nothing.
void VoiceComposition::noteTypedKeys(const doubao::Keys& keys) {
    if (!keysReadOut_) return;
    if (keys.appKey != keys_.appKey) keysDuringLoad_.appKept = true;
    if (keys.accessKey != keys_.accessKey) keysDuringLoad_.accessKept = true;
}

// Takes the edit and asks for it to be stored. Keys that are equal after trimming return early, so
// no signal or write follows. During a running write the new value just goes into keys_, where the
// writer's loop finds it.
void VoiceComposition::setCloudKeys(const std::string& appKey, const std::string& accessKey) {
    const doubao::Keys keys{doubao::trimKey(appKey), doubao::trimKey(accessKey)};
    if (keys.appKey == keys_.appKey && keys.accessKey == keys_.accessKey) return;
    noteTypedKeys(keys);
    keys_ = keys;
    storeWanted_ = true;
    emit cloudKeysChanged();
    if (credentials_ && !storingKeys_) storeCloudKeys();
}

// Takes the edit for this run without starting a write; clearing storeWanted_ also keeps a load
// that finishes later from storing it. saveCloudKeys asks for the write.
void VoiceComposition::editCloudKeys(const std::string& appKey, const std::string& accessKey) {
    const doubao::Keys keys{doubao::trimKey(appKey), doubao::trimKey(accessKey)};
    if (keys.appKey == keys_.appKey && keys.accessKey == keys_.accessKey) return;
    noteTypedKeys(keys);
    keys_ = keys;
    storeWanted_ = false;
    emit cloudKeysChanged();
}

// Useful even when the keys are equal to the stored ones: the writer then skips its loop, removes
// the old settings entries and turns a failed state into saved.
void VoiceComposition::saveCloudKeys() {
    storeWanted_ = true;
    if (credentials_ && !storingKeys_) storeCloudKeys();
}

// Writes one key per pass, the app key first: if both changed, the first pass stores the app key,
// the second finds only the access key different, and the third check ends the loop.
QCoro::Task<void> VoiceComposition::storeCloudKeys() {
    // Edits arrive one after another; one writer stores them in order until the store holds the
    // last. A write the store did not confirm stops it: the keys stay in memory (this run only),
    // and what the user sees says they were not saved, until a later edit or save stores them.
    storingKeys_ = true;
    // The object can be destroyed during a co_await, so self is checked after each one before a
    // member is touched.
    QPointer<VoiceComposition> self(this);
    CredentialStore* store = credentials_.get();
    if (storedKeys_.appKey != keys_.appKey || storedKeys_.accessKey != keys_.accessKey) {
        keySave_ = {CloudKeySave::Kind::saving, CredentialStatus::ok, {}};
        emit cloudKeysSaveChanged();
    }
    while (self && (storedKeys_.appKey != keys_.appKey || storedKeys_.accessKey != keys_.accessKey)) {
        // The target is copied because keys_ can change during the write. If "k1" is being written
        // when the user types "k2", storedKeys_ becomes "k1", still differs from keys_, and
        // another pass writes "k2".
        const doubao::Keys target = keys_;
        const bool appChanged = target.appKey != storedKeys_.appKey;
        const std::string account =
            appChanged ? CredentialAccounts::doubaoAppKey : CredentialAccounts::doubaoAccessKey;
        const std::string secret = appChanged ? target.appKey : target.accessKey;
        // The value on its way to the store is the user's: a read still out does not replace it.
        if (keysReadOut_) (appChanged ? keysDuringLoad_.appKept : keysDuringLoad_.accessKept) = true;
        // (GCC 12 miscompiles co_await inside a conditional expression.)
        CredentialWrite w;
        // A cleared key is removed from the store instead of being written as an empty value.
        if (secret.empty())
            w = co_await store->remove(account);
        else
            w = co_await store->write(account, secret);
        if (!self) co_return;
        // Removing an entry that was not there has the wanted result, so notFound confirms a
        // removal; for a write it is a failure.
        const bool confirmed =
            w.status == CredentialStatus::ok || (secret.empty() && w.status == CredentialStatus::notFound);
        if (!confirmed) {
            debugLog(std::string("[Doubao] ") + account + " not stored: the credential store " +
                     (w.status == CredentialStatus::unavailable ? "is not available" : "refused it") +
                     (w.error.empty() ? std::string() : " (" + w.error + ")"));
            keySave_ = {CloudKeySave::Kind::failed, w.status, w.error, false};
            // Cleared before the signal, so that a slot which saves again can start a new writer.
            storingKeys_ = false;
            emit cloudKeysSaveChanged();
            co_return;
        }
        (appChanged ? storedKeys_.appKey : storedKeys_.accessKey) = secret;
        // Tells a read still under way that storedKeys_ is newer than what it will bring, so
        // takeLoadedKeys leaves this key's stored value alone.
        if (keysReadOut_) (appChanged ? keysDuringLoad_.appWritten : keysDuringLoad_.accessWritten) = true;
    }
    if (!self) co_return;
    storingKeys_ = false;
    // The store holds the keys now: copies an earlier version left in the settings file go.
    for (const char* setting : {doubao::kLegacyAppKeySetting, doubao::kLegacyAccessKeySetting})
        if (settings_.contains(setting)) settings_.remove(setting);
    // (Also when an edit went back to what it held after a failure.)
    if (keySave_.kind == CloudKeySave::Kind::saving || keySave_.kind == CloudKeySave::Kind::failed) {
        keySave_ = {CloudKeySave::Kind::saved, CredentialStatus::ok, {}};
        emit cloudKeysSaveChanged();
    }
}

// Without a hotkey object the manager stays unset and dictation has to be started some other way.
// The handler is set before start(), so a first press already finds it.
void VoiceComposition::wireHotkey() {
    hotkey_ = ports_.makeGlobalHotkey ? ports_.makeGlobalHotkey() : makeGlobalHotkey();
    if (!hotkey_) return;
    hotkeyManager_ = std::make_unique<GlobalHotkeyManager>(*hotkey_, settings_, clock_);
    hotkeyManager_->setToggleHandler(std::bind_front(&VoiceComposition::toggleFromHotkey, this));
    hotkeyManager_->start();
}

// The dictation road, hop 1: the global hotkey's press toggles the recording.
void VoiceComposition::toggleFromHotkey() {
    // manager_ is null once the destructor has reset it, while the hotkey members may still exist
    // for a moment.
    if (manager_) manager_->toggleRecording(VoiceIntent::asrInject, VoiceTriggerSource::hotkey);
}

// The history adapter serves the manager, and the device hooks get the history itself.
// wireRecognitionRoad copies this pointer into the presenter and retry dependencies, so calling
// this later would leave them with null.
void VoiceComposition::wireCollaborators() {
    history_ = std::make_unique<RecognitionHistoryManager>(settings_);
    historyAdapter_ = std::make_unique<HistoryManagerVoiceHistory>(*history_);
    manager_->attachHistory(historyAdapter_.get());
    manager_->deviceRoadHooks().history = history_.get();
}

// Makes two streaming engines, one for general and one for project recognition, and shares each
// with its adapter. The store is kept by reference in models_ or passed through it, so local
// recognition depends on this call having been made before wireRecognitionRoad.
void VoiceComposition::wireLocalRecogniser(ASRModelManager& store) {
    models_ = std::make_unique<StoreLocalModels>(store);
    generalEngine_ = std::make_shared<FunASRStreamingEngine>();
    projectEngine_ = std::make_shared<FunASRStreamingEngine>();
    generalAdapter_ = std::make_unique<TpassEngineAdapter>(generalEngine_);
    projectAdapter_ = std::make_unique<TpassEngineAdapter>(projectEngine_);
    LocalModels* models = models_.get();
    // The engine gets a function and not a fixed path, so it sees the model directory as it is
    // when it asks; nullopt means there is none.
    offline_ = std::make_unique<FunASRSeacoEngine>([models]() -> std::optional<std::filesystem::path> {
        if (auto dir = models->offlineModelDir()) return std::filesystem::path(*dir);
        return std::nullopt;
    });
    offlineAdapter_ = std::make_unique<SeacoRecognizerAdapter>(*offline_);
    manager_->attachLocalRecognition(models_.get(), offlineAdapter_.get(), generalAdapter_.get(),
                                     projectAdapter_.get());
    // Comes after the attach above, so the engines are already in place when observing is set up.
    manager_->localAvailability().setupLocalEngineObserver();
}

void VoiceComposition::refreshLocalRecognition() {
    manager_->localAvailability().refreshLocalRecognitionState();
}

void VoiceComposition::wireOverlayCallbacks() {
    if (!overlayController_) return;
    // The controller is not owned here and can call after the manager is gone; the guarded pointer
    // makes that call do nothing.
    QPointer<VoiceInputManager> manager(manager_.get());
    overlayController_->onCancelRecognition = [manager] {
        if (manager) manager->cancelActiveRecognition();
    };
}

}  // namespace kh

namespace kh {

// Null until wireRecognitionRoad has run.
std::shared_ptr<BenchRecognizer> VoiceComposition::benchRecognizer() const {
    return bench_;
}

// The dictation road, hop 2: the manager's recognised text goes to presentation.
QCoro::Task<void> VoiceComposition::presentRecognizedText(std::string text, RecognitionSource source,
                                                          std::string method, std::optional<int> session,
                                                          TaskHandle task) {
    // The arguments arrive by value, so they live in this coroutine's frame and stay valid however
    // long the presenter is suspended.
    ResultPresenter* presenter = presenter_.get();
    co_await presenter->presentEditor(std::move(text), source, std::move(method), session, std::move(task));
}

// The dictation road, hop 3: presentation hands the final text to the router.
void VoiceComposition::routeHotkeyText(const std::string& text, const std::string& learning) {
    router_->routeAsrText(text, learning, InputSource::hotkey);
}

// The device's counterpart of routeHotkeyText: the same call, with the source telling the router
// that the text came from the button.
void VoiceComposition::routeDeviceText(const std::string& text, const std::string& learning) {
    router_->routeAsrText(text, learning, InputSource::bleButtonA);
}

// Goes through route() and not routeAsrText(), so no learning text accompanies a device
// submission.
void VoiceComposition::routeDeviceSubmission(const std::string& text) {
    router_->route(text, InputSource::bleButtonA);
}

// Needs no null check because it is bound as a callback only when a keyboard was given.
void VoiceComposition::typeEditorSubmission(const std::string& text) {
    keyboard_->typeText(text);
}

// Asks for the focused project's words ahead of a recording, so that they are ready when it
// starts. Does nothing without a router, a session or a working folder.
void VoiceComposition::warmProjectWords() {
    if (!router_) return;
    const std::optional<HookSession> session = focusedAgentSession(*router_);
    if (!session || session->cwd.empty()) return;
    // The provider's cache keeps a folder's words for a while: ask again only for another folder
    // or once they may have expired.
    const MonoTime now = Clock::instance().monotonic();
    // Only the last folder is remembered: going from A to B and back to A asks for A again, even
    // within the cache lifetime.
    if (warmedFolder_ == session->cwd && warmedAt_ &&
        now - *warmedAt_ < ProjectHotwordProvider::kCacheLifetime)
        return;
    // Noted when the request starts, not when it ends, so repeated calls while the words are being
    // worked out do not ask again.
    warmedFolder_ = session->cwd;
    warmedAt_ = now;
    QPointer<VoiceComposition> self(this);
    ProjectHotwordProvider::requestHotwords(
        ProjectHotwordSession::from(*session), HotwordWeights::kProjectFetchLimit, this,
        [self](const std::vector<std::string>& words) {
            if (!self) return;
            debugLog("[ASR] project words ready count=" + std::to_string(words.size()));
            // The project engine takes the full context ahead of the next recording.
            self->manager_->streaming().prewarmProjectStreamingHotwords();
        });
}

// Builds the recogniser, presenter, benchmark and history retry, then fills in the manager's
// hooks. Router and keyboard may be null; the hooks that need them then stay unset. Both are kept
// as raw pointers and have to outlive their use here.
void VoiceComposition::wireRecognitionRoad(InputRouter* router, KeyboardSimulator* keyboard) {
    router_ = router;
    keyboard_ = keyboard;
    VoiceInputManager* manager = manager_.get();
    // The focused session's project words. On the main thread the provider answers from its cache
    // and computes a missing list on its worker (warmProjectWords starts that ahead of a recording).
    if (router) {
        manager->context().sources().projectHotwords = [router](long limit) {
            const std::optional<HookSession> session = focusedAgentSession(*router);
            return session ? ProjectHotwordProvider::hotwords(*session, limit) : std::vector<std::string>{};
        };
    }
    // Exists only if wireLocalRecogniser ran first; otherwise the function given to the recogniser
    // below returns null.
    if (offline_) offlineText_ = std::make_unique<SeacoTextRecognizer>(*offline_);
    WholeUtteranceRecognizer::Deps rdeps;
    rdeps.settings = &settings_;
    rdeps.clock = &clock_;
    rdeps.cloudKeys = [this] { return keys_; };
    // These look the members up when called, so the recogniser sees their current state and not a
    // copy from the time of wiring.
    rdeps.offline = [this]() -> OfflineTextRecognizer* { return offlineText_.get(); };
    rdeps.models = [this]() -> LocalModels* { return models_.get(); };
    rdeps.setLocalHotwordCount = [manager](int count) {
        manager->localAvailability().setLocalHotwordCount(count);
    };
    rdeps.configureClient = ports_.configureCloudClient;
    recognizer_ = std::make_unique<WholeUtteranceRecognizer>(rdeps);

    // There is a presentation overlay in both cases, so the closures below use it without a null
    // check.
    if (overlayController_) {
        presentationOverlay_ = std::make_unique<ControllerPresentationOverlay>(*overlayController_);
    } else {
        presentationOverlay_ = std::make_unique<HeadlessPresentationOverlay>();
    }
    revisions_ = std::make_unique<RecognitionRevisions>(settings_, &clock_);

    // Captured by value in the postprocess closure below, which therefore does not depend on this
    // local. Its hotword functions ask the manager at each use, so they follow the current
    // context.
    PostprocessSources post;
    post.settings = &settings_;
    post.clock = &clock_;
    post.contextHotwords = [manager] { return manager->context().buildHotwords(true); };
    post.projectWords = [manager] { return manager->context().currentProjectHotwords(50); };

    PresentationDeps pdeps;
    pdeps.settings = &settings_;
    pdeps.clock = &clock_;
    pdeps.history = history_.get();
    pdeps.overlay = presentationOverlay_.get();
    pdeps.postprocess = [post](const std::string& text, bool track) {
        return postprocessRecognizedText(text, track, post);
    };
    if (router) pdeps.routeAsrText = std::bind_front(&VoiceComposition::routeHotkeyText, this);
    if (keyboard) {
        pdeps.typeText = std::bind_front(&VoiceComposition::typeEditorSubmission, this);
        pdeps.inputTrusted = [keyboard] { return keyboard->isTrusted(); };
    }
    pdeps.recordHourlyStat = [manager](const std::string& key) { manager->recordStat(key); };
    SettingsStore* settings = &settings_;
    CredentialStore* credentials = credentials_.get();
    // Has three outcomes: nullopt when no fast LLM is configured, an attempt with text, or an
    // attempt with an error. The configuration is loaded on each call, so changed settings count
    // from the next text.
    pdeps.proofread = [settings,
                       credentials](std::string display) -> QCoro::Task<std::optional<ProofreadAttempt>> {
        const FastLLMConfiguration config = co_await FastLLMConfiguration::load(*settings, credentials);
        if (!config.isConfigured()) co_return std::nullopt;
        // Declared before the processor that is given a reference to it, so it is destroyed after
        // it and stays alive through the request.
        auto http = std::shared_ptr<HttpClient>(makeHttpClient());
        DeepSeekPostProcessor processor(config, *http);
        ProofreadAttempt attempt;
        // A failed request becomes part of the result and does not throw into the caller. The
        // model then comes from the configuration, since there is no reply to name one.
        try {
            const DeepSeekPolishResult result = co_await processor.polish(display);
            attempt.text = result.text;
            attempt.elapsedMs = result.elapsedMs;
            attempt.model = result.model;
        } catch (const std::exception& e) {
            attempt.error = DeepSeekPostProcessor::describe(e);
            attempt.model = config.model;
        } catch (...) {
            attempt.error = "unknown error";
            attempt.model = config.model;
        }
        co_return attempt;
    };
    RecognitionRevisions* revisions = revisions_.get();
    pdeps.beginRevision = [revisions](const std::string& learning) { revisions->begin(learning); };
    pdeps.appendRevision = [revisions](const std::string& learning) { revisions->append(learning); };
    pdeps.sourceName = [manager](RecognitionSource source) { return manager->historySourceName(source); };
    pdeps.publishText = [manager](const std::string& text) { manager->setLastRecognizedText(text); };
    // pdeps is passed as an lvalue and stays usable: the benchmark, the device hooks and the
    // history retry below take the same closures, so postprocessing is the same on these roads.
    presenter_ = std::make_unique<ResultPresenter>(pdeps);
    // Calls the recogniser directly and skips presenter and router, so a benchmark run types and
    // shows nothing through them. The context is built when a run asks for it.
    bench_ = std::make_shared<VoiceBenchRecognizer>(
        *recognizer_, [manager] { return manager->context().buildASRContextForButtonA(true); },
        pdeps.postprocess);

    RecognitionRoad& road = manager_->recognitionRoad();
    WholeUtteranceRecognizer* recognizer = recognizer_.get();
    // The audio and context are moved through, not copied, while the task handle is passed on as a
    // copy.
    road.runASR = [recognizer](std::string wav, ASRContext context, double timeout,
                               TaskHandle task) -> QCoro::Task<std::string> {
        std::string text = co_await recognizer->runASR(std::move(wav), std::move(context), timeout, task);
        co_return text;
    };
    road.fallbackLocalASR = [recognizer](std::string wav, ASRContext context) {
        return recognizer->fallbackLocalASR(std::move(wav), std::move(context));
    };
    road.presentEditor = std::bind_front(&VoiceComposition::presentRecognizedText, this);
    PresentationOverlay* overlay = presentationOverlay_.get();
    road.showError = [overlay](const std::string& message, std::optional<int> session,
                               std::function<void()> retry) {
        overlay->showError(message, session, std::move(retry));
    };
    // Button recordings take their steps from these hooks, with the overlay, postprocessing,
    // proofreading and revisions that the hotkey road uses; only the routing functions differ.
    DeviceRoadHooks& device = manager_->deviceRoadHooks();
    device.history = history_.get();
    device.presentation = presentationOverlay_.get();
    device.postprocess = pdeps.postprocess;
    device.proofread = pdeps.proofread;
    device.beginRevision = pdeps.beginRevision;
    device.appendRevision = pdeps.appendRevision;
    if (router) {
        device.routeAsrText = std::bind_front(&VoiceComposition::routeDeviceText, this);
        device.route = std::bind_front(&VoiceComposition::routeDeviceSubmission, this);
    }
    HistoryRetryDeps hdeps;
    hdeps.settings = &settings_;
    hdeps.history = history_.get();
    // A retry goes through the same recognition closure as a live recording, so both use the same
    // recogniser and the keys current at that time.
    hdeps.runASR = road.runASR;
    hdeps.postprocess = pdeps.postprocess;
    hdeps.proofread = pdeps.proofread;
    historyRetry_ = std::make_unique<HistoryRetry>(hdeps);
    HistoryRetry* historyRetry = historyRetry_.get();
    road.retryRecord = [historyRetry](const RecognitionRecord& record) { historyRetry->retryRecord(record); };
    // Closes what beginRevision and appendRevision opened: submitting the editor finishes the
    // revision with the edited text, and dismissing it clears the revision.
    if (overlayController_) {
        overlayController_->onEditorSubmit = [revisions](const QString& text) {
            revisions->finish(text.toStdString());
        };
        overlayController_->onEditorDismiss = [revisions] { revisions->clear(); };
    }
}

}  // namespace kh
