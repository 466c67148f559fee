/*
 * Turns one complete recorded utterance into text with the engine chosen in settings. Quiet audio
 * is first amplified, then handed to the cloud client or the offline recogniser, each run under a
 * time limit and tied to the caller's task. Failures on this main path leave as exceptions. A
 * separate fallback path tries the offline recogniser alone and reports failure as an absent
 * result instead of throwing. The recognisers and model store are fetched through callbacks at the
 * time of use, so they may be missing or change between calls.
 */
#include "voice/manager/whole_utterance.h"

#include "asr/asr_error.h"
#include "asr/doubao_settings.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "base/text_utf8.h"
#include "voice/manager/engine_selection.h"
#include "voice/manager/with_timeout.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kh {

namespace {

constexpr std::size_t kHeaderBytes = 44;
// Peaks up to this value count as silence or noise; amplifying them would only make the noise
// louder.
constexpr int kSilencePeak = 499;
// About 90% of the 16-bit maximum of 32767, which leaves headroom above the loudest scaled sample.
constexpr float kTargetPeak = 29491.0f;
constexpr float kMinGain = 1.2f;
constexpr float kMaxGain = 8.0f;

std::string gainText(float gain) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(gain));
    return buf;
}

std::string describe(const std::exception_ptr& e) {
    return describeError(e);
}

}  // namespace

// Scales the samples so that the loudest reaches the target peak, within the gain limits. A peak
// of 10000 gets gain 2.95 and ends near 29491; a peak of 1000 would need 29.49, is capped at 8 and
// ends at 8000. Apply it once only: a second pass would lift that 8000 again. Input without a full
// sample after the header comes back unchanged.
std::string normalizeWAV(const std::string& wav) {
    if (wav.size() <= kHeaderBytes) return wav;
    const std::size_t pcmBytes = wav.size() - kHeaderBytes;
    if (pcmBytes < 2) return wav;
    const std::size_t count = pcmBytes / 2;
    const auto* p = reinterpret_cast<const unsigned char*>(wav.data() + kHeaderBytes);
    auto sampleAt = [p](std::size_t i) {
        // Joins the little-endian bytes as unsigned values before the signed cast, so the result
        // doesn't depend on the host's byte order: FF 7F gives 32767.
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    };
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int s = sampleAt(i);
        // The magnitude of -32768 doesn't fit in 16 bits, so it counts as 32767.
        const int a = s == -32768 ? 32767 : std::abs(s);
        if (a > peak) peak = a;
    }
    if (peak == 0) return wav;
    if (peak <= kSilencePeak) {
        DebugLog::log("[Normalize] peak=" + std::to_string(peak) + " \u2014 skip (silence/noise)");
        return wav;
    }
    float gain = kTargetPeak / static_cast<float>(peak);
    // Peaks from 24576 upwards land here, because 29491 / 24576 is just under 1.2. This also keeps
    // loud audio from being turned down, as gains below 1 are skipped too.
    if (gain <= kMinGain) {
        DebugLog::log("[Normalize] peak=" + std::to_string(peak) + " gain=" + gainText(gain) +
                      " \u2014 skip (loud enough)");
        return wav;
    }
    if (gain > kMaxGain) gain = kMaxGain;
    DebugLog::log("[Normalize] peak=" + std::to_string(peak) + " gain=" + gainText(gain));
    std::string out = wav.substr(0, kHeaderBytes);
    out.resize(kHeaderBytes + count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        float v = gain * static_cast<float>(sampleAt(i));
        // Clamping comes before the integer cast, since converting an out-of-range float is
        // undefined behaviour.
        if (v < 32767.0f) {
            v = std::max(v, -32768.0f);
        } else {
            v = 32767.0f;
        }
        const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::trunc(v)));
        out[kHeaderBytes + 2 * i] = static_cast<char>(s & 0xFF);
        out[kHeaderBytes + 2 * i + 1] = static_cast<char>(s >> 8);
    }
    return out;
}

WholeUtteranceRecognizer::WholeUtteranceRecognizer(Deps deps) : deps_(std::move(deps)) {}

Clock& WholeUtteranceRecognizer::clock() const {
    return deps_.clock ? *deps_.clock : Clock::instance();
}

// Expects the raw recording, because it normalises the audio itself. The engine is read from
// settings on each call, so a changed choice applies from the next utterance.
QCoro::Task<std::string> WholeUtteranceRecognizer::runASR(std::string wav, ASRContext context,
                                                          double timeoutSeconds, TaskHandle task) {
    const std::string normalized = normalizeWAV(wav);
    const ASREngine engine = selectedEngine(*deps_.settings);
    DebugLog::log(std::string("[ASR] engine=") + (engine == ASREngine::doubao ? "doubao" : "local") +
                  " wavData=" + std::to_string(wav.size()) + "\u2192" + std::to_string(normalized.size()) +
                  " bytes hotwords=" + std::to_string(context.hotwords.size()) +
                  " dialogCtx=" + std::to_string(context.dialogLines.size()));
    if (engine == ASREngine::doubao) {
        const doubao::Keys keys = deps_.cloudKeys ? deps_.cloudKeys() : doubao::Keys{};
        const DoubaoClientConfig config = doubaoClientConfig(keys, context, *deps_.settings);
        // An installed recognise function replaces the built-in client completely; no client is
        // created or configured then.
        if (deps_.cloudRecognize) {
            CloudRecognize recognize = deps_.cloudRecognize;
            // Named operations: GCC 12 mishandles lambda temporaries inside a co_await expression.
            std::function<QCoro::Task<std::string>()> operation = [recognize, config, normalized]() {
                return recognize(config, normalized);
            };
            std::string text = co_await withTimeout<std::string>(clock(), timeoutSeconds, operation, task);
            co_return text;
        }
        // The client exists for this one call; it is closed whatever ends the race.
        auto client =
            std::make_shared<DoubaoASRClient>(config, doubao::DoubaoSettings(*deps_.settings).endpoints());
        if (deps_.configureClient) deps_.configureClient(*client);
        try {
            // The lambda shares ownership of the client, so the client lives as long as the
            // operation does.
            std::function<QCoro::Task<std::string>()> operation = [client, normalized]() {
                return client->recognize(normalized);
            };
            std::string text = co_await withTimeout<std::string>(clock(), timeoutSeconds, operation, task);
            client->cancel();
            co_return text;
        } catch (...) {
            // Covers every exception leaving the wait, then passes it on unchanged for the caller
            // to tell the causes apart.
            client->cancel();
            throw;
        }
    }
    OfflineTextRecognizer* offline = deps_.offline ? deps_.offline() : nullptr;
    // Published before the recogniser check, so the count is updated even when the call then fails
    // with modelNotReady.
    if (deps_.setLocalHotwordCount) deps_.setLocalHotwordCount(static_cast<int>(context.hotwords.size()));
    if (!offline) throw FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady);
    std::vector<ASRHotword> hotwords = context.hotwords;
    // Captures this, so the recogniser object must outlive the running operation.
    std::function<QCoro::Task<std::string>()> operation = [this, normalized, hotwords]() {
        return recognizeOffline(normalized, hotwords);
    };
    std::string text = co_await withTimeout<std::string>(clock(), timeoutSeconds, operation, task);
    co_return text;
}

QCoro::Task<std::string> WholeUtteranceRecognizer::recognizeOffline(std::string normalized,
                                                                    std::vector<ASRHotword> hotwords) {
    // Looked up afresh when the operation starts instead of relying on the pointer runASR checked.
    OfflineTextRecognizer* offline = deps_.offline ? deps_.offline() : nullptr;
    if (!offline) throw FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady);
    // Hotwords are pushed only into a loaded recogniser; in any other state recognition is
    // requested without updating them.
    if (offline->loadState() == OfflineLoadState::ready) offline->updateHotwordsIfChanged(hotwords);
    std::string text = co_await offline->recognize(std::move(normalized));
    co_return text;
}

// Gives an absent result when the recogniser or its model is unavailable, recognition throws or
// the text is empty. No time limit is applied here, and the audio must be the raw recording, since
// it's normalised below.
QCoro::Task<std::optional<std::string>> WholeUtteranceRecognizer::fallbackLocalASR(std::string wav,
                                                                                   ASRContext context) {
    OfflineTextRecognizer* offline = deps_.offline ? deps_.offline() : nullptr;
    if (!offline) {
        DebugLog::log("[ASR fallback] funasrEngine=nil \u2192 \u65e0\u515c\u5e95");
        co_return std::nullopt;
    }
    const char* notReady =
        "[ASR fallback] \u672c\u5730\u6a21\u578b\u672a\u4e0b\u8f7d\u5c31\u7eea \u2192 \u65e0\u515c\u5e95";
    LocalModels* models = deps_.models ? deps_.models() : nullptr;
    if (!models) {
        DebugLog::log(notReady);
        co_return std::nullopt;
    }
    // A state other than ready may be out of date, so the model files are checked once more before
    // giving up.
    if (models->offlineState() != LocalModelState::ready) {
        co_await models->checkLocalState();
        // The coroutine may have been suspended during the check, so the model store, and below it
        // the recogniser, are fetched again rather than used through old pointers.
        models = deps_.models ? deps_.models() : nullptr;
        if (!models || models->offlineState() != LocalModelState::ready) {
            DebugLog::log(notReady);
            co_return std::nullopt;
        }
    }
    offline = deps_.offline ? deps_.offline() : nullptr;
    if (!offline) {
        DebugLog::log("[ASR fallback] funasrEngine=nil \u2192 \u65e0\u515c\u5e95");
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    std::string text;
    try {
        // Model files being ready doesn't mean the recogniser has loaded them, so loading may
        // still be needed here.
        if (offline->loadState() != OfflineLoadState::ready) {
            std::vector<ASRHotword> hotwords = context.hotwords;
            co_await offline->prepare(std::move(hotwords));
        }
        offline->updateHotwordsIfChanged(context.hotwords);
        std::string normalized = normalizeWAV(wav);
        text = co_await offline->recognize(std::move(normalized));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        DebugLog::log("[ASR fallback] \u672c\u5730\u515c\u5e95\u5931\u8d25: " + describe(failure));
        co_return std::nullopt;
    }
    DebugLog::log(
        "[ASR fallback] \u672c\u5730\u515c\u5e95 len=" + std::to_string(utf8::codePointCount(text)) +
        " text='" + utf8::firstCodePoints(text, 40) + "'");
    // Empty text counts as no result, so a caller that receives a value always has something to
    // show.
    if (text.empty()) co_return std::nullopt;
    co_return text;
}

}  // namespace kh
