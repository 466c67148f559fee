// The end of a device utterance: the recognised text written to its history record and
// delivered (capsule and router, or the overlay editor), or the failure reported, shown with a
// retry and held for 3 s. Both count the hourly recognition counters.

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/text_utf8.h"
#include "l10n/app_l10n.h"
#include "voice/manager/engine_selection.h"
#include "voice/manager/error_reporting.h"
#include "voice/manager/streaming_driver.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {

// Ends a recognised utterance. An empty text counts as a failure and marks an existing record
// failed, yet it still finishes in the idle state, not the error state. With text, the history
// record is written first, then the overlay is served, then the counters are raised. Both branches
// share the closing steps at the end.
void VoiceInputManager::buttonAResult(const std::string& finalText, const RecognitionPostprocessResult& r,
                                      const std::optional<ProofreadAttempt>& proof, const std::string& label,
                                      const std::optional<std::string>& recordId,
                                      std::optional<int> session) {
    applySourceLabel(label, session);
    setLastRecognizedText(finalText);
    // The text is cut by code points, not bytes, so a multi-byte character is not split in the
    // log.
    DebugLog::log("[ButtonA] Text='" + utf8::firstCodePoints(finalText, 80) +
                  "' isEmpty=" + (finalText.empty() ? "true" : "false") + " method=" + label);
    RecognitionHistoryManager* store = deviceHooks_.history;
    if (finalText.empty()) {
        recordStat("asr_total_count");
        recordStat("asr_failure_count");
        if (recordId && store) store->markFailed(*recordId, AppL10n::tr("ASR 返空结果"), std::nullopt);
        DebugLog::log("[ButtonA] Empty ASR result \u2014 marked as soft failure for diagnosis");
        overlay_->dismissOrRestoreEditing(session);
    } else {
        if (store) {
            std::string id;
            // A given recordId means the utterance already has a history record, which is updated
            // in place; without one a completed record is built here. Either way id names the
            // record that receives the details below.
            if (recordId) {
                id = *recordId;
                store->updateWithASRResult(id, finalText, ProcessingPhase::completed, label);
            } else {
                RecognitionRecord record;
                record.id = makeUuid();
                record.text = finalText;
                record.timestamp = clock().now();
                record.source = RecognitionSource::bleDevice;
                record.isSuccess = true;
                record.hasWavData = false;
                record.phase = ProcessingPhase::completed;
                record.asrMethod = label;
                record.sourceName = historySourceName(RecognitionSource::bleDevice);
                record.finalText = finalText;
                // The id is copied before the record is moved into the store, because the lookup
                // below still needs it.
                id = record.id;
                store->addRecord(std::move(record));
            }
            // Details are written only if the store still lists the record. The loop stops right
            // after the update, so it does not go on iterating a list that the update may have
            // changed.
            for (const auto& existing : store->records()) {
                if (existing.id != id) continue;
                store->updateRecordDetails(
                    id, recognitionDetails(finalText, r, proof,
                                           label.empty() ? currentEngineName(*deps_.settings) : label));
                break;
            }
        }
        if (PresentationOverlay* overlay = deviceHooks_.presentation) {
            // Three outcomes: an open editor session outside capsule mode gets the text appended;
            // capsule mode or device edit mode uses the capsule; otherwise a new editor opens with
            // the text.
            if (!overlay->editorSessionActive() || overlay->isCapsuleMode()) {
                if (deviceEditMode_ || overlay->isCapsuleMode()) {
                    // While a capsule retry is pending the text is only shown for copying and is
                    // not routed. Otherwise it is routed only when showCapsuleFinal returns true.
                    if (overlay->capsuleRetryPending()) {
                        overlay->showCapsuleCopy(finalText, session);
                    } else if (overlay->showCapsuleFinal(finalText, session) && deviceHooks_.routeAsrText) {
                        deviceHooks_.routeAsrText(finalText, r.learning);
                    }
                } else {
                    if (deviceHooks_.beginRevision) deviceHooks_.beginRevision(r.learning);
                    // The callback keeps its own copy of the route and does not capture this, so
                    // it can run after this call returns. An empty submission is not routed.
                    auto route = deviceHooks_.route;
                    overlay->showEditor(finalText, [route](const std::string& submitted) {
                        if (!submitted.empty() && route) route(submitted);
                    });
                }
            } else {
                if (deviceHooks_.appendRevision) deviceHooks_.appendRevision(r.learning);
                overlay->appendText(finalText);
            }
        }
        recordStat("asr_total_count");
        const std::int64_t units = unitsOf(finalText);
        // A non-empty text can still have zero units; the unit counter is then left untouched,
        // while the total above has already been raised.
        if (units >= 1) recordStat("asr_text_units", units);
    }
    reportFinished();
    setActiveButton(ActiveButton::none);
    setState(VoiceInputState::idle());
}

// Ends a failed utterance: counts it, records it in the history, tells the device, offers a retry
// on the overlay and enters the error state. The same short text goes to the device store and to
// the device, while the overlay and the voice state each get their own wording.
void VoiceInputManager::buttonAError(std::exception_ptr error, std::string fallbackUsed,
                                     const std::string& wav, const std::optional<std::string>& recordId,
                                     std::optional<int> session) {
    if (instructionWaiting() && instructionTaker_.failVoiceEmpty) instructionTaker_.failVoiceEmpty();
    recordStat("asr_total_count");
    recordStat("asr_failure_count");

    ASRErrorReport report;
    report.error = error;
    report.source = RecognitionSource::bleDevice;
    report.buttonId = 1;
    report.wav = wav;
    report.fallbackUsed = std::move(fallbackUsed);
    report.cloudEngine = selectedEngine(*deps_.settings) == ASREngine::doubao;
    const std::string shortText = shortErrorMessage(error);
    // A handler set on road_ replaces the whole default branch, including the history writes, so
    // such a handler has to keep the failed record itself if one is wanted.
    if (road_.handleASRError) {
        road_.handleASRError(report);
    } else {
        // The log line and the failure's tags; the record of this utterance is marked below.
        RecognitionHistoryManager* store = deviceHooks_.history;
        // Passing null when the device store exists stops handleASRError from keeping a second
        // failed record, since the store is written just below. Without a store, history_ receives
        // the failure and its audio.
        handleASRError(report, store ? nullptr : history_, historySourceName(RecognitionSource::bleDevice));
        if (store && recordId) {
            store->markFailed(*recordId, shortText, wav);
        } else if (store) {
            store->addFailedRecord(RecognitionSource::bleDevice,
                                   historySourceName(RecognitionSource::bleDevice), shortText, wav);
        }
    }
    if (failureReported_) failureReported_(report);
    if (deviceLink_) {
        // Protocol versions below 2 get the failure as a voice state, later ones as a recognition
        // notification.
        if (deviceLink_->deviceProtocolVersion() < 2) {
            deviceLink_->sendVoiceState(5, shortText);
        } else {
            deviceLink_->sendASRNotification(false, 1, shortText);
        }
    }

    // The overlay may keep the retry longer than this manager lives. The weak pointer is checked
    // before this is used, and the lambda holds its own copy of the audio.
    Alive weak = alive_;
    auto retry = [this, weak, wav, session] {
        // A successful retry writes a new history record.
        if (weak.lock()) processButtonAAudio(wav, std::nullopt, session);
    };
    const std::string reason = overlayErrorReason(error);
    // Only the first two choices can offer the retry; with neither present the overlay is just
    // dismissed or put back to editing.
    if (deviceHooks_.presentation) {
        deviceHooks_.presentation->showError(reason, session, retry);
    } else if (road_.showError) {
        road_.showError(reason, session, retry);
    } else {
        overlay_->dismissOrRestoreEditing(session);
    }
    setActiveButton(ActiveButton::none);
    setState(VoiceInputState::error(localizedErrorDescription(error)));
    holdErrorThenIdle();
}

}  // namespace kh
