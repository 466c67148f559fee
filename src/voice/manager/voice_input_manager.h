#pragma once
// VoiceInputManager: the one owner of the voice-input state. A toggle (global hotkey, menu item,
// device tab button) starts a recording from the computer's microphone and streams it to the
// chosen recogniser; the second toggle stops it, takes the stream's final text (or hands the
// whole utterance to whole-utterance recognition) and passes the text to presentation. Every
// operation runs on the main thread; asynchronous steps are coroutines that check their task's
// cancellation (and the manager's lifetime) after every await.

#include "asr/doubao_keys.h"
#include "voice/manager/cloud_key_check.h"
#include "voice/manager/error_reporting.h"
#include "voice/manager/local_availability.h"
#include "voice/manager/mic_source.h"
#include "voice/manager/presentation.h"
#include "voice/manager/recognition_context.h"
#include "voice/manager/streaming_driver.h"
#include "voice/manager/task_control.h"
#include "voice/manager/voice_ports.h"
#include "voice/voice_types.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kh {

class AudioDevices;
class Clock;
class SettingsStore;

enum class VoiceIntent { asrInject };
enum class VoiceTriggerSource { hotkey };
enum class ActiveButton { none, buttonA };

struct PendingButtonARecording {
    std::optional<std::string> recordId;
    std::optional<int> capsuleSession;
};

// What whole-utterance recognition and presentation plug in. `task` is the recognition task:
// each must check it before storing or routing anything.
struct RecognitionRoad {
    std::function<QCoro::Task<void>(std::string wav, RecognitionSource source, std::optional<int> session,
                                    TaskHandle task)>
        recognizeWAV;
    std::function<QCoro::Task<std::optional<std::string>>(std::string wav, ASRContext context)>
        fallbackLocalASR;
    std::function<QCoro::Task<void>(std::string text, RecognitionSource source, std::string method,
                                    std::optional<int> session, TaskHandle task)>
        presentEditor;
    // Whole-utterance recognition: the raw text, or throws (time-out, recogniser errors,
    // TaskCancelled). With it set, the manager runs the whole-utterance road itself.
    std::function<QCoro::Task<std::string>(std::string wav, ASRContext context, double timeoutSeconds,
                                           TaskHandle task)>
        runASR;
    // The failure report (log, tags, failed history record with the audio).
    std::function<void(const ASRErrorReport& report)> handleASRError;
    // The overlay's error with its retry action.
    std::function<void(const std::string& message, std::optional<int> session, std::function<void()> onRetry)>
        showError;
    // Recognises a failed history record's audio again and rewrites the record.
    std::function<void(const RecognitionRecord& record)> retryRecord;
};

// What a finished device utterance is delivered through; set by the composition. Each absent
// one skips its step (no history store: no records; no presentation: nothing shown or routed).
struct DeviceRoadHooks {
    RecognitionHistoryManager* history = nullptr;
    PresentationOverlay* presentation = nullptr;
    std::function<RecognitionPostprocessResult(const std::string& text, bool trackHotwordUse)> postprocess;
    ProofreadFn proofread;
    // The router's voice path with the device's Button A as source, and an editor submission.
    std::function<void(const std::string& text, const std::string& learningText)> routeAsrText;
    std::function<void(const std::string& text)> route;
    std::function<void(const std::string& learning)> beginRevision;
    std::function<void(const std::string& learning)> appendRevision;
};

// An input-assistant screen that waits for a spoken instruction; absent: never waiting.
struct InstructionTaker {
    std::function<bool()> waiting;
    std::function<void(const std::string& instruction)> execute;
    std::function<void()> failVoiceEmpty;  // the voice gave nothing (not fatal)
};

struct VoiceManagerDeps {
    SettingsStore* settings = nullptr;
    Clock* clock = nullptr;           // null: the process clock
    VoiceCapture* capture = nullptr;  // required
    VoiceOverlay* overlay = nullptr;  // null: a quiet stand-in that only numbers presentations
    AudioDevices* devices = nullptr;  // the input-device list (hot-plug, microphone source)
    bool headless = false;            // "--ui-test-headless"
    std::function<doubao::Keys()> cloudKeys;
    std::function<std::shared_ptr<StreamingASRSession>(DoubaoClientConfig)> makeCloudSession;
    ContextSources contextSources;  // settings filled in when empty
};

class VoiceInputManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kErrorHoldMs = 3000;

    explicit VoiceInputManager(VoiceManagerDeps deps, QObject* parent = nullptr);
    ~VoiceInputManager() override;

    // The most recently constructed manager while it lives.
    // For tests: the manager a test made.
    static VoiceInputManager* shared();

    // Published state.
    const VoiceInputState& state() const { return state_; }
    bool deviceEditMode() const { return deviceEditMode_; }
    const std::optional<std::string>& lastRecognizedText() const { return lastRecognizedText_; }
    bool localASRAvailable() const { return availability_.localASRAvailable(); }
    int localHotwordCount() const { return availability_.localHotwordCount(); }
    ActiveButton activeButton() const { return activeButton_; }
    std::optional<VoiceIntent> activeIntent() const { return activeIntent_; }
    std::optional<int> activeCapsuleSession() const { return activeCapsuleSession_; }
    bool hasRecognitionTask() const { return recognitionTask_ != nullptr; }

    // The hotkey road.
    void toggleRecording(VoiceIntent intent = VoiceIntent::asrInject,
                         VoiceTriggerSource source = VoiceTriggerSource::hotkey);
    void cancelActiveRecognition();
    // Recognises a kept utterance again (the overlay's retry): processing with an empty engine
    // label on the active capsule, then the whole-utterance road with a 15 s limit.
    void retryRecognition(std::string wav, RecognitionSource source);
    // The history tab's retry of a failed record: its stored audio recognised again, the record
    // rewritten in place; nothing typed, routed or shown.
    void retryRecord(const RecognitionRecord& record) {
        if (road_.retryRecord) road_.retryRecord(record);
    }

    // Device recordings whose result is still to come (filled by the device road).
    void enqueuePendingButtonARecording(PendingButtonARecording recording);
    std::optional<PendingButtonARecording> discardPendingButtonARecording();
    const std::deque<PendingButtonARecording>& pendingButtonARecordings() const { return pending_; }

    std::string currentEngineLabel() const;
    std::optional<std::string> historySourceName(RecognitionSource source) const;

    // Engine choice; writing local starts a refresh of the local recognition state.
    ASREngine asrEngine() const;
    void setAsrEngine(ASREngine engine);
    bool isConfigured() const;

    // The device road. The handlers are installed on the attached device link (and the capture's
    // level); each only posts its work to the main thread and holds the manager weakly.
    void attachDeviceVoiceLink(DeviceVoiceLink* link);
    void setupBLEAudioHandler();
    // One finished device utterance: the loudness gate, recognition, delivery and reports.
    void processButtonAAudio(std::string wav, std::optional<std::string> recordId,
                             std::optional<int> capsuleSession);
    DeviceRoadHooks& deviceRoadHooks() { return deviceHooks_; }
    void setInstructionTaker(InstructionTaker taker) { instructionTaker_ = std::move(taker); }
    // Re-sends the device's configuration (microphone resolution); absent: skipped.
    void setDeviceConfigPush(std::function<void()> push);
    // The user notice of a capture that produced no samples; absent: skipped.
    void setMicCaptureEmptyNotice(std::function<void()> notice) { micCaptureEmpty_ = std::move(notice); }
    // Tells the user why a toggle started no recording (an utterance still being processed, the
    // error hold, the device's own recording), in the interface language; absent: skipped.
    void setToggleRefusedNotice(std::function<void(const std::string& why)> notice) {
        toggleRefused_ = std::move(notice);
    }
    // The hourly counters; absent: nothing is counted. Units of a text default to the local count.
    void setHourlyStat(std::function<void(const std::string& key, std::int64_t amount)> record) {
        hourlyStat_ = std::move(record);
    }
    // Adds to an hourly counter through the installed recorder.
    void recordStat(const std::string& key, std::int64_t amount = 1);
    void setTextUnits(std::function<std::int64_t(const std::string& text)> units) {
        textUnits_ = std::move(units);
    }
    // Told of every recognition failure once it is reported (the diagnostics report); absent: nothing.
    void setFailureReported(std::function<void(const ASRErrorReport& report)> reported) {
        failureReported_ = std::move(reported);
    }

    // Written by the device road and the app shell.
    void setState(VoiceInputState state);
    void setDeviceEditMode(bool on);
    void setActiveButton(ActiveButton button);
    void setLastRecognizedText(std::optional<std::string> text);

    // Attached by the start-up wiring.
    void attachHistory(VoiceHistory* history);
    void attachDeviceLink(DeviceAudioLink* device);
    void attachLocalRecognition(LocalModels* models, OfflineRecognizer* offline,
                                LocalStreamingEngine* general, LocalStreamingEngine* project);
    RecognitionRoad& recognitionRoad() { return road_; }

    StreamingDriver& streaming() { return streaming_; }
    RecognitionContextBuilder& context() { return context_; }
    LocalAvailability& localAvailability() { return availability_; }
    CloudKeyCheck& cloudKeyCheck() { return keyCheck_; }
    MicSourceWatch& micSource() { return micSource_; }
    VoiceOverlay& overlay() { return *overlay_; }

signals:
    void changed();  // any published value changed
    // The stand-in presentation (before the router exists): a recognised text and its method.
    void textRecognized(const QString& text, const QString& method);

private:
    using Alive = std::weak_ptr<bool>;
    void startRecording();
    // startRecording once the missing models were looked at again.
    QCoro::Task<void> startAfterModelRecheck(Alive alive);
    void startRecordingNow();
    // The end of a recognition that heard nothing: "未识别到语音" on the overlay, no retry.
    void showNoSpeech(std::optional<int> session);
    // Why no recogniser of the chosen engine can work now, when that is certain.
    std::optional<std::string> recognitionUnavailableReason() const;
    void beginCapture();
    void failStart(const std::string& message);
    void holdErrorThenIdle();
    void stopAndRecognize();
    QCoro::Task<void> requestAccess(Alive alive);
    QCoro::Task<void> runStopTask(Alive alive, TaskHandle task, std::string wav, std::optional<int> session);
    QCoro::Task<void> recognizeWAV(std::string wav, RecognitionSource source, std::optional<int> session,
                                   TaskHandle task);
    // A retry (the overlay's retry action) has no offline second chance and no method label.
    QCoro::Task<void> recognizeWholeUtterance(Alive alive, std::string wav, RecognitionSource source,
                                              std::optional<int> session, TaskHandle task,
                                              double timeoutSeconds, bool isRetry = false);
    QCoro::Task<void> runRetryTask(Alive alive, TaskHandle task, std::string wav, RecognitionSource source,
                                   std::optional<int> session);
    void endReset(RecognitionSource source);
    void countRecognized(const std::string& text);
    QCoro::Task<void> presentEditor(std::string text, RecognitionSource source, std::string method,
                                    std::optional<int> session, TaskHandle task);
    void applySourceLabel(const std::string& label, std::optional<int> session);
    void resetHotkeyRoad();
    Clock& clock() const;

    // Device road (device_road*.cpp).
    void post(std::function<void()> work);
    void onAudioStreamStarted(std::uint8_t buttonId);
    void onPTTStart();
    void onPTTStop();
    void onAudioStreamAborted();
    void onAudioReady(std::string wav);
    std::optional<std::string> openDeviceRecord(std::optional<std::string> sourceName);
    void beginDeviceUtterance(std::optional<std::string> recordId);
    void tooQuiet(const std::string& wav, double rms, const std::optional<std::string>& recordId,
                  std::optional<int> session);
    QCoro::Task<void> runButtonATask(Alive alive, TaskHandle task, std::string wav,
                                     std::optional<std::string> recordId, std::optional<int> session);
    void handOffInstruction(const RecognitionPostprocessResult& r, const std::string& label,
                            const std::optional<std::string>& recordId, std::optional<int> session);
    void buttonAResult(const std::string& finalText, const RecognitionPostprocessResult& r,
                       const std::optional<ProofreadAttempt>& proof, const std::string& label,
                       const std::optional<std::string>& recordId, std::optional<int> session);
    void buttonAError(std::exception_ptr error, std::string fallbackUsed, const std::string& wav,
                      const std::optional<std::string>& recordId, std::optional<int> session);
    bool instructionWaiting() const;
    void reportFinished();
    void reportFailure(const std::string& text, std::uint8_t buttonId);
    std::int64_t unitsOf(const std::string& text) const;

    VoiceManagerDeps deps_;
    std::unique_ptr<VoiceOverlay> ownOverlay_;
    VoiceOverlay* overlay_ = nullptr;
    VoiceHistory* history_ = nullptr;
    DeviceAudioLink* device_ = nullptr;
    DeviceVoiceLink* deviceLink_ = nullptr;
    DeviceRoadHooks deviceHooks_;
    InstructionTaker instructionTaker_;
    std::function<void()> pushDeviceConfig_;
    std::function<void()> micCaptureEmpty_;
    std::function<void(const std::string&)> toggleRefused_;
    std::function<void(const std::string&, std::int64_t)> hourlyStat_;
    std::function<std::int64_t(const std::string&)> textUnits_;
    std::function<void(const ASRErrorReport&)> failureReported_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool recheckingModels_ = false;  // a start waits for the model files to be looked at again

    VoiceInputState state_;
    std::uint64_t stateSerial_ = 0;
    bool deviceEditMode_ = false;
    std::optional<std::string> lastRecognizedText_;
    ActiveButton activeButton_ = ActiveButton::none;
    std::optional<VoiceIntent> activeIntent_;
    std::optional<int> activeCapsuleSession_;
    std::deque<PendingButtonARecording> pending_;
    TaskHandle recognitionTask_;
    bool accessRequestPending_ = false;

    RecognitionContextBuilder context_;
    StreamingDriver streaming_;
    LocalAvailability availability_;
    CloudKeyCheck keyCheck_;
    MicSourceWatch micSource_;
    RecognitionRoad road_;
};

}  // namespace kh
