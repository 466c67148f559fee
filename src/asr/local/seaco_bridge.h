#pragma once
// The offline hotword recogniser behind one opaque context: one call recognises a whole buffer.
// The returned text is owned by the context until the next recognition or free. Every function
// accepts an absent context. No locks: one context is used by one thread at a time.

#include "asr/local/funasr_runtime.h"

#include <memory>

namespace kh {

struct FunasrShimCtx;

// Absent when the runtime cannot load the model. An absent or empty punctuation folder runs
// without punctuation.
FunasrShimCtx* funasr_seaco_init(std::shared_ptr<const FunasrRuntime> runtime, const char* modelDir,
                                 const char* puncDir, int quantize);
// 0, or -1 when the context or its runtime handle is absent.
int funasr_seaco_set_hotwords(FunasrShimCtx* ctx, const char* hotwords);
// The recognised text; the static empty text on bad arguments.
const char* funasr_seaco_infer_pcm(FunasrShimCtx* ctx, const short* samples, int count);
void funasr_seaco_free(FunasrShimCtx* ctx);

}  // namespace kh
