#pragma once
// One two-pass recogniser with its own serial queue: every call into the two-pass bridge for its
// context runs there, one at a time. The models load once (the first successful prepare); the
// engine is then reused for every utterance. Callers await each operation.

#include "asr/asr_types.h"
#include "asr/local/funasr_runtime.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kh {

class SerialQueue;
struct FunasrTpassCtx;

class FunASRStreamingEngine {
public:
    // Without a runtime, the process-wide one (sharedFunasrRuntime) is loaded at prepare.
    explicit FunASRStreamingEngine(std::shared_ptr<const FunasrRuntime> runtime = nullptr);
    ~FunASRStreamingEngine();
    FunASRStreamingEngine(const FunASRStreamingEngine&) = delete;
    FunASRStreamingEngine& operator=(const FunASRStreamingEngine&) = delete;

    // For tests: whether the model is loaded.
    QCoro::Task<bool> isLoaded();
    // True when the engine has a context afterwards; false when a folder lacks "model_quant.onnx"
    // (checked online, vad, punc, offline) or the runtime cannot be loaded or fails.
    QCoro::Task<bool> prepare(std::string offlineDir, std::string onlineDir, std::string vadDir,
                              std::string puncDir);
    QCoro::Task<void> reloadHotwordsIfChanged(std::vector<ASRHotword> hotwords);
    // The online piece of these samples (empty without context).
    QCoro::Task<std::string> feed(std::vector<std::int16_t> samples, bool isFinal);
    QCoro::Task<std::string> definitive();
    QCoro::Task<void> reset();
    // Queues a reset behind the work already queued and returns at once.
    void resetInBackground();

    // The hotword text: "word weight" lines joined by line feeds, nothing filtered or trimmed.
    static std::string hotwordText(const std::vector<ASRHotword>& hotwords);
    // A hash stable for the life of the process; never 0 (0 stands for nothing applied).
    static std::int64_t textHash(const std::string& text);

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace kh
