/* The C interface of the local speech-recognition runtime as this application calls it.
 * A runtime library exports these fourteen functions under exactly these names; the
 * application loads it with dlopen and calls nothing else. Plain C so that a thin adapter
 * over any runtime can be written in C or C++.
 *
 * Ownership: every pointer argument belongs to the caller and is valid for the call only;
 * result texts belong to the result object (valid until FunASRFreeResult). Flags are ints
 * (0 = false). Option maps are arrays of key/value pairs. */
#ifndef KH_FUNASR_RUNTIME_ABI_H
#define KH_FUNASR_RUNTIME_ABI_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KhFunasrOption {
    const char* key;
    const char* value;
} KhFunasrOption;

/* A hotword embedding: rowCount rows of floats, row i holding rowLengths[i] values. */
typedef struct KhFunasrEmbedding {
    const float* const* rows;
    const int* rowLengths;
    int rowCount;
} KhFunasrEmbedding;

/* Receives the compiled embedding one row at a time. */
typedef void (*KhFunasrEmbeddingSink)(void* user, const float* row, int length);

/* The punctuation cache: two lists of texts owned by the caller, which the runtime reads and
 * replaces in place through these functions. */
typedef struct KhFunasrPuncCache {
    void* user;
    int (*count)(void* user, int list);
    const char* (*item)(void* user, int list, int index);
    void (*assign)(void* user, int list, const char* const* items, int count);
} KhFunasrPuncCache;

typedef void (*KhFunasrProgress)(int done, int total);

/* Two-pass recogniser. */
void* FunTpassInit(const KhFunasrOption* options, int optionCount, int threadCount);
void* FunTpassOnlineInit(void* tpassHandle, const int* chunkSize, int chunkSizeCount);
void* FunASRWfstDecoderInit(void* handle, int asrType, float globalBeam, float latticeBeam, float amScale);
void CompileHotwordEmbedding(void* handle, const char* hotwords, int asrType, KhFunasrEmbeddingSink sink,
                             void* sinkUser);
void* FunTpassInferBuffer(void* tpassHandle, void* onlineHandle, const char* buffer, int byteCount,
                          KhFunasrPuncCache* puncCache, int inputFinished, int sampleRate,
                          const char* audioFormat, int asrType, const KhFunasrEmbedding* hotwordEmbedding,
                          int itn, void* decoder, const char* language, int languageFlag);
const char* FunASRGetResult(void* result, int index);
const char* FunASRGetTpassResult(void* result, int index);
void FunASRFreeResult(void* result);
void FunTpassOnlineUninit(void* onlineHandle);
void FunTpassUninit(void* tpassHandle);
void FunASRWfstDecoderUninit(void* decoder);

/* Offline recogniser. */
void* FunOfflineInit(const KhFunasrOption* options, int optionCount, int threadCount, int useGpu,
                     int batchSize);
void* FunOfflineInferBuffer(void* handle, const char* buffer, int byteCount, int mode,
                            KhFunasrProgress progress, const KhFunasrEmbedding* hotwordEmbedding,
                            int sampleRate, const char* audioFormat, int itn, void* decoder,
                            const char* language, int languageFlag);
void FunOfflineUninit(void* handle);

/* Recognition types passed as asrType. */
enum { KH_FUNASR_OFFLINE = 0, KH_FUNASR_ONLINE = 1, KH_FUNASR_TWO_PASS = 2 };

#ifdef __cplusplus
}
#endif

#endif
