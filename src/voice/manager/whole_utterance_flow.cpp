// The whole-utterance road of the voice manager: what happens after the second hotkey press
// when the stream gave no usable text. The recording is recognised in one request under a time
// limit; the cloud engine gets an offline second chance; a text goes to presentation, an empty
// result dismisses the overlay, and a failure is reported, shown with a retry and held for 3 s.
// The overlay's retry runs the same road on the same audio without touching this manager's state.

#include "base/debug_log.h"
#include "base/text_utf8.h"
#include "l10n/app_l10n.h"
#include "voice/manager/engine_selection.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {

namespace {

bool isCancellation(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const TaskCancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

void VoiceInputManager::countRecognized(const std::string& text) {
    // A text presented after a whole-utterance recognition: counted, and the device told.
    recordStat("asr_total_count");
    const std::int64_t units = unitsOf(text);
    if (units >= 1) recordStat("asr_text_units", units);
    reportFinished();
}

void VoiceInputManager::showNoSpeech(std::optional<int> session) {
    DebugLog::log("[recognizeWAV] no speech recognised: told on the overlay");
    if (road_.showError)
        road_.showError(AppL10n::tr("未识别到语音"), session, nullptr);
    else
        overlay_->dismissOrRestoreEditing(session);
}

void VoiceInputManager::endReset(RecognitionSource source) {
    activeButton_ = ActiveButton::none;
    activeIntent_.reset();
    if (source == RecognitionSource::microphone) activeCapsuleSession_.reset();
    setState(VoiceInputState::idle());
    emit changed();
}

QCoro::Task<void> VoiceInputManager::recognizeWholeUtterance(Alive alive, std::string wav,
                                                             RecognitionSource source,
                                                             std::optional<int> session, TaskHandle task,
                                                             double timeoutSeconds, bool isRetry) {
    const ASRContext context = context_.buildASRContextForButtonA(true);
    std::string text;
    std::exception_ptr error;
    try {
        text = co_await road_.runASR(wav, context, timeoutSeconds, task);
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive.lock() || task->cancelled()) co_return;
    const bool cloud = selectedEngine(*deps_.settings) == ASREngine::doubao;
    const bool secondChance = cloud && road_.fallbackLocalASR && !isRetry;

    if (!error) {
        if (!isRetry) setLastRecognizedText(text);
        DebugLog::log("[recognizeWAV] Text='" + utf8::firstCodePoints(text, 80) +
                      "' isEmpty=" + (text.empty() ? "true" : "false") +
                      " source=" + (source == RecognitionSource::bleDevice ? "ble" : "mic"));
        if (!text.empty()) {
            const std::string label = isRetry ? std::string() : AppL10n::tr(cloud ? "豆包云端" : "本地");
            if (!isRetry) applySourceLabel(label, session);
            co_await presentEditor(text, source, label, session, task);
            if (!alive.lock() || task->cancelled()) co_return;
            if (isRetry) co_return;  // the overlay's retry leaves this manager as it is
            countRecognized(text);
            endReset(source);
            co_return;
        }
        std::optional<std::string> fallback;
        if (secondChance) {
            fallback = co_await road_.fallbackLocalASR(wav, context);
            if (!alive.lock() || task->cancelled()) co_return;
        }
        if (fallback) {
            const std::string label = AppL10n::tr("豆包失败·本地兜底");
            applySourceLabel(label, session);
            co_await presentEditor(*fallback, source, label, session, task);
            if (!alive.lock() || task->cancelled()) co_return;
            if (!isRetry) countRecognized(*fallback);
        } else {
            // An empty result is no failure (nothing to retry), but the user is told nothing was heard.
            showNoSpeech(session);
            if (isRetry) co_return;
            recordStat("asr_total_count");
            recordStat("asr_failure_count");
            reportFinished();
        }
        endReset(source);
        co_return;
    }

    if (isCancellation(error)) co_return;
    if (secondChance) {
        const ASRContext retryContext = context_.buildASRContextForButtonA(true);
        const std::optional<std::string> fallback = co_await road_.fallbackLocalASR(wav, retryContext);
        if (!alive.lock() || task->cancelled()) co_return;
        if (fallback) {
            const std::string label = AppL10n::tr("豆包失败·本地兜底");
            applySourceLabel(label, session);
            co_await presentEditor(*fallback, source, label, session, task);
            if (!alive.lock() || task->cancelled()) co_return;
            countRecognized(*fallback);
            endReset(source);
            co_return;
        }
    }

    // The error outcome: reported, shown with a retry, held for 3 s.
    ASRErrorReport report;
    report.error = error;
    report.source = source;
    report.buttonId = 1;
    report.wav = wav;
    report.cloudEngine = selectedEngine(*deps_.settings) == ASREngine::doubao;
    report.fallbackUsed = report.cloudEngine && !isRetry ? "local_asr_failed" : "none";
    if (!isRetry) {
        recordStat("asr_total_count");
        recordStat("asr_failure_count");
    }
    if (road_.handleASRError) {
        road_.handleASRError(report);
    } else {
        handleASRError(report, history_, historySourceName(source));
    }
    if (failureReported_) failureReported_(report);
    // A connected device hears of the failure too, also of a hotkey recording's.
    if (deviceLink_) {
        const std::string shortText = shortErrorMessage(error);
        if (deviceLink_->deviceProtocolVersion() < 2) {
            deviceLink_->sendVoiceState(5, shortText);
        } else {
            deviceLink_->sendASRNotification(false, 1, shortText);
        }
    }
    Alive weak = alive_;
    auto retry = [this, weak, wav, source] {
        if (weak.lock()) retryRecognition(wav, source);
    };
    if (road_.showError) {
        road_.showError(overlayErrorReason(error), session, retry);
    } else {
        overlay_->dismissOrRestoreEditing(session);
    }
    if (isRetry) co_return;
    activeButton_ = ActiveButton::none;
    activeIntent_.reset();
    setState(VoiceInputState::error(localizedErrorDescription(error)));
    holdErrorThenIdle();
}

void VoiceInputManager::retryRecognition(std::string wav, RecognitionSource source) {
    // The overlay's own action: it changes no state of this manager and its task is not the
    // active recognition, so cancelling that (or a new recording) leaves a running retry alone.
    // Its result is presented like any other, tagged with the capsule shown when it started.
    if (!road_.runASR) return;
    const std::optional<int> session = activeCapsuleSession_;
    overlay_->showProcessing("", session);
    runRetryTask(alive_, TaskControl::make(), std::move(wav), source, session);
}

QCoro::Task<void> VoiceInputManager::runRetryTask(Alive alive, TaskHandle task, std::string wav,
                                                  RecognitionSource source, std::optional<int> session) {
    FinishGuard guard(task);
    co_await recognizeWholeUtterance(alive, std::move(wav), source, session, task, 15.0, true);
}

}  // namespace kh
