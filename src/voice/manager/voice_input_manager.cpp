/*
 * Runs an utterance from the toggle to the recognised text through the states idle, recording,
 * processing and error. A toggle in idle passes the recogniser and permission checks, starts the
 * capture and opens a stream; the next one stops the capture and hands the WAV to runStopTask,
 * which prefers the stream's text and falls back to recognising the recording. Coroutines carry a
 * weak handle on the manager, and the stop task also a cancellation control, to be tested after a
 * wait before members are touched.
 */
#include "voice/manager/voice_input_manager.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "voice/manager/engine_selection.h"

#include <QPointer>

namespace kh {

namespace {

// The most recently built manager is the shared one; the QPointer turns null by itself when that
// manager is destroyed.
QPointer<VoiceInputManager>& sharedManager() {
    static QPointer<VoiceInputManager> manager;
    return manager;
}

// Before the overlay is attached: numbers the presentations and shows nothing.
class QuietOverlay final : public VoiceOverlay {
public:
    int showButtonA(bool) override { return ++generation_; }
    void showProcessing(const std::string&, std::optional<int>) override {}
    void updateDraft(const std::string&, std::optional<int>) override {}
    void dismissOrRestoreEditing(std::optional<int>) override {}
    // Capsule mode with a running number keeps the stale-session test of applySourceLabel working
    // as with a real overlay.
    bool isCapsuleMode() const override { return true; }
    int capsuleGeneration() const override { return generation_; }
    void setSourceLabel(const std::string&) override {}

private:
    int generation_ = 0;
};

ContextSources withSettings(ContextSources sources, SettingsStore* settings) {
    if (!sources.settings) sources.settings = settings;
    return sources;
}

}  // namespace

// The settings pointer must not be null: the key check and the microphone source take it by
// dereference.
VoiceInputManager::VoiceInputManager(VoiceManagerDeps deps, QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      context_(withSettings(deps_.contextSources, deps_.settings)),
      streaming_(StreamingDriverDeps{
          deps_.settings, deps_.clock, deps_.capture, nullptr, deps_.cloudKeys, deps_.makeCloudSession,
          [this](bool project) { return context_.buildASRContextForButtonA(project); }}),
      availability_(LocalAvailability::Deps{deps_.settings, [this] { return context_.buildHotwords(true); },
                                            [this] { streaming_.prewarmProjectStreamingHotwords(); },
                                            [this] { emit changed(); }}),
      keyCheck_(*deps_.settings, deps_.cloudKeys),
      micSource_(*deps_.settings, deps_.devices, deps_.headless) {
    // overlay_ is set on both branches, so later code calls it without a null test.
    if (deps_.overlay) {
        overlay_ = deps_.overlay;
    } else {
        ownOverlay_ = std::make_unique<QuietOverlay>();
        overlay_ = ownOverlay_.get();
    }
    streaming_.setOverlay(overlay_);
    keyCheck_.changed = [this] { emit changed(); };
    sharedManager() = this;
}

VoiceInputManager::~VoiceInputManager() {
    *alive_ = false;
    // A wait woken by this cancel resumes while the object still exists and leaves on the
    // cancelled flag; tasks that resume later find their weak handle expired.
    if (recognitionTask_) recognitionTask_->cancel();
}

VoiceInputManager* VoiceInputManager::shared() {
    return sharedManager().data();
}

Clock& VoiceInputManager::clock() const {
    return deps_.clock ? *deps_.clock : Clock::instance();
}

void VoiceInputManager::setState(VoiceInputState state) {
    // Counted even when the state stays the same, because holdErrorThenIdle uses the number to see
    // whether anything was set since its error.
    ++stateSerial_;
    if (state == state_) return;
    state_ = std::move(state);
    emit changed();
}

void VoiceInputManager::setDeviceEditMode(bool on) {
    if (on == deviceEditMode_) return;
    deviceEditMode_ = on;
    emit changed();
}

void VoiceInputManager::setActiveButton(ActiveButton button) {
    if (button == activeButton_) return;
    activeButton_ = button;
    emit changed();
}

void VoiceInputManager::setLastRecognizedText(std::optional<std::string> text) {
    lastRecognizedText_ = std::move(text);
    emit changed();
}

void VoiceInputManager::attachHistory(VoiceHistory* history) {
    history_ = history;
    context_.sources().history = history;
}

void VoiceInputManager::attachDeviceLink(DeviceAudioLink* device) {
    device_ = device;
    streaming_.setDeviceLink(device);
}

void VoiceInputManager::attachLocalRecognition(LocalModels* models, OfflineRecognizer* offline,
                                               LocalStreamingEngine* general, LocalStreamingEngine* project) {
    // Streaming gets its models and engines before availability_ is attached, since the
    // availability callback starts the prewarm on streaming_.
    streaming_.setLocalModels(models);
    streaming_.setLocalEngines(general, project);
    availability_.attach(models, offline);
}

ASREngine VoiceInputManager::asrEngine() const {
    return selectedEngine(*deps_.settings);
}

void VoiceInputManager::setAsrEngine(ASREngine engine) {
    storeEngine(*deps_.settings, engine);
    emit changed();
    if (engine == ASREngine::local) availability_.refreshLocalRecognitionState();
}

bool VoiceInputManager::isConfigured() const {
    const doubao::Keys keys = deps_.cloudKeys ? deps_.cloudKeys() : doubao::Keys{};
    return isEngineConfigured(*deps_.settings, keys.complete(), localASRAvailable());
}

std::string VoiceInputManager::currentEngineLabel() const {
    if (streaming_.hasStream()) return streaming_.streamingMethodLabel();
    return wholeUtteranceProcessingLabel(*deps_.settings);
}

std::optional<std::string> VoiceInputManager::historySourceName(RecognitionSource source) const {
    if (source != RecognitionSource::bleDevice) return std::nullopt;
    std::string name = "Dialix";
    if (device_) {
        if (auto connected = device_->connectedDeviceName()) {
            name = *connected;
        } else if (auto memorized = device_->memorizedDeviceName()) {
            name = *memorized;
        }
    }
    return AppL10n::tr("设备麦克风 · ") + name;
}

// ---------------------------------------------------------------------------------------------
// Toggle, start and stop

void VoiceInputManager::toggleRecording(VoiceIntent intent, VoiceTriggerSource) {
    // A toggle that cannot start a recording now still tells the user why.
    const auto refuse = [this](const char* message, const char* why) {
        DebugLog::log(std::string("[toggleRecording] not started: ") + why);
        if (toggleRefused_) toggleRefused_(AppL10n::tr(message));
    };
    // Asked before the state, so a toggle during device audio is refused even when the manager is
    // idle.
    if (device_ && device_->isReceivingAudio()) {
        refuse("设备正在录音，未开始新的录音", "the device is sending audio");
        return;
    }
    switch (state_.kind) {
        case VoiceInputState::Kind::idle:
            // Set before the start because requestAccess later takes a missing intent as a start
            // that was called off.
            activeIntent_ = intent;
            startRecording();
            break;
        case VoiceInputState::Kind::recording:
            // A recording without an intent was not begun by a toggle, so a toggle may not stop
            // it.
            if (!activeIntent_) {
                DebugLog::log("[toggleRecording] ignored intent=asrInject while active=nil");
                refuse("设备正在录音，未开始新的录音", "the device is recording");
            } else {
                stopAndRecognize();
            }
            break;
        case VoiceInputState::Kind::processing:
            refuse("上一段语音仍在处理，未开始新的录音", "the utterance before is still being processed");
            break;
        case VoiceInputState::Kind::error:
            refuse("刚才的录音出错了，请稍候再开始录音", "the last recording ended with an error");
            break;
    }
}

std::optional<std::string> VoiceInputManager::recognitionUnavailableReason() const {
    // Only what is certain stops a recording: while the models are being checked or the
    // recogniser loads, the recording goes ahead.
    if (asrEngine() == ASREngine::doubao) {
        const doubao::Keys keys = deps_.cloudKeys ? deps_.cloudKeys() : doubao::Keys{};
        if (keys.complete()) return std::nullopt;
        // Without keys only the offline second chance could recognise anything.
        if (!availability_.unusableReason()) return std::nullopt;
        return AppL10n::tr("请先在设置中配置豆包 ASR 密钥");
    }
    return availability_.unusableReason();
}

void VoiceInputManager::startRecording() {
    // Models found missing before are looked at again first: a model folder that came back while
    // the application runs is used at once, not after a restart.
    if (recognitionUnavailableReason() && availability_.modelsMissing()) {
        // The flag keeps a second toggle from starting another check while one is running.
        if (!recheckingModels_) startAfterModelRecheck(alive_);
        return;
    }
    startRecordingNow();
}

QCoro::Task<void> VoiceInputManager::startAfterModelRecheck(Alive alive) {
    recheckingModels_ = true;
    co_await availability_.recheckMissingModels();
    // After the wait the manager may be destroyed, so the handle is tested before any member is
    // touched.
    if (!alive.lock()) co_return;
    recheckingModels_ = false;
    // startRecordingNow asks for the reason again but does not recheck, so models that are still
    // missing end in a shown error and not in a loop.
    if (state_.kind == VoiceInputState::Kind::idle) startRecordingNow();
}

void VoiceInputManager::startRecordingNow() {
    if (std::optional<std::string> reason = recognitionUnavailableReason()) {
        DebugLog::log("[toggleRecording] not started: no recogniser can work (" + *reason + ")");
        failStart(*reason);
        return;
    }
    switch (deps_.capture->permission()) {
        case MicPermission::granted:
            beginCapture();
            return;
        case MicPermission::notDetermined:
            // In headless mode no prompt is opened: an undecided permission ends like a denied
            // one.
            if (!deps_.headless) {
                // One request at a time; a second toggle while the prompt is open waits for it.
                if (!accessRequestPending_) requestAccess(alive_);
                return;
            }
            break;
        case MicPermission::denied:
        case MicPermission::restricted:
            break;
    }
    failStart(AppL10n::tr("麦克风权限未授权"));
}

QCoro::Task<void> VoiceInputManager::requestAccess(Alive alive) {
    accessRequestPending_ = true;
    bool granted = false;
    try {
        granted = co_await deps_.capture->requestPermission();
    } catch (...) {
        // A request that throws counts as a refusal.
        granted = false;
    }
    if (!alive.lock()) co_return;
    accessRequestPending_ = false;
    // The answer only acts on the start it was asked for: still idle with the toggle's intent.
    if (!state_.is(VoiceInputState::Kind::idle) || !activeIntent_) co_return;
    if (granted) {
        if (!deps_.capture->isRecording()) beginCapture();
    } else {
        failStart(AppL10n::tr("麦克风权限未授权"));
    }
}

void VoiceInputManager::beginCapture() {
    // Capture starts first because it can fail: an error then leaves no recording state, capsule
    // or stream to undo.
    if (auto error = deps_.capture->startRecording()) {
        failStart(*error);
        return;
    }
    setState(VoiceInputState::recording());
    activeCapsuleSession_ = overlay_->showButtonA(true);
    emit changed();
    const ASRContext context = context_.buildASRContextForButtonA(true);
    streaming_.startStreamingIfSupported(context, activeCapsuleSession_);
}

void VoiceInputManager::failStart(const std::string& message) {
    activeIntent_.reset();
    activeCapsuleSession_.reset();
    // The user pressed the key and must see why nothing records: the overlay shows the reason
    // (there is nothing to retry).
    if (road_.showError) road_.showError(message, std::nullopt, nullptr);
    setState(VoiceInputState::error(message));
    // Must follow setState: the hold remembers the serial the error state has just been given.
    holdErrorThenIdle();
}

void VoiceInputManager::holdErrorThenIdle() {
    // An error state returns to idle after 3 s unless something else changed the state.
    const std::uint64_t serial = stateSerial_;
    Alive alive = alive_;
    clock().singleShot(Millis(kErrorHoldMs), [this, alive, serial] {
        if (!alive.lock()) return;
        // Suppose an error at serial 5, a cancel to idle (6) and a new error (7) two seconds in.
        // The first timer fires at 3 s, finds 7 instead of 5 and does nothing, so the second error
        // stays its full time until 5 s.
        if (stateSerial_ == serial && state_.is(VoiceInputState::Kind::error))
            setState(VoiceInputState::idle());
    });
}

void VoiceInputManager::stopAndRecognize() {
    // The whole WAV is taken here even while a stream runs, since it is the fallback when the
    // stream gives nothing.
    std::string wav = deps_.capture->stopRecording();
    setState(VoiceInputState::processing());
    // The label is read before runStopTask, while an open stream can still name its own method.
    overlay_->showProcessing(currentEngineLabel(), activeCapsuleSession_);
    const TaskHandle task = TaskControl::make();
    // Stored before the coroutine starts, so cancelActiveRecognition can reach it from the first
    // wait on.
    recognitionTask_ = task;
    runStopTask(alive_, task, std::move(wav), activeCapsuleSession_);
}

QCoro::Task<void> VoiceInputManager::runStopTask(Alive alive, TaskHandle task, std::string wav,
                                                 std::optional<int> session) {
    // Signals the end of the task on each way out, the early returns included.
    FinishGuard guard(task);
    const std::optional<std::string> result = co_await streaming_.finishStreaming(task);
    // A cancelled task ends here whatever the stream gave: the user aborted this utterance.
    if (!alive.lock() || task->cancelled()) co_return;
    // Absent and empty differ: without a usable stream the whole WAV is recognised, while an empty
    // text means the stream ran and heard nothing, which leads to the offline second chance
    // further down.
    if (!result) {
        co_await recognizeWAV(std::move(wav), RecognitionSource::microphone, session, task);
        // No reset to idle here, as recognizeWAV may have ended in an error state that has to stay
        // visible.
        co_return;
    }
    if (!result->empty()) {
        const std::string label = streaming_.streamingMethodLabel();
        applySourceLabel(label, session);
        co_await presentEditor(*result, RecognitionSource::microphone, label, session, task);
        if (!alive.lock() || task->cancelled()) co_return;
        resetHotkeyRoad();
        co_return;
    }
    const ASRContext context = context_.buildASRContextForButtonA(true);
    std::optional<std::string> fallback;
    // With no fallback attached the value stays absent, which is handled as no speech.
    if (road_.fallbackLocalASR) fallback = co_await road_.fallbackLocalASR(wav, context);
    if (!alive.lock() || task->cancelled()) co_return;
    if (fallback) {
        const std::string label = AppL10n::tr("豆包失败·本地兜底");
        applySourceLabel(label, session);
        co_await presentEditor(*fallback, RecognitionSource::microphone, label, session, task);
        if (!alive.lock() || task->cancelled()) co_return;
    } else {
        showNoSpeech(session);
    }
    resetHotkeyRoad();
}

void VoiceInputManager::applySourceLabel(const std::string& label, std::optional<int> session) {
    // Keeps a late result from labelling a newer capsule: with session 4 and generation 5 the
    // label is dropped. Without a session, or outside capsule mode, it is set.
    if (overlay_->isCapsuleMode() && session && *session != overlay_->capsuleGeneration()) return;
    overlay_->setSourceLabel(label);
}

QCoro::Task<void> VoiceInputManager::recognizeWAV(std::string wav, RecognitionSource source,
                                                  std::optional<int> session, TaskHandle task) {
    recordStat("recording_total_count");
    // An attached recognizeWAV takes the whole job; runASR comes second, and keeping the recording
    // as failed is the last resort.
    if (road_.recognizeWAV) {
        co_await road_.recognizeWAV(std::move(wav), source, session, task);
        co_return;
    }
    if (road_.runASR) {
        // The first recognition after an abandoned stream gets the longer limit.
        const double limit = streaming_.lastStreamEndedAbnormally() ? 25.0 : 15.0;
        // Cleared after the limit is chosen, so the 25 s apply once and the next call is back to
        // 15 s unless another stream ends badly.
        streaming_.clearLastStreamEndedAbnormally();
        co_await recognizeWholeUtterance(alive_, std::move(wav), source, session, task, limit);
        co_return;
    }
    // No whole-utterance recogniser is attached: the recording is kept in the history as a
    // failed recognition (its audio can be retried later) and the error is shown.
    const std::string message = AppL10n::tr("本地 ASR 模型未就绪");
    DebugLog::log("[ASR] no whole-utterance recogniser attached → recording kept in history as failed");
    if (history_) history_->keepFailedRecording(source, historySourceName(source), message, wav);
    overlay_->dismissOrRestoreEditing(session);
    activeButton_ = ActiveButton::none;
    activeIntent_.reset();
    setState(VoiceInputState::error(message));
    holdErrorThenIdle();
}

QCoro::Task<void> VoiceInputManager::presentEditor(std::string text, RecognitionSource source,
                                                   std::string method, std::optional<int> session,
                                                   TaskHandle task) {
    if (road_.presentEditor) {
        co_await road_.presentEditor(std::move(text), source, std::move(method), session, task);
        co_return;
    }
    if (task && task->cancelled()) co_return;
    setLastRecognizedText(text);
    emit textRecognized(QString::fromStdString(text), QString::fromStdString(method));
}

void VoiceInputManager::resetHotkeyRoad() {
    // Cleared before setState, so listeners of changed() see the idle state together with empty
    // button, intent and session.
    activeButton_ = ActiveButton::none;
    activeIntent_.reset();
    activeCapsuleSession_.reset();
    setState(VoiceInputState::idle());
    // setState stays silent when the state was idle already, yet the fields above may have
    // changed.
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Abort and the pending device queue

void VoiceInputManager::cancelActiveRecognition() {
    DebugLog::log("[ASR] 用户中断识别(ESC×2/✕)→ 取消任务 + 关流式");
    // Cancelling comes before the stream is closed: a task woken by it finds the flag set and
    // leaves without presenting text or resetting the state that is set below.
    if (recognitionTask_) recognitionTask_->cancel();
    recognitionTask_.reset();
    streaming_.discardStreamingIfActive();
    // A hotkey recording that is still capturing is stopped too, so the next toggle can start.
    if (state_.is(VoiceInputState::Kind::recording) && activeIntent_ && deps_.capture->isRecording()) {
        // The returned WAV is dropped, as an aborted utterance is not recognised.
        deps_.capture->stopRecording();
    }
    activeButton_ = ActiveButton::none;
    activeIntent_.reset();
    activeCapsuleSession_.reset();
    while (discardPendingButtonARecording()) {
    }
    setState(VoiceInputState::idle());
    emit changed();
}

void VoiceInputManager::enqueuePendingButtonARecording(PendingButtonARecording recording) {
    pending_.push_back(std::move(recording));
}

// Takes the oldest entry and gives it to the caller. Its history record is removed only when it
// has an id and a history is attached; an empty queue gives an absent value.
std::optional<PendingButtonARecording> VoiceInputManager::discardPendingButtonARecording() {
    if (pending_.empty()) return std::nullopt;
    PendingButtonARecording first = std::move(pending_.front());
    pending_.pop_front();
    if (first.recordId && history_) history_->removeRecord(*first.recordId);
    return first;
}

}  // namespace kh
