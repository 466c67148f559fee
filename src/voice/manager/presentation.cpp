/*
 * Takes one recognised text to its final form and hands it on. ResultPresenter::presentEditor
 * post-processes it, awaits the optional proofreading, then publishes, stores and hands off in
 * that order with no further wait. The post-processing result travels the whole way, because the
 * history keeps its intermediate stages and the hand-off needs its learning text. If proofreading
 * yields no text, the display text is used, so a failed pass costs only the improvement.
 */
#include "voice/manager/presentation.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/settings.h"
#include "recognition_boost/deepseek_post_processor.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/engine_selection.h"

namespace kh {

// The settings reference is read only before the co_await, while the function and the text are
// taken by value and so live in the coroutine frame across the wait.
QCoro::Task<std::optional<ProofreadAttempt>> proofreadIfEnabled(const SettingsStore& settings,
                                                                ProofreadFn proofread, std::string display) {
    // The checks run left to right, so shouldSkip sees only a non-empty text with the setting on.
    // The absent result means "not attempted", which recognitionDetails keeps apart from a
    // failure.
    if (!proofread || !settings.boolValue("deepseekPostprocessEnabled", false) || display.empty() ||
        DeepSeekPostProcessor::shouldSkip(display))
        co_return std::nullopt;
    std::optional<ProofreadAttempt> proof = co_await proofread(std::move(display));
    // A failed attempt is still returned, so that its model and error reach the history record.
    if (proof && proof->error) DebugLog::log("[DeepSeekPostprocess] fallback: " + *proof->error);
    co_return proof;
}

RecognitionRecordDetails recognitionDetails(const std::string& finalText,
                                            const RecognitionPostprocessResult& r,
                                            const std::optional<ProofreadAttempt>& proof,
                                            std::string engineName) {
    RecognitionRecordDetails d;
    d.rawText = r.raw;
    d.itnText = r.itn;
    d.programmingText = r.programming;
    d.finalText = finalText;
    d.asrEngineName = std::move(engineName);
    d.hotwordCount = r.hotwordCount;
    d.usedProjectHotwords = r.usedProjectHotwords;
    d.usedLearnedHotwords = r.usedLearnedHotwords;
    // An attempt carrying neither text nor error counts as no proofreading and leaves the shorter
    // strategy name.
    const bool proofread = proof && (proof->text || proof->error);
    d.postprocessStrategy = proofread ? "normal+programming+deepseek-faithful" : "normal+programming";
    // Text takes precedence: if both were set, the error would not be recorded. The elapsed time
    // is kept only for a pass that gave text.
    if (proof && proof->text) {
        d.llmText = proof->text;
        d.llmMs = proof->elapsedMs;
        d.llmModel = proof->model;
    } else if (proof && proof->error) {
        d.llmModel = proof->model;
        d.llmError = proof->error;
    }
    return d;
}

std::string currentEngineName(const SettingsStore& settings) {
    return selectedEngine(settings) == ASREngine::doubao ? "doubao" : "local";
}

ResultPresenter::ResultPresenter(PresentationDeps deps) : deps_(std::move(deps)) {}

// The coroutine uses deps_ again after its wait, so the presenter must outlive the returned task.
QCoro::Task<std::optional<std::string>> ResultPresenter::presentEditor(std::string text,
                                                                       RecognitionSource source,
                                                                       std::string method,
                                                                       std::optional<int> session,
                                                                       TaskHandle task) {
    // Runs before the wait, so hotword use is requested to be tracked even for a recognition that
    // is cancelled during proofreading.
    const RecognitionPostprocessResult r = deps_.postprocess(text, true);
    const std::optional<ProofreadAttempt> proof =
        co_await proofreadIfEnabled(*deps_.settings, deps_.proofread, r.display);
    // Back from the only wait: an aborted recognition stores, shows and routes nothing.
    if (task && task->cancelled()) co_return std::nullopt;

    const std::string finalText = proof && proof->text ? *proof->text : r.display;
    if (deps_.publishText) deps_.publishText(finalText);
    writeHistory(finalText, r, proof, source, method);
    handOff(finalText, r, session);
    co_return finalText;
}

// Works in two steps: the plain record is added first, then the details are attached to it by id.
void ResultPresenter::writeHistory(const std::string& finalText, const RecognitionPostprocessResult& r,
                                   const std::optional<ProofreadAttempt>& proof, RecognitionSource source,
                                   const std::string& method) {
    RecognitionHistoryManager* history = deps_.history;
    if (!history) return;
    RecognitionRecord record;
    record.id = makeUuid();
    record.text = finalText;
    record.timestamp = deps_.clock ? deps_.clock->now() : Clock::instance().now();
    record.source = source;
    record.sourceName = deps_.sourceName ? deps_.sourceName(source) : std::nullopt;
    record.isSuccess = true;
    record.hasWavData = false;
    record.phase = ProcessingPhase::completed;
    record.asrMethod = method;
    record.finalText = finalText;
    // Copied because the record is moved from on the next line and the id is needed for the lookup
    // below.
    const std::string id = record.id;
    history->addRecord(std::move(record));

    // An empty method falls back to the engine selected now for the engine name, while asrMethod
    // on the record stays empty.
    const RecognitionRecordDetails d =
        recognitionDetails(finalText, r, proof, method.empty() ? currentEngineName(*deps_.settings) : method);
    // A record trimmed away at once (a history limit of 0) is simply not updated.
    for (const auto& existing : history->records()) {
        if (existing.id == id) {
            // The loop is left right after the update, so it never steps on through a list that
            // the update may have changed.
            history->updateRecordDetails(id, d);
            break;
        }
    }
}

void ResultPresenter::handOff(const std::string& finalText, const RecognitionPostprocessResult& r,
                              std::optional<int> session) {
    PresentationOverlay& overlay = *deps_.overlay;
    if (overlay.isCapsuleMode()) {
        // With a retry pending the text is only offered for copying and is not routed.
        if (overlay.capsuleRetryPending()) {
            overlay.showCapsuleCopy(finalText, session);
            return;
        }
        // This call both shows the text and tells whether the capsule still belongs to this
        // session, so routing has to come after it.
        if (!overlay.showCapsuleFinal(finalText, session)) {
            DebugLog::log("[presentEditor] capsule belongs to a newer recording → not routed");
            return;
        }
        if (deps_.routeAsrText) deps_.routeAsrText(finalText, r.learning);
        return;
    }
    if (overlay.editorSessionActive()) {
        // The revision receives the learning text, not the final text shown to the user, so later
        // edits are compared with what was recognised before learned corrections.
        if (deps_.appendRevision) deps_.appendRevision(r.learning);
        overlay.appendText(finalText);
        return;
    }
    if (deps_.beginRevision) deps_.beginRevision(r.learning);
    // The callback holds copies of the functions instead of the presenter, so it does not depend
    // on the presenter's lifetime.
    overlay.showEditor(finalText, [typeText = deps_.typeText, count = deps_.recordHourlyStat,
                                   trusted = deps_.inputTrusted](const std::string& submitted) {
        if (submitted.empty() || !typeText) return;
        typeText(submitted);
        if (!count) return;
        // The total counts failures too: a submission made while trusted() is false adds one to
        // both counters.
        count("injection_total_count");
        if (trusted && !trusted()) count("injection_failure_count");
    });
}

}  // namespace kh
