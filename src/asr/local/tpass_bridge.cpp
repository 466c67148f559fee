/*
 * Streams audio through three runtime handles kept in one context: the loaded model set, an online
 * state that is replaced for each utterance, and a decoder. Each feed lends the runtime the
 * hotwords and the punctuation cache, replaces the partial text and appends any finished segment
 * to the definitive text. Reset clears what belongs to the utterance, while models, hotwords and
 * decoder stay loaded.
 */
#include "asr/local/tpass_bridge.h"

#include "asr/local/runtime_glue.h"

#include <climits>
#include <string>
#include <vector>

namespace kh {

struct FunasrTpassCtx {
    std::shared_ptr<const FunasrRuntime> rt;
    void* tpassHandle = nullptr;
    void* onlineHandle = nullptr;
    void* decoderHandle = nullptr;
    funasr_glue::Embedding hotwordEmbedding;
    // Carried from one feed to the next: the runtime reads the lists and may replace them through
    // the callbacks.
    funasr_glue::PuncCache puncCache;
    std::string partialText;
    std::string definitiveText;
    std::vector<int> chunkSize{5, 10, 5};
};

namespace {

const char kEmpty[] = "";

void* makeOnline(const FunasrTpassCtx& ctx) {
    std::vector<int> chunk = ctx.chunkSize;  // a copy, as the runtime may keep or alter it
    return ctx.rt->FunTpassOnlineInit(ctx.tpassHandle, chunk.data(), static_cast<int>(chunk.size()));
}

}  // namespace

FunasrTpassCtx* funasr_tpass_init(std::shared_ptr<const FunasrRuntime> runtime, const char* offlineDir,
                                  const char* onlineDir, const char* vadDir, const char* puncDir,
                                  int quantize) {
    if (!runtime || !offlineDir || !*offlineDir) return nullptr;
    funasr_glue::Options options;
    options.add("model-dir", offlineDir);
    // The offline folder is required; each of the other folders is simply left out of the options
    // when absent or empty.
    if (onlineDir && *onlineDir) options.add("online-model-dir", onlineDir);
    if (vadDir && *vadDir) options.add("vad-dir", vadDir);
    if (puncDir && *puncDir) options.add("punc-dir", puncDir);
    const char* q = quantize != 0 ? "true" : "false";
    options.add("quantize", q);
    options.add("vad-quant", q);
    options.add("punc-quant", q);

    void* handle = runtime->FunTpassInit(options.data(), options.size(), 4);
    if (!handle) return nullptr;
    auto ctx = std::make_unique<FunasrTpassCtx>();
    // The parameter is empty after this move, so the calls below go through the context.
    ctx->rt = std::move(runtime);
    ctx->tpassHandle = handle;
    ctx->onlineHandle = makeOnline(*ctx);
    if (!ctx->onlineHandle) {
        // The smart pointer frees only the context's memory; the model handle has to be given back
        // by hand.
        ctx->rt->FunTpassUninit(handle);
        return nullptr;
    }
    // A null decoder is not a failure here: feed passes it on as it is, and free skips it.
    ctx->decoderHandle = ctx->rt->FunASRWfstDecoderInit(handle, KH_FUNASR_TWO_PASS, 3.0f, 3.0f, 10.0f);
    return ctx.release();
}

int funasr_tpass_set_hotwords(FunasrTpassCtx* ctx, const char* hotwords) {
    if (!ctx) return -1;
    ctx->hotwordEmbedding = funasr_glue::compileHotwords(*ctx->rt, ctx->tpassHandle, hotwords ? hotwords : "",
                                                         KH_FUNASR_TWO_PASS);
    return 0;
}

const char* funasr_tpass_feed(FunasrTpassCtx* ctx, const short* samples, int count, int isFinal) {
    if (!ctx) return kEmpty;
    // Cleared first, so an early return gives an empty text and not that of the chunk before.
    ctx->partialText.clear();
    if (!ctx->onlineHandle) {
        // A reset could not make a new online state: try again, and never hand the runtime none.
        ctx->onlineHandle = makeOnline(*ctx);
        if (!ctx->onlineHandle) return ctx->partialText.c_str();
    }
    // One row with a single zero takes the place of missing hotwords, so the runtime is always
    // lent at least one row.
    static const funasr_glue::Embedding kNoHotwords{{0.0f}};
    const funasr_glue::Embedding& embedding =
        ctx->hotwordEmbedding.empty() ? kNoHotwords : ctx->hotwordEmbedding;
    funasr_glue::EmbeddingView view(embedding);
    KhFunasrPuncCache cache = ctx->puncCache.abi();
    // A count out of range becomes 0 bytes, but the call is still made, so a final flag reaches
    // the runtime even without new audio.
    const int bytes = count > 0 && count <= INT_MAX / 2 ? count * 2 : 0;
    static const short kNone = 0;
    void* result = ctx->rt->FunTpassInferBuffer(
        ctx->tpassHandle, ctx->onlineHandle, reinterpret_cast<const char*>(samples ? samples : &kNone), bytes,
        &cache, isFinal != 0 ? 1 : 0, 16000, "pcm", KH_FUNASR_TWO_PASS, view.abi(), 1, ctx->decoderHandle,
        "auto", 1);
    if (result) {
        if (const char* online = ctx->rt->FunASRGetResult(result, 0)) ctx->partialText = online;
        // Appended, not assigned: feeds whose segment texts are "", "A", "" and "B" leave "AB".
        if (const char* tpass = ctx->rt->FunASRGetTpassResult(result, 0); tpass && *tpass)
            ctx->definitiveText += tpass;
        ctx->rt->FunASRFreeResult(result);
    }
    return ctx->partialText.c_str();
}

const char* funasr_tpass_definitive(FunasrTpassCtx* ctx) {
    return ctx ? ctx->definitiveText.c_str() : kEmpty;
}

// The hotword embedding survives, so it need not be compiled again for the next utterance.
void funasr_tpass_reset(FunasrTpassCtx* ctx) {
    if (!ctx) return;
    ctx->definitiveText.clear();
    ctx->puncCache.clear();
    if (ctx->onlineHandle) {
        ctx->rt->FunTpassOnlineUninit(ctx->onlineHandle);
        ctx->onlineHandle = nullptr;
    }
    ctx->onlineHandle = makeOnline(*ctx);
}

void funasr_tpass_free(FunasrTpassCtx* ctx) {
    if (!ctx) return;
    // Released in reverse order of creation, because the decoder and the online state were made
    // from the model handle.
    if (ctx->decoderHandle) ctx->rt->FunASRWfstDecoderUninit(ctx->decoderHandle);
    if (ctx->onlineHandle) ctx->rt->FunTpassOnlineUninit(ctx->onlineHandle);
    if (ctx->tpassHandle) ctx->rt->FunTpassUninit(ctx->tpassHandle);
    delete ctx;
}

}  // namespace kh
