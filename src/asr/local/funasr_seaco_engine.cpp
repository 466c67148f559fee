/*
 * Runs the offline model behind a load state that moves from idle through loading to ready or
 * failed. prepare checks the model folder, creates the context on the serial queue and applies the
 * hotwords; recognize then decodes a WAV image and queues the inference. Queued jobs capture the
 * raw context and their own copies of data, not the engine, whose members stay with the main
 * thread. Because a coroutine may resume after the engine is destroyed, each one holds a weak
 * reference to alive_ and tests it before touching a member again.
 */
#include "asr/local/funasr_seaco_engine.h"

#include "asr/asr_error.h"
#include "asr/local/funasr_streaming_engine.h"
#include "asr/local/pcm_wav.h"
#include "asr/local/queue_task.h"
#include "asr/local/seaco_bridge.h"
#include "base/debug_log.h"
#include "base/serial_queue.h"
#include "l10n/app_l10n.h"

#include <QString>

#include <algorithm>

namespace kh {

namespace {

constexpr const char* kNoManifest = "模型清单未拉取";
constexpr const char* kFileMissing = "模型文件缺失: %@";
constexpr const char* kInitFailed = "引擎初始化失败";

void logInfo(const std::string& message) {
    debugLog("[FunASR] " + message);
}

// QString trims Unicode white space, so a word made only of full-width spaces counts as blank too.
bool isBlank(const std::string& word) {
    return QString::fromStdString(word).trimmed().isEmpty();
}

}  // namespace

FunASRSeacoEngine::FunASRSeacoEngine(ModelDirProvider modelDir, std::shared_ptr<const FunasrRuntime> runtime,
                                     QObject* parent)
    : QObject(parent),
      modelDir_(std::move(modelDir)),
      runtime_(std::move(runtime)),
      queue_(std::make_unique<SerialQueue>("kh.seaco")) {}

FunASRSeacoEngine::~FunASRSeacoEngine() {
    *alive_ = false;
    // Posted rather than called here, so that recognitions already queued with this context finish
    // before it is freed.
    if (ctx_) queue_->post([ctx = ctx_] { funasr_seaco_free(ctx); });
    queue_.reset();  // runs the queued work, the release included
    // A load still pending when the engine went away: its context has no owner.
    if (initializationTask_ && initializationTask_->isFinished() && initializationTask_->resultCount() > 0) {
        // prepare hands the context to ctx_ only when it resumes. If the engine dies between the
        // end of the job and that moment, the future is the one place that still holds the
        // pointer; the comparison with ctx_ prevents a second release.
        FunasrShimCtx* orphan = initializationTask_->result();
        if (orphan && orphan != ctx_) funasr_seaco_free(orphan);
    }
}

const std::vector<std::string>& FunASRSeacoEngine::requiredFiles() {
    static const std::vector<std::string> files{"config.yaml", "am.mvn", "model_quant.onnx", "model_eb.onnx",
                                                "tokens.json"};
    return files;
}

void FunASRSeacoEngine::setLoadState(LoadState state) {
    // The message takes part in the comparison: a second failure with a different message is
    // signalled, an identical one is not.
    if (state == loadState_) return;
    loadState_ = std::move(state);
    emit loadStateChanged();
}

std::int64_t FunASRSeacoEngine::hotwordHash(const std::vector<ASRHotword>& hotwords) {
    std::vector<std::string> lines;
    lines.reserve(hotwords.size());
    for (const auto& h : hotwords)
        lines.push_back(h.word + ":" + std::to_string(h.weight));
    // Sorting makes the hash independent of list order: b before a and a before b both give the
    // line of a first, so a mere reordering does not trigger a new compile.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return FunASRStreamingEngine::textHash(text);
}

void FunASRSeacoEngine::applyHotwords(const std::vector<ASRHotword>& hotwords) {
    if (!ctx_) return;
    std::vector<ASRHotword> kept;
    // Blank words are left out of the text for the runtime, but the hash below covers the full
    // list. updateHotwordsIfChanged hashes the full list as well, so both sides must keep using
    // the unfiltered one or unchanged lists would look changed.
    for (const auto& h : hotwords)
        if (!isBlank(h.word)) kept.push_back(h);
    const std::string text = FunASRStreamingEngine::hotwordText(kept);
    // Compiled on the queue; it runs before any recognition queued after it.
    queue_->post([ctx = ctx_, text] { funasr_seaco_set_hotwords(ctx, text.c_str()); });
    loadedHotwordHash_ = hotwordHash(hotwords);
    logInfo("SeACo hotwords applied (count=" + std::to_string(kept.size()) + ")");
}

void FunASRSeacoEngine::updateHotwordsIfChanged(const std::vector<ASRHotword>& hotwords) {
    if (hotwordHash(hotwords) == loadedHotwordHash_) return;
    // A list that arrives before the engine is ready is neither stored nor hashed here; prepare
    // applies the list it was given itself.
    if (loadState_.kind != LoadState::Kind::ready || !ctx_) return;
    applyHotwords(hotwords);
}

QCoro::Task<void> FunASRSeacoEngine::prepare(std::vector<ASRHotword> hotwords) {
    if (loadState_.kind == LoadState::Kind::ready && ctx_) co_return;
    const auto dir = modelDir_ ? modelDir_() : std::nullopt;
    if (!dir) {
        setLoadState({LoadState::Kind::failed, AppL10n::tr(kNoManifest)});
        throw FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady);
    }
    for (const auto& name : requiredFiles()) {
        std::error_code ec;
        if (!std::filesystem::exists(*dir / name, ec)) {
            setLoadState({LoadState::Kind::failed, AppL10n::tr(kFileMissing, name)});
            throw FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady);
        }
    }
    std::weak_ptr<bool> alive = alive_;
    auto runtimeError = std::make_shared<std::string>();
    // Calls that overlap share one load: the first creates the task, later ones skip this block
    // and await the same future.
    if (!initializationTask_) {
        setLoadState({LoadState::Kind::loading, {}});
        logInfo("Loading SeACo engine at " + dir->string());
        const auto punc = *dir / "punc";
        bool hasPunc = true;
        // Punctuation is optional. Unlike a missing required file, a gap here does not fail the
        // load; it only withholds the folder from funasr_seaco_init.
        for (const char* name : {"model_quant.onnx", "config.yaml", "tokens.json"}) {
            std::error_code ec;
            if (!std::filesystem::exists(punc / name, ec)) {
                hasPunc = false;
                break;
            }
        }
        logInfo(std::string("Punc model ") + (hasPunc ? "enabled" : "absent"));
        // The job runs off the main thread, so it captures the runtime pointer and path strings by
        // value and never reads the engine's members.
        initializationTask_ = postForResult<FunasrShimCtx*>(
            *queue_,
            [runtime = runtime_, modelDir = dir->string(), puncDir = hasPunc ? punc.string() : std::string(),
             runtimeError]() -> FunasrShimCtx* {
                auto rt = runtime;
                if (!rt) {
                    auto load = sharedFunasrRuntime();
                    if (!load.runtime) {
                        *runtimeError = load.error;
                        logInfo("runtime unavailable: " + load.error);
                        return nullptr;
                    }
                    rt = load.runtime;
                }
                return funasr_seaco_init(rt, modelDir.c_str(), puncDir.c_str(), 1);
            });
    }
    // A copy of the future, because whichever waiting call resumes first clears the member.
    QFuture<FunasrShimCtx*> task = *initializationTask_;
    FunasrShimCtx* ctx = co_await task;
    // Must come before any use of a member. The destructor has already dealt with the context in
    // this case.
    if (alive.expired()) co_return;
    initializationTask_.reset();
    if (ctx) {
        // When several calls awaited the same load, the first to resume stores the context and the
        // others find it set; each still applies its own hotwords, so the last to resume decides
        // the list.
        if (!ctx_) ctx_ = ctx;
        // Applied before the state becomes ready, so a recognition started from the
        // loadStateChanged signal queues behind the hotword compile.
        applyHotwords(hotwords);
        setLoadState({LoadState::Kind::ready, {}});
        logInfo("SeACo engine ready (hotwords=" + std::to_string(hotwords.size()) + ")");
        co_return;
    }
    setLoadState({LoadState::Kind::failed, AppL10n::tr(kInitFailed)});
    throw FunASRSeacoError(
        FunASRSeacoError::Kind::engineInitFailed,
        runtimeError->empty() ? dir->string() : dir->string() + " (" + *runtimeError + ")");
}

QCoro::Task<std::string> FunASRSeacoEngine::recognize(std::string wavData) {
    if (loadState_.kind != LoadState::Kind::ready || !ctx_)
        throw FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady);
    auto samples = pcm16WavToInt16(wavData);
    if (!samples) throw FunASRSeacoError(FunASRSeacoError::Kind::invalidAudio);
    std::weak_ptr<bool> alive = alive_;
    // The samples are moved into the job, which keeps the buffer alive until the queue reaches it.
    auto job = postForResult<std::string>(*queue_, [ctx = ctx_, s = std::move(*samples)]() -> std::string {
        const char* t = funasr_seaco_infer_pcm(ctx, s.data(), static_cast<int>(s.size()));
        // Copied into a string while still on the queue, before another job can use the context; a
        // null result becomes empty text.
        return t ? t : "";
    });
    const std::string text = co_await job;
    if (alive.expired()) co_return std::string();
    co_return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace kh
