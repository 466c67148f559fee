/*
 * Turns a recognition error held in an exception_ptr into the texts needed by the history, the
 * device, the overlay, the voice state and the log. The describing functions rethrow the pointer
 * and choose by the caught type, with a general fallback for other types. handleASRError builds on
 * them: it writes two log lines, then passes the short text and the audio to the history if it was
 * given one.
 */
#include "voice/manager/error_reporting.h"

#include "asr/asr_error.h"
#include "base/debug_log.h"
#include "l10n/app_l10n.h"
#include "l10n/transport_error_text.h"
#include "voice/manager/task_control.h"
#include "voice/manager/voice_ports.h"

namespace kh {

// Only ASRError has its own texts here. Local engine errors, connection errors, foreign exceptions
// and a null pointer all give "ASR Failed".
std::string shortErrorMessage(const std::exception_ptr& error) {
    if (!error) return "ASR Failed";
    try {
        std::rethrow_exception(error);
    } catch (const ASRError& e) {
        // There is no default case, so a kind without a case would leave the switch and reach the
        // final return.
        switch (e.kind()) {
            case ASRError::Kind::missingCredentials:
                return "No Credentials";
            case ASRError::Kind::invalidAudio:
                return "Bad Audio";
            case ASRError::Kind::invalidURL:
                return "Invalid URL";
            case ASRError::Kind::unexpectedMessage:
                return "Bad Response";
            case ASRError::Kind::timeout:
                return "ASR Timeout";
            case ASRError::Kind::serverError:
                return "Server Error";
            case ASRError::Kind::invalidCredentials:
                return "No Credentials";
        }
    } catch (...) {
    }
    return "ASR Failed";
}

// Coarser than the short message: a bad URL, an unexpected message and invalid credentials all
// become "unknown", as do connection errors. Invalid audio gives the same tag from either engine's
// error type.
std::string analyticsErrorKind(const std::exception_ptr& error) {
    if (!error) return "none";
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return "cancelled";
    } catch (const ASRError& e) {
        switch (e.kind()) {
            case ASRError::Kind::missingCredentials:
                return "asr_missing_credentials";
            case ASRError::Kind::invalidAudio:
                return "mic_unavailable";
            case ASRError::Kind::timeout:
                return "timeout";
            case ASRError::Kind::serverError:
                return "asr_server_error";
            default:
                return "unknown";
        }
    } catch (const FunASRSeacoError& e) {
        switch (e.kind()) {
            case FunASRSeacoError::Kind::modelNotReady:
                return "asr_model_not_ready";
            case FunASRSeacoError::Kind::invalidAudio:
                return "mic_unavailable";
            default:
                return "unknown";
        }
    } catch (...) {
    }
    return "unknown";
}

std::string localizedErrorDescription(const std::exception_ptr& error) {
    // A null error gives an empty text here, whereas overlayErrorReason gives its general failure
    // text.
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const ASRError& e) {
        return AppL10n::tr(e.message());
    } catch (const FunASRSeacoError& e) {
        return AppL10n::tr(e.message());
    } catch (const ASRConnectionError& e) {
        // The connection text gets the transport's reason added; overlayErrorReason leaves that
        // reason out.
        return withReason(AppL10n::tr("网络连接失败，请检查网络"), transportErrorText(e.transportFailure()));
    } catch (...) {
    }
    return describeError(error);
}

std::string overlayErrorReason(const std::exception_ptr& error) {
    try {
        // With a null pointer nothing is thrown, and control runs on to the general text at the
        // end.
        if (error) std::rethrow_exception(error);
    } catch (const ASRError& e) {
        return e.message();
    } catch (const FunASRSeacoError& e) {
        switch (e.kind()) {
            case FunASRSeacoError::Kind::engineInitFailed:
                return AppL10n::tr("本地识别引擎无法启动");
            case FunASRSeacoError::Kind::recognitionFailed:
                return AppL10n::tr("本地识别失败");
            default:
                return e.message();
        }
    } catch (const ASRConnectionError&) {
        return AppL10n::tr("网络连接失败，请检查网络");
    } catch (...) {
    }
    return AppL10n::tr("语音识别失败");
}

long long wavDurationMs(std::size_t wavBytes) {
    // Skips the 44 bytes of a plain WAV header. The size is compared first because the unsigned
    // subtraction would wrap for shorter input. For example, 64044 bytes leave 64000, and 64000 *
    // 1000 / 32000 gives 2000 ms; 44 bytes or fewer give 0.
    const long long pcm = wavBytes > 44 ? static_cast<long long>(wavBytes - 44) : 0;
    return pcm * 1000 / 32000;
}

std::map<std::string, std::string> asrErrorTags(const ASRErrorReport& report) {
    return {
        {"component", "asr"},
        {"operation", "recognize"},
        {"asr_engine", report.cloudEngine ? "doubao" : "local"},
        {"source", report.source == RecognitionSource::bleDevice ? "ble" : "mic"},
        {"error_kind", analyticsErrorKind(report.error)},
        {"fallback_used", report.fallbackUsed},
    };
}

// Both log lines are written even when history is null, which is how buttonAError calls it when it
// marks the device record itself.
void handleASRError(const ASRErrorReport& report, VoiceHistory* history,
                    const std::optional<std::string>& sourceName) {
    std::string line = "[ASR] ERROR: ";
    bool logged = false;
    try {
        if (report.error) std::rethrow_exception(report.error);
    } catch (const ASRError& e) {
        // Only server errors log their code and payload, with "{}" when there is no payload. Other
        // kinds leave logged false and get the localised description below.
        if (e.kind() == ASRError::Kind::serverError) {
            line += "code=" + std::to_string(e.code()) +
                    " info=" + (e.payload() ? e.payload()->dump() : std::string("{}"));
            logged = true;
        }
    } catch (const ASRConnectionError& e) {
        line += e.what();  // the transport's own words
        logged = true;
    } catch (...) {
    }
    if (!logged) line += localizedErrorDescription(report.error);
    DebugLog::log(line);

    // The diagnostic event's facts; there is no crash-reporting client on this platform, so
    // the tags go to the debug log (none of them carries user content).
    std::string tags;
    // The tags come from a std::map, so they are logged in key order, starting with asr_engine.
    for (const auto& [key, value] : asrErrorTags(report))
        tags += " " + key + "=" + value;
    DebugLog::log("[ASR] failure tags:" + tags +
                  " wav_duration_ms=" + std::to_string(wavDurationMs(report.wav.size())));

    const std::string shortText = shortErrorMessage(report.error);
    if (!history) return;
    history->keepFailedRecording(report.source, sourceName, shortText, report.wav);
}

}  // namespace kh
