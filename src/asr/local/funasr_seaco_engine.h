#pragma once
// The offline hotword recogniser: recognises one whole utterance (a 16 kHz mono 16-bit WAV image)
// with the offline model, biased by a hotword list. The model loads once, in the background, on
// the first prepare; hotword compiling and recognition run on the engine's own serial queue (never
// on the main thread) while the engine and its state belong to the main thread.

#include "asr/asr_types.h"
#include "asr/local/funasr_runtime.h"

#include <QFuture>
#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

class SerialQueue;
struct FunasrShimCtx;

class FunASRSeacoEngine : public QObject {
    Q_OBJECT
public:
    struct LoadState {
        enum class Kind { idle, loading, ready, failed };
        Kind kind = Kind::idle;
        std::string message;  // failed only; user-facing
        bool operator==(const LoadState&) const = default;
    };

    // The installed offline model folder, absent while the model store has no manifest.
    using ModelDirProvider = std::function<std::optional<std::filesystem::path>()>;
    // Without a runtime, the process-wide one (sharedFunasrRuntime) is loaded at the first load.
    explicit FunASRSeacoEngine(ModelDirProvider modelDir,
                               std::shared_ptr<const FunasrRuntime> runtime = nullptr,
                               QObject* parent = nullptr);
    ~FunASRSeacoEngine() override;

    const LoadState& loadState() const { return loadState_; }

    // Loads the model (once) and applies the hotwords; returns at once when ready. Throws
    // FunASRSeacoError: modelNotReady (no folder or a required file missing) or engineInitFailed.
    QCoro::Task<void> prepare(std::vector<ASRHotword> hotwords);
    // Re-applies the hotwords when their hash differs from the last applied list (ready engine only).
    void updateHotwordsIfChanged(const std::vector<ASRHotword>& hotwords);
    // The recognised text, trimmed. Throws modelNotReady unless ready, invalidAudio for a bad image.
    QCoro::Task<std::string> recognize(std::string wavData);

    // Order-independent hash of the list ("word:weight" lines, sorted). Case is kept, so that a
    // change of letter case reaches the runtime.
    static std::int64_t hotwordHash(const std::vector<ASRHotword>& hotwords);
    std::int64_t loadedHotwordHash() const { return loadedHotwordHash_; }

    // The files a model folder must hold, in the order they are checked.
    static const std::vector<std::string>& requiredFiles();

signals:
    void loadStateChanged();

private:
    void setLoadState(LoadState state);
    void applyHotwords(const std::vector<ASRHotword>& hotwords);

    ModelDirProvider modelDir_;
    std::shared_ptr<const FunasrRuntime> runtime_;
    LoadState loadState_;
    FunasrShimCtx* ctx_ = nullptr;
    std::optional<QFuture<FunasrShimCtx*>> initializationTask_;
    std::int64_t loadedHotwordHash_ = 0;
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kh
