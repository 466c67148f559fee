/*
 * Wraps one two-pass context so that each operation becomes a job on the engine's serial queue.
 * The context, its runtime and the hash of the applied hotwords sit in a Core that every job holds
 * by shared pointer, and once the engine is built only jobs touch it, so it needs no lock. prepare
 * has to succeed first: without a context, feed and definitive give empty text and a hotword
 * reload does nothing.
 */
#include "asr/local/funasr_streaming_engine.h"

#include "asr/local/queue_task.h"
#include "asr/local/tpass_bridge.h"
#include "base/debug_log.h"
#include "base/serial_queue.h"

#include <atomic>
#include <chrono>
#include <filesystem>

namespace kh {

struct FunASRStreamingEngine::Core {
    std::shared_ptr<const FunasrRuntime> runtime;
    FunasrTpassCtx* ctx = nullptr;
    std::int64_t loadedHotwordHash = 0;

    // The body runs before the members are destroyed, so the runtime pointer, and with it the
    // library, is still held while the context is freed.
    ~Core() { funasr_tpass_free(ctx); }
};

namespace {

std::atomic<int> engineCount{0};

bool hasModel(const std::string& dir) {
    std::error_code ec;
    return std::filesystem::exists(dir + "/model_quant.onnx", ec);
}

}  // namespace

FunASRStreamingEngine::FunASRStreamingEngine(std::shared_ptr<const FunasrRuntime> runtime)
    : core_(std::make_shared<Core>()),
      queue_(std::make_unique<SerialQueue>("kh.tpass." + std::to_string(++engineCount))) {
    core_->runtime = std::move(runtime);
}

FunASRStreamingEngine::~FunASRStreamingEngine() {
    queue_.reset();  // finishes the queued work first
}

std::string FunASRStreamingEngine::hotwordText(const std::vector<ASRHotword>& hotwords) {
    std::string text;
    for (std::size_t i = 0; i < hotwords.size(); ++i) {
        // The line feed goes before every entry but the first, so the text has none at its end,
        // and an empty list gives an empty text.
        if (i) text += '\n';
        text += hotwords[i].word;
        text += ' ';
        text += std::to_string(hotwords[i].weight);
    }
    return text;
}

std::int64_t FunASRStreamingEngine::textHash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    // Read as unsigned so that bytes above 127, as in UTF-8 Chinese text, are not sign-extended
    // and do not flip the upper bits of the hash.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    const auto v = static_cast<std::int64_t>(h);
    // Zero is moved to 1 because loadedHotwordHash starts at 0; a text hashing to 0 would
    // otherwise pass for already applied.
    return v == 0 ? 1 : v;
}

QCoro::Task<bool> FunASRStreamingEngine::isLoaded() {
    return onQueue(*queue_, [core = core_] { return core->ctx != nullptr; });
}

QCoro::Task<bool> FunASRStreamingEngine::prepare(std::string offlineDir, std::string onlineDir,
                                                 std::string vadDir, std::string puncDir) {
    return onQueue(*queue_, [core = core_, offlineDir, onlineDir, vadDir, puncDir] {
        // Once a context exists, the folders passed in are not looked at, so a later call with
        // other folders keeps the loaded models.
        if (core->ctx) return true;
        for (const auto* dir : {&onlineDir, &vadDir, &puncDir, &offlineDir})
            if (!hasModel(*dir)) return false;
        if (!core->runtime) {
            auto load = sharedFunasrRuntime();
            if (!load.runtime) {
                debugLog("[ASR local stream] runtime unavailable: " + load.error);
                return false;
            }
            // Kept in the core, so a prepare that fails after this point reuses the library on the
            // next attempt.
            core->runtime = load.runtime;
        }
        FunasrTpassCtx* ctx = funasr_tpass_init(core->runtime, offlineDir.c_str(), onlineDir.c_str(),
                                                vadDir.c_str(), puncDir.c_str(), 1);
        // The context stays null after a failure, which lets the next prepare try the whole load
        // again.
        if (!ctx) return false;
        core->ctx = ctx;
        // loadedHotwordHash is left at 0 here, so the first reload goes through whatever its list,
        // even an empty one.
        funasr_tpass_set_hotwords(ctx, "");
        return true;
    });
}

QCoro::Task<void> FunASRStreamingEngine::reloadHotwordsIfChanged(std::vector<ASRHotword> hotwords) {
    return onQueue(*queue_, [core = core_, hotwords = std::move(hotwords)] {
        if (!core->ctx) return;
        const std::string text = hotwordText(hotwords);
        const std::int64_t hash = textHash(text);
        // The text is hashed in list order, so here, unlike in FunASRSeacoEngine, the same words
        // in another order are applied again.
        if (hash == core->loadedHotwordHash) return;
        const std::string count = std::to_string(hotwords.size());
        debugLog("[ASR local stream] hotwords apply begin count=" + count +
                 " bytes=" + std::to_string(text.size()));
        const auto t0 = std::chrono::steady_clock::now();
        const int status = funasr_tpass_set_hotwords(core->ctx, text.c_str());
        // Stored whatever the status was, so an unchanged list is not sent again at the next
        // utterance.
        core->loadedHotwordHash = hash;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        debugLog("[ASR local stream] hotwords apply end count=" + count +
                 " status=" + std::to_string(status) + " elapsedMs=" + std::to_string(ms));
    });
}

QCoro::Task<std::string> FunASRStreamingEngine::feed(std::vector<std::int16_t> samples, bool isFinal) {
    return onQueue(*queue_, [core = core_, samples = std::move(samples), isFinal]() -> std::string {
        if (!core->ctx) return {};
        return funasr_tpass_feed(core->ctx, samples.data(), static_cast<int>(samples.size()),
                                 isFinal ? 1 : 0);
    });
}

QCoro::Task<std::string> FunASRStreamingEngine::definitive() {
    return onQueue(*queue_, [core = core_]() -> std::string {
        if (!core->ctx) return {};
        return funasr_tpass_definitive(core->ctx);
    });
}

QCoro::Task<void> FunASRStreamingEngine::reset() {
    return onQueue(*queue_, [core = core_] { funasr_tpass_reset(core->ctx); });
}

void FunASRStreamingEngine::resetInBackground() {
    // The job holds the core itself and nobody awaits it, so callers that cannot suspend, or whose
    // session is already gone, can use it.
    queue_->post([core = core_] { funasr_tpass_reset(core->ctx); });
}

}  // namespace kh
