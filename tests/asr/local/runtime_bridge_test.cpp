// The runtime table loader and the two bridges against the stand-in runtime: what each runtime
// call is given (the stand-in records every call) and how absent contexts and failures behave.

#include "asr/local/local_test_support.h"
#include "asr/local/seaco_bridge.h"
#include "asr/local/tpass_bridge.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kh {
namespace {

using nlohmann::json;
using test::CallLog;
using test::ModelFolders;

// Each failed load has to leave the runtime null and say why, so callers can test the pointer and
// show the text.
TEST(LocalRuntimeLoad, MissingLibraryMissingSymbolAndUnsafeFileAreClearErrors) {
    test::TempDir dir;
    auto missing = loadFunasrRuntime(dir.path() / "nope.so");
    EXPECT_FALSE(missing.runtime);
    EXPECT_NE(missing.error.find("not found"), std::string::npos);

    // A real shared library that is not a runtime: the first absent function is named.
    const std::filesystem::path zlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    // Skipped where zlib is not at this path. The exact comparison also fixes which function is
    // looked up first.
    if (std::filesystem::exists(zlib)) {
        auto wrong = loadFunasrRuntime(zlib);
        EXPECT_FALSE(wrong.runtime);
        EXPECT_EQ(wrong.error, "runtime library lacks FunTpassInit");
    }

    // A copy, so its permissions can be changed without touching the library that the other tests
    // load.
    const auto copy = dir.path() / "libcopy.so";
    std::filesystem::copy_file(test::standinLibrary(), copy);
    ::chmod(copy.c_str(), 0775);
    // Mode 0775 adds write permission for the group, and that alone is enough for a refusal. The
    // same file loads again with 0755, so nothing but the mode was the cause.
    auto writable = loadFunasrRuntime(copy);
    EXPECT_FALSE(writable.runtime);
    EXPECT_NE(writable.error.find("writable by others"), std::string::npos);
    ::chmod(copy.c_str(), 0755);
    EXPECT_TRUE(loadFunasrRuntime(copy).runtime);

    std::filesystem::create_symlink(copy, dir.path() / "link.so");
    EXPECT_TRUE(loadFunasrRuntime(dir.path() / "link.so").runtime);  // the file behind it is checked
    EXPECT_FALSE(loadFunasrRuntime(dir.path()).runtime);             // a folder
}

TEST(LocalRuntimeLoad, PathComesFromTheEnvironmentElseTheModelsFolder) {
    ::setenv(kFunasrRuntimeEnv, "/opt/rt/libx.so", 1);
    EXPECT_EQ(funasrRuntimePath(), "/opt/rt/libx.so");
    ::unsetenv(kFunasrRuntimeEnv);
    // The folders above depend on the machine, so only the file name and the "models" folder two
    // levels up are compared.
    EXPECT_EQ(funasrRuntimePath().filename(), "libfunasr_runtime.so");
    EXPECT_EQ(funasrRuntimePath().parent_path().parent_path().filename(), "models");
}

// One row of arguments for funasr_tpass_init with the option map the runtime should receive; the
// folder arguments may be null.
struct TpassOptionCase {
    const char* online;
    const char* vad;
    const char* punc;
    int quantize;
    json expected;
};

TEST(LocalTpassBridge, InitBuildsTheOptionMapAndTheOnlineStateAndDecoder) {
    ModelFolders m;
    const std::string off = m.offline();
    // A null or empty folder leaves its key out of the map. The three quantize options are always
    // sent, even without the folders they concern, and any non-zero number counts as true, as the
    // 7 shows.
    const TpassOptionCase cases[] = {
        {"o",
         "v",
         "p",
         1,
         {{"model-dir", off},
          {"online-model-dir", "o"},
          {"vad-dir", "v"},
          {"punc-dir", "p"},
          {"quantize", "true"},
          {"vad-quant", "true"},
          {"punc-quant", "true"}}},
        {"",
         nullptr,
         "",
         0,
         {{"model-dir", off}, {"quantize", "false"}, {"vad-quant", "false"}, {"punc-quant", "false"}}},
        {"o",
         "",
         nullptr,
         7,
         {{"model-dir", off},
          {"online-model-dir", "o"},
          {"quantize", "true"},
          {"vad-quant", "true"},
          {"punc-quant", "true"}}},
    };
    for (const auto& c : cases) {
        // A new log for each case, so index 0 and the count of one refer to this initialisation
        // alone.
        CallLog log;
        auto* ctx =
            funasr_tpass_init(test::standinRuntime(), off.c_str(), c.online, c.vad, c.punc, c.quantize);
        ASSERT_NE(ctx, nullptr);
        const auto init = log.calls("FunTpassInit");
        ASSERT_EQ(init.size(), 1u);
        EXPECT_EQ(init[0]["options"], c.expected);
        EXPECT_EQ(init[0]["threads"], 4);
        EXPECT_EQ(log.calls("FunTpassOnlineInit").at(0)["chunkSize"], json({5, 10, 5}));
        const auto dec = log.calls("FunASRWfstDecoderInit").at(0);
        EXPECT_EQ(dec["asrType"], 2);
        EXPECT_EQ(dec["globalBeam"], 3.0);
        EXPECT_EQ(dec["latticeBeam"], 3.0);
        EXPECT_EQ(dec["amScale"], 10.0);
        funasr_tpass_free(ctx);
        // Released in the order decoder, online state, recogniser.
        std::vector<std::string> order;
        for (auto& call : log.all())
            order.push_back(call["fn"]);
        // Initialisation has already recorded three calls by now, so stepping back three entries
        // stays inside the list.
        const std::vector<std::string> tail(order.end() - 3, order.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"FunASRWfstDecoderUninit", "FunTpassOnlineUninit",
                                                  "FunTpassUninit"}));
    }
}

TEST(LocalTpassBridge, EmptyOfflineFolderOrFailingRuntimeGivesNoContext) {
    CallLog log;
    ModelFolders m;
    // Empty and null are refused alike, before the runtime is reached.
    EXPECT_EQ(funasr_tpass_init(test::standinRuntime(), "", "o", "v", "p", 1), nullptr);
    EXPECT_EQ(funasr_tpass_init(test::standinRuntime(), nullptr, "o", "v", "p", 1), nullptr);
    EXPECT_EQ(log.count("FunTpassInit"), 0u);  // the runtime is not called
    m.makeInitFail();
    EXPECT_EQ(funasr_tpass_init(test::standinRuntime(), m.offline().c_str(), "", "", "", 1), nullptr);
    EXPECT_EQ(log.count("FunTpassInit"), 1u);
    // When the recogniser cannot be created, the bridge stops there and makes no online state.
    EXPECT_EQ(log.count("FunTpassOnlineInit"), 0u);
}

TEST(LocalTpassBridge, AbsentContextIsHarmless) {
    // The text functions return an empty string and not null, so callers can read the result
    // without a check. Setting hotwords reports -1, where success is 0.
    EXPECT_STREQ(funasr_tpass_feed(nullptr, nullptr, 0, 1), "");
    EXPECT_STREQ(funasr_tpass_definitive(nullptr), "");
    EXPECT_EQ(funasr_tpass_set_hotwords(nullptr, "a 1"), -1);
    funasr_tpass_reset(nullptr);
    funasr_tpass_free(nullptr);
}

TEST(LocalTpassBridge, FeedPassesBytesFlagsAndTheEmbeddingThatHotwordsAndResetLeave) {
    CallLog log;
    ModelFolders m;
    auto* ctx = funasr_tpass_init(test::standinRuntime(), m.offline().c_str(), m.online().c_str(),
                                  m.vad().c_str(), m.punc().c_str(), 1);
    ASSERT_NE(ctx, nullptr);
    const auto speech = test::tone(3200);
    // The four feeds are, in order: before hotwords, final with hotwords, after the final one, and
    // after a reset. The indexes into the recorded feeds below follow this order.
    funasr_tpass_feed(ctx, speech.data(), 3200, 0);
    ASSERT_EQ(funasr_tpass_set_hotwords(ctx, "Claude 20\n代码 5"), 0);
    funasr_tpass_feed(ctx, speech.data(), 1000, 1);
    funasr_tpass_feed(ctx, speech.data(), 7, 0);
    funasr_tpass_reset(ctx);
    funasr_tpass_feed(ctx, speech.data(), 7, 0);

    const auto hw = log.calls("CompileHotwordEmbedding");
    ASSERT_EQ(hw.size(), 1u);
    EXPECT_EQ(hw[0]["text"], "Claude 20\n代码 5");
    EXPECT_EQ(hw[0]["asrType"], 2);
    const auto feeds = log.calls("FunTpassInferBuffer");
    ASSERT_EQ(feeds.size(), 4u);
    // The bridge takes a sample count and passes bytes, two per sample: 3200 becomes 6400.
    EXPECT_EQ(feeds[0]["bytes"], 6400);
    EXPECT_EQ(feeds[1]["bytes"], 2000);
    EXPECT_EQ(feeds[2]["bytes"], 14);
    EXPECT_EQ(feeds[0]["final"], 0);
    EXPECT_EQ(feeds[1]["final"], 1);
    // Before any hotwords are set, the runtime still gets an embedding, a single row with one
    // zero.
    EXPECT_EQ(feeds[0]["embedding"], json::parse("[[0.0]]"));
    // One row per hotword line: the weight, then the length of the word in UTF-8 bytes. "Claude"
    // has 6 letters, and "代码" has two characters of 3 bytes each.
    const json compiled = json::parse("[[20.0,6.0],[5.0,6.0]]");
    EXPECT_EQ(feeds[1]["embedding"], compiled);
    EXPECT_EQ(feeds[3]["embedding"], compiled);  // hotwords survive a reset
    // These arguments must be the same for each feed, whatever its length, its final flag or the
    // state of the context.
    for (const auto& f : feeds) {
        EXPECT_EQ(f["sampleRate"], 16000);
        EXPECT_EQ(f["format"], "pcm");
        EXPECT_EQ(f["asrType"], 2);
        EXPECT_EQ(f["itn"], 1);
        EXPECT_EQ(f["decoder"], true);
        EXPECT_EQ(f["language"], "auto");
        EXPECT_EQ(f["languageFlag"], 1);
    }
    // The final chunk finished a segment, which filled the punctuation cache; reset emptied it and
    // made a fresh online state.
    EXPECT_EQ(feeds[1]["puncCache"], json({0, 0}));
    // The cache is recorded as the call found it, so the final feed still shows 0 and the one
    // after it is the first to show 1.
    EXPECT_EQ(feeds[2]["puncCache"], json({1, 0}));
    EXPECT_EQ(feeds[3]["puncCache"], json({0, 0}));
    EXPECT_EQ(feeds[2]["online"], feeds[1]["online"]);
    EXPECT_NE(feeds[3]["online"], feeds[2]["online"]);
    EXPECT_STREQ(funasr_tpass_definitive(ctx), "");
    funasr_tpass_free(ctx);
}

TEST(LocalTpassBridge, DefinitiveTextGrowsOnlyWhenASegmentEnds) {
    ModelFolders m;
    m.addTranscript("*", "一段话。");
    auto* ctx = funasr_tpass_init(test::standinRuntime(), m.offline().c_str(), "", "", "", 1);
    const auto speech = test::tone(3200);
    const std::vector<std::int16_t> silence(3200, 0);
    // While speech goes on, the feed returns a partial text, here the first character of the
    // transcript, and the definitive text stays empty.
    EXPECT_STREQ(funasr_tpass_feed(ctx, speech.data(), 3200, 0), "一");
    EXPECT_STREQ(funasr_tpass_definitive(ctx), "");
    EXPECT_STREQ(funasr_tpass_feed(ctx, silence.data(), 3200, 0), "");  // 200 ms: no segment end yet
    EXPECT_STREQ(funasr_tpass_definitive(ctx), "");
    // With the 200 ms fed above, these four blocks of 200 ms make one second of silence, enough to
    // end the segment.
    for (int i = 0; i < 4; ++i)
        funasr_tpass_feed(ctx, silence.data(), 3200, 0);  // 1 s of silence
    EXPECT_STREQ(funasr_tpass_definitive(ctx), "一段话。");
    funasr_tpass_feed(ctx, speech.data(), 3200, 1);  // the last segment ends with the final flag
    // The second segment is appended to the first, so a caller reads the whole text since the last
    // reset and not just the newest part.
    EXPECT_STREQ(funasr_tpass_definitive(ctx), "一段话。一段话。");
    funasr_tpass_reset(ctx);
    EXPECT_STREQ(funasr_tpass_definitive(ctx), "");
    funasr_tpass_free(ctx);
}

TEST(LocalSeacoBridge, InitOptionsHotwordsAndInference) {
    ModelFolders m;
    struct Case {
        const char* punc;
        int quantize;
        json expected;
    };
    const std::string off = m.offline();
    // Without a punctuation folder both punc keys are left out, unlike in the tpass bridge, which
    // sends punc-quant in any case.
    const Case cases[] = {
        {"", 1, {{"model-dir", off}, {"quantize", "true"}, {"bladedisc", "false"}}},
        {nullptr, 0, {{"model-dir", off}, {"quantize", "false"}, {"bladedisc", "false"}}},
        {"/p",
         0,
         {{"model-dir", off},
          {"quantize", "false"},
          {"bladedisc", "false"},
          {"punc-dir", "/p"},
          {"punc-quant", "false"}}},
    };
    for (const auto& c : cases) {
        CallLog log;
        auto* ctx = funasr_seaco_init(test::standinRuntime(), off.c_str(), c.punc, c.quantize);
        ASSERT_NE(ctx, nullptr);
        const auto init = log.calls("FunOfflineInit").at(0);
        EXPECT_EQ(init["options"], c.expected);
        EXPECT_EQ(init["threads"], 1);
        EXPECT_EQ(init["gpu"], 0);
        EXPECT_EQ(init["batch"], 1);
        funasr_seaco_free(ctx);
        // Freeing the context must release the runtime's handle exactly once.
        EXPECT_EQ(log.count("FunOfflineUninit"), 1u);
    }

    // Created after the loop because each log there clears the environment variable when it ends;
    // an earlier one would have stopped recording.
    CallLog log;
    m.addTranscript("*", "识别结果");
    auto* ctx = funasr_seaco_init(test::standinRuntime(), off.c_str(), nullptr, 1);
    const auto speech = test::tone(1600);
    // No samples and a null buffer both give empty text without a runtime call, so the first
    // recorded inference below is the real one.
    EXPECT_STREQ(funasr_seaco_infer_pcm(ctx, speech.data(), 0), "");
    EXPECT_STREQ(funasr_seaco_infer_pcm(ctx, nullptr, 5), "");
    EXPECT_EQ(log.count("FunOfflineInferBuffer"), 0u);
    EXPECT_EQ(funasr_seaco_set_hotwords(ctx, "词 3"), 0);
    EXPECT_STREQ(funasr_seaco_infer_pcm(ctx, speech.data(), 1600), "识别结果");
    // This bridge compiles hotwords with type 0, where the tpass bridge uses 2.
    EXPECT_EQ(log.calls("CompileHotwordEmbedding").at(0)["asrType"], 0);
    const auto inf = log.calls("FunOfflineInferBuffer").at(0);
    EXPECT_EQ(inf["bytes"], 3200);
    EXPECT_EQ(inf["mode"], -1);
    EXPECT_EQ(inf["progress"], false);
    // Weight 3 and a word of one character, which takes 3 bytes in UTF-8. It shows that the
    // hotwords set before the inference reach it.
    EXPECT_EQ(inf["embedding"], json::parse("[[3.0,3.0]]"));
    EXPECT_EQ(inf["sampleRate"], 16000);
    EXPECT_EQ(inf["format"], "pcm");
    EXPECT_EQ(inf["itn"], 1);
    // No decoder handle is passed here, while each tpass feed carries one.
    EXPECT_EQ(inf["decoder"], false);
    EXPECT_EQ(inf["language"], "auto");
    EXPECT_EQ(inf["languageFlag"], 1);
    funasr_seaco_free(ctx);

    EXPECT_EQ(funasr_seaco_set_hotwords(nullptr, "x 1"), -1);
    EXPECT_STREQ(funasr_seaco_infer_pcm(nullptr, speech.data(), 10), "");
    funasr_seaco_free(nullptr);
    // Comes last, because the marker makes further initialisations from this folder fail.
    m.makeInitFail();
    EXPECT_EQ(funasr_seaco_init(test::standinRuntime(), off.c_str(), nullptr, 1), nullptr);
}

}  // namespace
}  // namespace kh
