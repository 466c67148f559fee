#pragma once
// Recognition failures, reported in one place: a debug-log line, the diagnostic tags that
// describe the failure, and a failed history entry that keeps the utterance's audio for a retry.
// The callers set the overlay and the voice state. Also the short English failure texts used in
// the history and on the device, and the analytics error kinds.

#include "voice/voice_types.h"

#include <exception>
#include <map>
#include <optional>
#include <string>

namespace kh {

class VoiceHistory;

// "ASR Failed", "No Credentials", "Bad Audio", "Invalid URL", "Bad Response", "ASR Timeout",
// "Server Error".
std::string shortErrorMessage(const std::exception_ptr& error);
// "none", "cancelled", "asr_missing_credentials", "mic_unavailable", "timeout",
// "asr_server_error", "asr_model_not_ready" or "unknown".
std::string analyticsErrorKind(const std::exception_ptr& error);
// The user-facing description of an error (the text the error state shows).
std::string localizedErrorDescription(const std::exception_ptr& error);
// The reason the overlay shows for a failure: one short text in the interface language, without
// the technical detail some errors carry (the debug log has it).
std::string overlayErrorReason(const std::exception_ptr& error);

struct ASRErrorReport {
    std::exception_ptr error;
    RecognitionSource source = RecognitionSource::microphone;
    int buttonId = 0;
    std::string wav;
    std::string fallbackUsed;  // "local_asr_failed" or "none"
    bool cloudEngine = false;  // the engine setting at the time of the report
};

// The six diagnostic tags of a failure.
std::map<std::string, std::string> asrErrorTags(const ASRErrorReport& report);
// (wav bytes − 44, at least 0) × 1000 / 32000.
long long wavDurationMs(std::size_t wavBytes);

// Logs the failure and keeps the utterance in the history as a failed record with its audio.
// Never fails; a missing history skips that step.
void handleASRError(const ASRErrorReport& report, VoiceHistory* history,
                    const std::optional<std::string>& sourceName);

}  // namespace kh
