#pragma once
// The end of the hotkey road: a recognised text is post-processed, optionally proofread by the
// fast LLM, written to the history, and only then shown in the capsule and routed to its target,
// or put into the overlay editor (typed when the user submits). A cancelled task stores, shows
// and routes nothing; a capsule that belongs to a newer recording is never routed.

#include "voice/history/recognition_history_manager.h"
#include "voice/manager/post_processing.h"
#include "voice/manager/task_control.h"
#include "voice/voice_types.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kh {

class Clock;
class SettingsStore;

// What presentation needs of the recording overlay.
class PresentationOverlay {
public:
    virtual ~PresentationOverlay() = default;
    virtual bool isCapsuleMode() const = 0;
    virtual bool capsuleRetryPending() const = 0;
    virtual void showCapsuleCopy(const std::string& text, std::optional<int> session) = 0;
    // False when the capsule belongs to a newer recording.
    virtual bool showCapsuleFinal(const std::string& text, std::optional<int> session) = 0;
    virtual bool editorSessionActive() const = 0;
    virtual void appendText(const std::string& text) = 0;
    virtual void showEditor(const std::string& text, std::function<void(const std::string&)> onSubmit) = 0;
    virtual void showError(const std::string& message, std::optional<int> session,
                           std::function<void()> onRetry) = 0;
};

// One proofreading attempt: the proofread text, or the error's description.
struct ProofreadAttempt {
    std::optional<std::string> text;
    std::int64_t elapsedMs = 0;
    std::string model;  // the result's model, or the configured one on failure
    std::optional<std::string> error;
};

using ProofreadFn = std::function<QCoro::Task<std::optional<ProofreadAttempt>>(std::string display)>;

// The fast-LLM pass over a display text when "deepseekPostprocessEnabled" holds and the text is
// worth it; a failure is logged. Absent: not attempted.
QCoro::Task<std::optional<ProofreadAttempt>> proofreadIfEnabled(const SettingsStore& settings,
                                                                ProofreadFn proofread, std::string display);

// The detail fields a recognised text leaves on its history record.
RecognitionRecordDetails recognitionDetails(const std::string& finalText,
                                            const RecognitionPostprocessResult& r,
                                            const std::optional<ProofreadAttempt>& proof,
                                            std::string engineName);

// "doubao" or "local", by the engine setting now.
std::string currentEngineName(const SettingsStore& settings);

struct PresentationDeps {
    SettingsStore* settings = nullptr;  // required
    Clock* clock = nullptr;             // null: the process clock
    RecognitionHistoryManager* history = nullptr;
    PresentationOverlay* overlay = nullptr;  // required
    std::function<RecognitionPostprocessResult(const std::string& text, bool trackHotwordUse)> postprocess;
    // The router's voice path: the final text, and the text before learned corrections.
    std::function<void(const std::string& text, const std::string& learningText)> routeAsrText;
    // Typing of an editor submission, counted in the hourly counters "injection_total_count" and,
    // while input cannot be posted (`inputTrusted` false), "injection_failure_count".
    std::function<void(const std::string& text)> typeText;
    std::function<void(const std::string& key)> recordHourlyStat;
    std::function<bool()> inputTrusted;
    // The fast-LLM pass; absent answer: not attempted (not configured). Never throws.
    ProofreadFn proofread;
    std::function<void(const std::string& learning)> beginRevision;
    std::function<void(const std::string& learning)> appendRevision;
    std::function<std::optional<std::string>(RecognitionSource)> sourceName;
    std::function<void(const std::string& text)> publishText;  // lastRecognizedText
};

class ResultPresenter {
public:
    explicit ResultPresenter(PresentationDeps deps);

    // The final text handed on, or nothing when the task was cancelled.
    QCoro::Task<std::optional<std::string>> presentEditor(std::string text, RecognitionSource source,
                                                          std::string method, std::optional<int> session,
                                                          TaskHandle task);

    PresentationDeps& deps() { return deps_; }

private:
    void writeHistory(const std::string& finalText, const RecognitionPostprocessResult& r,
                      const std::optional<ProofreadAttempt>& proof, RecognitionSource source,
                      const std::string& method);
    void handOff(const std::string& finalText, const RecognitionPostprocessResult& r,
                 std::optional<int> session);

    PresentationDeps deps_;
};

}  // namespace kh
