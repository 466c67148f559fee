/*
 * Answers a benchmark request by running one WAV through the cloud or the offline engine.
 * recognizeForBench() picks the engine, normalises the audio and runs recognize() under a time
 * limit; what that throws becomes the response's error, and a text goes through the optional
 * post-processing. Engines, keys, settings and clock come from the WholeUtteranceRecognizer, held
 * by reference, so it must outlive this object and its running tasks.
 */
#include "voice/manager/bench_recognition.h"

#include "asr/asr_error.h"
#include "asr/doubao_settings.h"
#include "base/clock.h"
#include "base/settings.h"
#include "voice/manager/engine_selection.h"
#include "voice/manager/error_reporting.h"
#include "voice/manager/with_timeout.h"

#include <chrono>
#include <memory>

namespace kh {

VoiceBenchRecognizer::VoiceBenchRecognizer(
    WholeUtteranceRecognizer& recognizer, std::function<ASRContext()> context,
    std::function<RecognitionPostprocessResult(const std::string&, bool)> postprocess)
    : recognizer_(recognizer), context_(std::move(context)), postprocess_(std::move(postprocess)) {}

QCoro::Task<std::string> VoiceBenchRecognizer::recognize(bool cloud, std::string normalized,
                                                         ASRContext context) {
    const auto& deps = recognizer_.deps();
    if (cloud) {
        const doubao::Keys keys = deps.cloudKeys ? deps.cloudKeys() : doubao::Keys{};
        // Without a key source both keys are empty too, so the request fails here before a client
        // is made.
        if (keys.appKey.empty() || keys.accessKey.empty()) throw ASRError(ASRError::Kind::missingCredentials);
        const DoubaoClientConfig config = doubaoClientConfig(keys, context, *deps.settings);
        // A supplied cloudRecognize takes the place of the real client.
        if (deps.cloudRecognize) {
            std::string text = co_await deps.cloudRecognize(config, normalized);
            co_return text;
        }
        DoubaoASRClient client(config, doubao::DoubaoSettings(*deps.settings).endpoints());
        std::string text = co_await client.recognize(normalized);
        co_return text;
    }
    OfflineTextRecognizer* offline = deps.offline ? deps.offline() : nullptr;
    if (!offline) throw FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady);
    // A ready engine only takes over changed hotwords. Otherwise prepare() is awaited first, and
    // that time counts towards both the limit and the latency.
    if (offline->loadState() == OfflineLoadState::ready) {
        offline->updateHotwordsIfChanged(context.hotwords);
    } else {
        std::vector<ASRHotword> hotwords = context.hotwords;
        co_await offline->prepare(std::move(hotwords));
    }
    std::string text = co_await offline->recognize(std::move(normalized));
    co_return text;
}

QCoro::Task<BenchResponse> VoiceBenchRecognizer::recognizeForBench(std::string wavData,
                                                                   std::optional<BenchEngine> engine) {
    const auto& deps = recognizer_.deps();
    // An engine named in the request wins over the one in the settings.
    const bool cloud =
        engine ? *engine == BenchEngine::doubao : selectedEngine(*deps.settings) == ASREngine::doubao;
    BenchResponse response;
    response.engine = cloud ? "doubao" : "local";
    const std::string normalized = normalizeWAV(wavData);
    const ASRContext context = context_ ? context_() : ASRContext{};
    Clock& clock = recognizer_.clock();
    // Started after normalising and building the context, so the latency covers recognition alone.
    const auto start = clock.now();
    std::exception_ptr error;
    std::string text;
    try {
        // A named operation: GCC 12 mishandles lambda temporaries inside a co_await expression.
        std::function<QCoro::Task<std::string>()> operation = [this, cloud, normalized, context]() {
            // recognize() takes its arguments by value, so its coroutine frame owns copies and
            // does not depend on the lambda's captures.
            return recognize(cloud, normalized, context);
        };
        text = co_await withTimeout<std::string>(clock, kLimitSeconds, operation);
    } catch (...) {
        error = std::current_exception();
    }
    // Measured before the error check, so a failed or timed-out request reports its latency as
    // well.
    response.latencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    if (error) {
        response.error = localizedErrorDescription(error);
        co_return response;
    }
    response.text = postprocess_ ? postprocess_(text, false).display : text;
    co_return response;
}

}  // namespace kh
