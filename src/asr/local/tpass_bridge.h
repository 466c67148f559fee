#pragma once
// The two-pass recogniser behind one opaque context: the online model decodes every chunk at once
// (a quick partial text), the runtime's voice activity detector cuts segments, and each finished
// segment is decoded again by the offline model and punctuated (the definitive text). Texts are
// zero-terminated UTF-8 owned by the context: the feed result until the next feed or free, the
// definitive text until the next feed, reset or free. Every function accepts an absent context.
// No locks: one context is used by one thread at a time.

#include "asr/local/funasr_runtime.h"

#include <memory>

namespace kh {

struct FunasrTpassCtx;

// Absent when the offline folder is absent or empty, or the runtime cannot create the recogniser.
FunasrTpassCtx* funasr_tpass_init(std::shared_ptr<const FunasrRuntime> runtime, const char* offlineDir,
                                  const char* onlineDir, const char* vadDir, const char* puncDir,
                                  int quantize);
// One "word weight" line per hotword joined by line feeds; the empty text clears. 0, or -1 without context.
int funasr_tpass_set_hotwords(FunasrTpassCtx* ctx, const char* hotwords);
// The online text of this chunk (possibly empty).
const char* funasr_tpass_feed(FunasrTpassCtx* ctx, const short* samples, int count, int isFinal);
// The definitive texts of the segments finished since the last reset, joined.
const char* funasr_tpass_definitive(FunasrTpassCtx* ctx);
// A fresh utterance: definitive text and punctuation cache cleared, a new online state.
void funasr_tpass_reset(FunasrTpassCtx* ctx);
void funasr_tpass_free(FunasrTpassCtx* ctx);

}  // namespace kh
