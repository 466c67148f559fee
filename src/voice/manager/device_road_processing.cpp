// One finished device utterance from audio to delivery: the audio kept with its history record,
// the loudness gate, the streaming result or a whole-utterance recognition (with the offline
// second chance), the post-processing chain, then either an input-assistant screen waiting for a
// spoken instruction or the optional proofreading, the capsule and the router (or the editor),
// the history record, the hourly counters and the outcome reported to the device.

#include "asr/asr_error.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "l10n/app_l10n.h"
#include "voice/manager/device_road_measures.h"
#include "voice/manager/engine_selection.h"
#include "voice/manager/voice_input_manager.h"

#include <cstdio>
#include <filesystem>

namespace kh {

namespace {

// The value is rounded for the log only: an RMS of 319.6 prints as 320 and still fails a gate of
// 320.
std::string formatted(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// The pointer must not be null, since rethrowing a null exception_ptr is undefined; the caller
// asks only after an error was caught.
bool isCancellation(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const TaskCancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Stands in for the post-processing chain when no hook is installed: every form holds the same
// text, so later steps can read whichever they need.
RecognitionPostprocessResult unprocessed(const std::string& text) {
    RecognitionPostprocessResult r;
    r.learning = r.display = r.raw = r.itn = r.programming = text;
    return r;
}

}  // namespace

bool VoiceInputManager::instructionWaiting() const {
    return instructionTaker_.waiting && instructionTaker_.waiting();
}

void VoiceInputManager::recordStat(const std::string& key, std::int64_t amount) {
    if (hourlyStat_) hourlyStat_(key, amount);
}

std::int64_t VoiceInputManager::unitsOf(const std::string& text) const {
    return textUnits_ ? textUnits_(text) : speechTextUnits(text);
}

// Devices below protocol version 2 get a voice state, the others a success notification for button
// 1.
void VoiceInputManager::reportFinished() {
    if (!deviceLink_) return;
    if (deviceLink_->deviceProtocolVersion() < 2) {
        deviceLink_->sendVoiceState(4, std::nullopt);
    } else {
        deviceLink_->sendASRNotification(true, 1, std::nullopt);
    }
}

void VoiceInputManager::processButtonAAudio(std::string wav, std::optional<std::string> recordId,
                                            std::optional<int> session) {
    // Set before any other work, because the processing state is what makes onAudioStreamStarted
    // and onPTTStart refuse a new utterance until this one ends.
    setState(VoiceInputState::processing());
    setActiveButton(ActiveButton::buttonA);
    overlay_->showProcessing(currentEngineLabel(), session);
    RecognitionHistoryManager* store = deviceHooks_.history;
    if (recordId && store) {
        // Only a record id that names a file in the audio folder is written (the store's rule).
        const std::filesystem::path file = store->audioFile(*recordId);
        if (!file.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(store->audioDir(), ec);
            writeFileAtomically(file, wav);  // a failed write is ignored
        }
        store->setHasWav(*recordId, true);
    }

    const double rms = calculateRMS(wav);
    const double ratio = speechSampleRatio(wav);
    DebugLog::log("[ButtonA] Audio RMS=" + formatted("%.0f", rms) +
                  " speechRatio=" + formatted("%.3f", ratio));
    // Partial text is asked for only while a stream is open. The measures must be taken here,
    // before `wav` is moved into the task.
    const LoudnessVerdict verdict =
        loudnessGate({rms, ratio, wav.size(), streaming_.hasStream(),
                      streaming_.hasStream() && streaming_.streamSawPartialText()});
    if (verdict == LoudnessVerdict::tooQuiet) {
        tooQuiet(wav, rms, recordId, session);
        return;
    }
    if (verdict == LoudnessVerdict::passDeferringToStream) {
        DebugLog::log("[BUG-032] RMS " + formatted("%.0f", rms) +
                      " below gate but streaming active \u2014 deferring to streaming final");
    }
    // Counted after the gate because tooQuiet counts its own recordings; above the gate, a quiet
    // one would be counted twice.
    recordStat("recording_total_count");
    if (recordId && store) store->updatePhase(*recordId, ProcessingPhase::asrProcessing);
    const TaskHandle task = TaskControl::make();
    recognitionTask_ = task;  // an earlier task is not cancelled: it only ends its own wait
    runButtonATask(alive_, task, std::move(wav), std::move(recordId), session);
}

// Ends an utterance that is not worth recognising. Under 1,000 bytes it is an empty capture, which
// counts as a failure and is reported as an error; a longer one is merely quiet and is reported as
// finished. A bare 44-byte header is therefore a failure, while 32,044 bytes at RMS 50 are not.
// The history record is marked completed in both cases.
void VoiceInputManager::tooQuiet(const std::string& wav, double rms,
                                 const std::optional<std::string>& recordId, std::optional<int> session) {
    DebugLog::log("[ButtonA] Audio too quiet (RMS=" + formatted("%.0f", rms) + "), skipping ASR");
    streaming_.discardStreamingIfActive();
    const bool empty = wav.size() < kShortCaptureBytes;
    recordStat("recording_total_count");
    if (empty) recordStat("recording_failure_count");
    if (recordId && deviceHooks_.history) deviceHooks_.history->markCompleted(*recordId);
    // A waiting instruction screen has to learn that no words will come from this utterance.
    if (instructionWaiting() && instructionTaker_.failVoiceEmpty) instructionTaker_.failVoiceEmpty();
    overlay_->dismissOrRestoreEditing(session);
    setActiveButton(ActiveButton::none);
    setState(VoiceInputState::idle());
    if (!empty) {
        reportFinished();
        return;
    }
    DebugLog::log("[BUG-032] Empty capture (" + std::to_string(wav.size()) +
                  "B) \u2014 mic produced no samples, notifying user");
    // Runs before the link test, so the empty capture is announced even without a device link.
    if (micCaptureEmpty_) micCaptureEmpty_();
    if (!deviceLink_) return;
    const std::string text = AppL10n::tr("无音频输入");
    if (deviceLink_->deviceProtocolVersion() < 2) {
        deviceLink_->sendVoiceState(5, text);
    } else {
        deviceLink_->sendASRNotification(false, 1, text);
    }
}

// Takes the text from the first source that has one: the stream's final, the selected engine on
// the whole audio, then the offline recogniser. No value from the stream means that
// whole-utterance recognition is needed, while an empty value means that it heard nothing. The
// parameters are taken by value because the coroutine can outlive the call that started it.
QCoro::Task<void> VoiceInputManager::runButtonATask(Alive alive, TaskHandle task, std::string wav,
                                                    std::optional<std::string> recordId,
                                                    std::optional<int> session) {
    FinishGuard guard(task);
    const ASRContext context = context_.buildASRContextForButtonA(true);
    const std::optional<std::string> streamed = co_await streaming_.finishStreaming(task);
    // The manager may be destroyed during a wait, so each co_await here is followed by this test
    // before a member is touched again.
    if (!alive.lock()) co_return;

    std::string text;
    std::string label;
    if (!streamed) {
        // Read and then cleared, so that an abnormal end changes the limit passed to runASR (25.0
        // instead of 15.0) for this utterance only.
        const bool abnormal = streaming_.lastStreamEndedAbnormally();
        streaming_.clearLastStreamEndedAbnormally();
        std::exception_ptr error;
        try {
            // Throwing here sends a missing recogniser down the same path as a failed recognition,
            // the offline second chance included.
            if (!road_.runASR) throw FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady);
            text = co_await road_.runASR(wav, context, abnormal ? 25.0 : 15.0, task);
        } catch (...) {
            // C++ does not allow co_await inside a catch handler, so the error is kept and the
            // offline recogniser is awaited further down.
            error = std::current_exception();
        }
        if (!alive.lock()) co_return;
        const bool cloud = selectedEngine(*deps_.settings) == ASREngine::doubao;
        if (!error) {
            label = AppL10n::tr(cloud ? "豆包云端" : "本地");
        } else {
            // A cancelled task stops without an error report and leaves the state, the capsule and
            // the record as they are.
            if (isCancellation(error) || task->cancelled()) co_return;
            std::optional<std::string> fallback;
            // Only a cloud failure gets the second chance here; with another engine selected the
            // error is reported at once.
            if (cloud && road_.fallbackLocalASR) {
                fallback = co_await road_.fallbackLocalASR(wav, context);
                if (!alive.lock()) co_return;
            }
            if (!fallback) {
                // The cancellation may have arrived during the offline attempt.
                if (task->cancelled()) co_return;
                buttonAError(error, cloud ? "local_asr_failed" : "none", wav, recordId, session);
                co_return;
            }
            text = *fallback;
            label = AppL10n::tr("豆包失败·本地兜底");
        }
    } else if (streamed->empty()) {
        // The stream heard nothing: the offline recogniser gets a try whatever the engine.
        std::optional<std::string> fallback;
        if (road_.fallbackLocalASR) {
            fallback = co_await road_.fallbackLocalASR(wav, context);
            if (!alive.lock()) co_return;
        }
        if (fallback) {
            text = *fallback;
            label = AppL10n::tr("豆包失败·本地兜底");
        } else {
            // The text stays empty here and still goes through the steps below, under the
            // streaming label.
            label = streaming_.streamingMethodLabel();
        }
    } else {
        text = *streamed;
        label = streaming_.streamingMethodLabel();
    }

    const RecognitionPostprocessResult r =
        deviceHooks_.postprocess ? deviceHooks_.postprocess(text, true) : unprocessed(text);
    // Asked after recognition, so a screen that began waiting in the meantime still gets the
    // words. It comes before proofreading, so an instruction is handed over as post-processed.
    if (instructionWaiting()) {
        if (task->cancelled()) co_return;
        handOffInstruction(r, label, recordId, session);
        co_return;
    }
    const std::optional<ProofreadAttempt> proof =
        co_await proofreadIfEnabled(*deps_.settings, deviceHooks_.proofread, r.display);
    if (!alive.lock() || task->cancelled()) co_return;
    // Proofread text wins only if the attempt produced one; otherwise the display form is
    // delivered. `r` is passed on as well, so the forms from before proofreading remain available.
    const std::string finalText = proof && proof->text ? *proof->text : r.display;
    buttonAResult(finalText, r, proof, label, recordId, session);
}

// Gives the recognised words to the waiting screen instead of delivering them as text. With no
// words the screen is told so and the capsule is dismissed or editing restored; both cases then
// share the same clean-up.
void VoiceInputManager::handOffInstruction(const RecognitionPostprocessResult& r, const std::string& label,
                                           const std::optional<std::string>& recordId,
                                           std::optional<int> session) {
    applySourceLabel(label, session);
    PresentationOverlay* presentation = deviceHooks_.presentation;
    if (!r.display.empty()) {
        if (instructionTaker_.execute) instructionTaker_.execute(r.display);
        if (presentation) presentation->showCapsuleFinal(r.display, session);
    } else {
        if (instructionWaiting() && instructionTaker_.failVoiceEmpty) instructionTaker_.failVoiceEmpty();
        overlay_->dismissOrRestoreEditing(session);
    }
    // The instruction is not kept in the history, counted or routed.
    if (recordId && deviceHooks_.history) deviceHooks_.history->removeRecord(*recordId);
    // Unlike reportFinished, this sends nothing to a device below protocol version 2.
    if (deviceLink_ && deviceLink_->deviceProtocolVersion() >= 2)
        deviceLink_->sendASRNotification(true, 1, std::nullopt);
    setActiveButton(ActiveButton::none);
    // Leaving the processing state lets the device road accept the next utterance.
    setState(VoiceInputState::idle());
}

}  // namespace kh
