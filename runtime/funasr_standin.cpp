// The stand-in runtime: every function of the runtime table, recording its arguments (call_log.h)
// and answering from the transcript table (standin_model.h). Online pieces come one per chunk
// that holds speech; a segment ends after 800 ms of silence following speech or with the final
// chunk, and its text is looked up by the SHA-256 of its samples.

#include "asr/local/funasr_runtime_abi.h"
#include "call_log.h"
#include "standin_model.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

// The init functions turn their options into JSON, load a Model and hand it out as an opaque
// pointer, and FunTpassOnlineInit adds the state of one stream. Each streaming inference call
// takes both pointers, cuts the audio into frames, carries unfinished audio over in Online, and
// returns a heap Result that the caller reads through the getters and releases with
// FunASRFreeResult. Handles are cast back without a check, so each must go only to functions that
// expect its type. Calls on one stream must not overlap, because its state has no lock.
#define KH_EXPORT extern "C" __attribute__((visibility("default")))

using nlohmann::json;

namespace {

// One counter serves models, streams and decoders, so an id is unique across all three. It starts
// at 1, which leaves 0 in the log to mean "no stream".
std::atomic<int> nextId{1};

struct Model {
    int id = nextId++;
    std::string modelDir;
    standin::TranscriptTable table;
};

struct Online {
    int id = nextId++;
    std::vector<int> chunkSize;
    std::vector<std::int16_t> segment;  // samples since the last segment ended
    std::vector<std::int16_t> frame;    // an incomplete 10 ms frame carried to the next call
    bool speech = false;                // the segment holds a voiced frame
    int silentFrames = 0;               // silent frames since the last voiced one
    // Index of the next online piece. It is not reset when a segment ends, so numbering runs on
    // through the whole stream.
    int pieces = 0;
};

struct Decoder {
    int id = nextId++;
};

// Owns the strings behind the pointers that the getters return, so those pointers die with it.
struct Result {
    std::string online;
    std::string tpass;
};

// A null array gives an empty object, a null key or value becomes "", and for a repeated key the
// last value wins.
json optionsJson(const KhFunasrOption* options, int count) {
    json o = json::object();
    for (int i = 0; options && i < count; ++i)
        o[options[i].key ? options[i].key : ""] = options[i].value ? options[i].value : "";
    return o;
}

// No embedding becomes JSON null, which the log keeps distinct from an embedding with no rows, an
// empty array.
json embeddingJson(const KhFunasrEmbedding* e) {
    if (!e) return nullptr;
    json rows = json::array();
    for (int i = 0; i < e->rowCount; ++i) {
        json row = json::array();
        for (int j = 0; j < e->rowLengths[i]; ++j)
            row.push_back(e->rows[i][j]);
        rows.push_back(row);
    }
    return rows;
}

std::string option(const json& o, const char* key) {
    return o.contains(key) ? o[key].get<std::string>() : "";
}

// Fails without "model_quant.onnx", with a file "standin-fail-init" in the folder, and for the
// offline recogniser alone with a file "standin-fail-offline".
Model* loadModel(const json& options, bool offline) {
    // The empty folder is refused first, since the paths built from it would otherwise point at
    // the file system root.
    const std::string dir = option(options, "model-dir");
    if (dir.empty() || !standin::fileExists(dir + "/model_quant.onnx") ||
        standin::fileExists(dir + "/standin-fail-init") ||
        (offline && standin::fileExists(dir + "/standin-fail-offline")))
        return nullptr;
    auto* m = new Model;
    m->modelDir = dir;
    m->table = standin::TranscriptTable::load(dir);
    return m;
}

// An odd last byte is dropped: 5 bytes give 2 samples. The bytes are copied rather than cast
// because a char buffer need not be aligned for 16-bit reads. With a count of zero or less the
// buffer is not touched, so it may be null.
std::vector<std::int16_t> samplesOf(const char* buffer, int bytes) {
    std::vector<std::int16_t> s(bytes > 0 ? static_cast<std::size_t>(bytes) / 2 : 0);
    if (!s.empty()) std::memcpy(s.data(), buffer, s.size() * 2);
    return s;
}

}  // namespace

KH_EXPORT void* FunTpassInit(const KhFunasrOption* options, int optionCount, int threadCount) {
    const json o = optionsJson(options, optionCount);
    Model* m = loadModel(o, false);
    standin::record({{"fn", "FunTpassInit"}, {"options", o}, {"threads", threadCount}, {"ok", m != nullptr}});
    return m;
}

KH_EXPORT void* FunTpassOnlineInit(void* tpassHandle, const int* chunkSize, int chunkSizeCount) {
    // A null pointer or a count of zero or less makes both ends of the range equal, giving an
    // empty vector.
    std::vector<int> chunk(chunkSize, chunkSize + (chunkSize && chunkSizeCount > 0 ? chunkSizeCount : 0));
    Online* on = tpassHandle ? new Online : nullptr;
    if (on) on->chunkSize = chunk;
    standin::record({{"fn", "FunTpassOnlineInit"}, {"chunkSize", chunk}, {"online", on ? on->id : 0}});
    return on;
}

KH_EXPORT void* FunASRWfstDecoderInit(void* handle, int asrType, float globalBeam, float latticeBeam,
                                      float amScale) {
    auto* d = handle ? new Decoder : nullptr;
    standin::record({{"fn", "FunASRWfstDecoderInit"},
                     {"asrType", asrType},
                     {"globalBeam", globalBeam},
                     {"latticeBeam", latticeBeam},
                     {"amScale", amScale}});
    return d;
}

KH_EXPORT void CompileHotwordEmbedding(void* handle, const char* hotwords, int asrType,
                                       KhFunasrEmbeddingSink sink, void* sinkUser) {
    const std::string text = hotwords ? hotwords : "";
    standin::record({{"fn", "CompileHotwordEmbedding"},
                     {"text", text},
                     {"asrType", asrType},
                     {"handle", handle != nullptr}});
    if (!handle || !sink) return;
    // One row per "word weight" line: the weight and the word's length in bytes.
    std::size_t start = 0;
    // Each pass moves start past the line's end, so the loop stops once the last line sets it to
    // size + 1. A trailing newline or an empty text costs one extra pass with an empty line, which
    // is skipped below.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // Splitting at the last space lets the word itself contain spaces: "new york 20" gives the
        // row {20, 8}. Lines without a space yield no row.
        const auto space = line.rfind(' ');
        if (!line.empty() && space != std::string::npos) {
            const float row[2] = {static_cast<float>(std::atof(line.c_str() + space + 1)),
                                  static_cast<float>(space)};
            // The row lives on the stack of this pass, so a sink that keeps the values must copy
            // them during the call.
            sink(sinkUser, row, 2);
        }
        start = end + 1;
    }
}

KH_EXPORT void* FunTpassInferBuffer(void* tpassHandle, void* onlineHandle, const char* buffer, int byteCount,
                                    KhFunasrPuncCache* puncCache, int inputFinished, int sampleRate,
                                    const char* audioFormat, int asrType,
                                    const KhFunasrEmbedding* hotwordEmbedding, int itn, void* decoder,
                                    const char* language, int languageFlag) {
    auto* model = static_cast<Model*>(tpassHandle);
    auto* on = static_cast<Online*>(onlineHandle);
    json cacheSizes = json::array();
    // Counted before any segment ends, so the log shows the cache as the caller passed it in.
    if (puncCache) cacheSizes = {puncCache->count(puncCache->user, 0), puncCache->count(puncCache->user, 1)};
    standin::record({{"fn", "FunTpassInferBuffer"},
                     {"bytes", byteCount},
                     {"final", inputFinished},
                     {"sampleRate", sampleRate},
                     {"format", audioFormat ? audioFormat : ""},
                     {"asrType", asrType},
                     {"embedding", embeddingJson(hotwordEmbedding)},
                     {"itn", itn},
                     {"decoder", decoder != nullptr},
                     {"language", language ? language : ""},
                     {"languageFlag", languageFlag},
                     {"online", on ? on->id : 0},
                     {"puncCache", cacheSizes}});
    if (!model || !on) return nullptr;
    auto* r = new Result;
    const auto samples = samplesOf(buffer, byteCount);
    bool chunkVoiced = false;
    // Looks up everything gathered since the last segment, including silence before and after the
    // speech, so the lookup must come before the clear. Several segments ending in one call are
    // joined in tpass without a separator.
    auto endSegment = [&] {
        const std::string text = model->table.lookup(on->segment);
        r->tpass += text;
        if (puncCache) {
            const char* items[] = {text.c_str()};
            puncCache->assign(puncCache->user, 0, items, 1);
        }
        on->segment.clear();
        on->speech = false;
        on->silentFrames = 0;
    };
    on->frame.insert(on->frame.end(), samples.begin(), samples.end());
    std::size_t used = 0;
    // Only whole frames are judged. One and a half frames use one and keep the half for the next
    // call, so segment ends do not depend on how the caller cuts the audio.
    for (; used + standin::kFrame <= on->frame.size(); used += standin::kFrame) {
        const std::int16_t* f = on->frame.data() + used;
        on->segment.insert(on->segment.end(), f, f + standin::kFrame);
        if (standin::voiced(f, standin::kFrame)) {
            on->speech = chunkVoiced = true;
            // Silence is counted only after speech and starts again at each voiced frame, so short
            // pauses stay inside a segment and leading silence never ends one.
            on->silentFrames = 0;
        } else if (on->speech && ++on->silentFrames >= standin::kSegmentEndFrames) {
            endSegment();
        }
    }
    on->frame.erase(on->frame.begin(), on->frame.begin() + static_cast<std::ptrdiff_t>(used));
    // The leftover part of a frame joins the segment without a voice test, so the lookup covers
    // every last sample. A tail without speech gives no text and is cleared, leaving nothing for
    // audio that follows.
    if (inputFinished) {
        on->segment.insert(on->segment.end(), on->frame.begin(), on->frame.end());
        on->frame.clear();
        if (on->speech) endSegment();
        on->segment.clear();
        on->silentFrames = 0;
    }
    // At most one piece per call, however many frames were voiced; otherwise online stays empty.
    if (chunkVoiced) r->online = standin::onlinePiece(on->pieces++);
    return r;
}

KH_EXPORT const char* FunASRGetResult(void* result, int index) {
    // Index 0 is the only entry. A result without text gives "", not null.
    return result && index == 0 ? static_cast<Result*>(result)->online.c_str() : nullptr;
}

KH_EXPORT const char* FunASRGetTpassResult(void* result, int index) {
    return result && index == 0 ? static_cast<Result*>(result)->tpass.c_str() : nullptr;
}

KH_EXPORT void FunASRFreeResult(void* result) {
    delete static_cast<Result*>(result);
}

KH_EXPORT void FunTpassOnlineUninit(void* onlineHandle) {
    auto* on = static_cast<Online*>(onlineHandle);
    standin::record({{"fn", "FunTpassOnlineUninit"}, {"online", on ? on->id : 0}});
    delete on;
}

KH_EXPORT void FunTpassUninit(void* tpassHandle) {
    standin::record({{"fn", "FunTpassUninit"}});
    delete static_cast<Model*>(tpassHandle);
}

KH_EXPORT void FunASRWfstDecoderUninit(void* decoder) {
    standin::record({{"fn", "FunASRWfstDecoderUninit"}});
    delete static_cast<Decoder*>(decoder);
}

KH_EXPORT void* FunOfflineInit(const KhFunasrOption* options, int optionCount, int threadCount, int useGpu,
                               int batchSize) {
    const json o = optionsJson(options, optionCount);
    // The flag enables the extra offline failure file, so one folder can load for FunTpassInit and
    // still fail here.
    Model* m = loadModel(o, true);
    standin::record({{"fn", "FunOfflineInit"},
                     {"options", o},
                     {"threads", threadCount},
                     {"gpu", useGpu},
                     {"batch", batchSize},
                     {"ok", m != nullptr}});
    return m;
}

KH_EXPORT void* FunOfflineInferBuffer(void* handle, const char* buffer, int byteCount, int mode,
                                      KhFunasrProgress progress, const KhFunasrEmbedding* hotwordEmbedding,
                                      int sampleRate, const char* audioFormat, int itn, void* decoder,
                                      const char* language, int languageFlag) {
    standin::record({{"fn", "FunOfflineInferBuffer"},
                     {"bytes", byteCount},
                     {"mode", mode},
                     {"progress", progress != nullptr},
                     {"embedding", embeddingJson(hotwordEmbedding)},
                     {"sampleRate", sampleRate},
                     {"format", audioFormat ? audioFormat : ""},
                     {"itn", itn},
                     {"decoder", decoder != nullptr},
                     {"language", language ? language : ""},
                     {"languageFlag", languageFlag}});
    auto* model = static_cast<Model*>(handle);
    if (!model) return nullptr;
    auto* r = new Result;
    // The whole buffer is one lookup, with no framing or segments. The text goes into online, so
    // callers read it with FunASRGetResult, while FunASRGetTpassResult gives "".
    r->online = model->table.lookup(samplesOf(buffer, byteCount));
    return r;
}

KH_EXPORT void FunOfflineUninit(void* handle) {
    standin::record({{"fn", "FunOfflineUninit"}});
    delete static_cast<Model*>(handle);
}
