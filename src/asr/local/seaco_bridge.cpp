/*
 * Keeps a loaded offline model, its compiled hotwords and the last recognised text in one heap
 * context. Init loads the model, setting hotwords stores an embedding that later recognitions lend
 * to the runtime, and free gives the handle back before the context drops its share of the
 * runtime.
 */
#include "asr/local/seaco_bridge.h"

#include "asr/local/runtime_glue.h"

#include <climits>
#include <string>

namespace kh {

struct FunasrShimCtx {
    std::shared_ptr<const FunasrRuntime> rt;
    void* handle = nullptr;
    funasr_glue::Embedding hotwordEmbedding;
    std::string lastText;
};

namespace {
const char kEmpty[] = "";
}

FunasrShimCtx* funasr_seaco_init(std::shared_ptr<const FunasrRuntime> runtime, const char* modelDir,
                                 const char* puncDir, int quantize) {
    if (!runtime) return nullptr;
    auto ctx = std::make_unique<FunasrShimCtx>();
    ctx->rt = std::move(runtime);
    const char* q = quantize != 0 ? "true" : "false";
    funasr_glue::Options options;
    options.add("model-dir", modelDir ? modelDir : "");
    options.add("quantize", q);
    options.add("bladedisc", "false");
    if (puncDir && *puncDir) {
        options.add("punc-dir", puncDir);
        options.add("punc-quant", q);
    }
    ctx->handle = ctx->rt->FunOfflineInit(options.data(), options.size(), 1, 0, 1);
    // Nothing was loaded, so the smart pointer deleting the context is all the cleanup needed.
    if (!ctx->handle) return nullptr;
    return ctx.release();
}

int funasr_seaco_set_hotwords(FunasrShimCtx* ctx, const char* hotwords) {
    if (!ctx || !ctx->handle) return -1;
    ctx->hotwordEmbedding =
        funasr_glue::compileHotwords(*ctx->rt, ctx->handle, hotwords ? hotwords : "", KH_FUNASR_OFFLINE);
    return 0;
}

const char* funasr_seaco_infer_pcm(FunasrShimCtx* ctx, const short* samples, int count) {
    // The upper limit keeps count * 2, the byte length of 16-bit samples, within an int:
    // 1,073,741,823 samples are the most accepted.
    if (!ctx || !ctx->handle || !samples || count <= 0 || count > INT_MAX / 2) return kEmpty;
    // Points into the stored embedding; it has no rows until hotwords are set.
    funasr_glue::EmbeddingView view(ctx->hotwordEmbedding);
    void* result =
        ctx->rt->FunOfflineInferBuffer(ctx->handle, reinterpret_cast<const char*>(samples), count * 2, -1,
                                       nullptr, view.abi(), 16000, "pcm", 1, nullptr, "auto", 1);
    ctx->lastText.clear();
    if (result) {
        // The text is copied before the result that holds it is freed; without a result it stays
        // empty.
        if (const char* text = ctx->rt->FunASRGetResult(result, 0)) ctx->lastText = text;
        ctx->rt->FunASRFreeResult(result);
    }
    return ctx->lastText.c_str();
}

void funasr_seaco_free(FunasrShimCtx* ctx) {
    if (!ctx) return;
    if (ctx->handle) ctx->rt->FunOfflineUninit(ctx->handle);
    delete ctx;
}

}  // namespace kh
