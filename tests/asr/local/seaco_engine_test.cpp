// The offline hotword recogniser over the stand-in runtime: preparation and its failure states,
// hotword updates, recognition of WAV images, and the WAV reader's cases.

#include "asr/asr_error.h"
#include "asr/local/funasr_seaco_engine.h"
#include "asr/local/local_test_support.h"
#include "asr/local/pcm_wav.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>

namespace kh {
namespace {

using Kind = FunASRSeacoEngine::LoadState::Kind;
using test::CallLog;
using test::ModelFolders;

// Rethrowing is the only way to get the typed error back out of an exception_ptr. Any other
// exception type adds a non-fatal failure and returns recognitionFailed, so the caller's
// comparison still runs. The pointer must not be null, because std::rethrow_exception requires a
// real exception.
FunASRSeacoError::Kind errorKind(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const FunASRSeacoError& err) {
        return err.kind();
    } catch (...) {
    }
    ADD_FAILURE() << "not a FunASRSeacoError";
    return FunASRSeacoError::Kind::recognitionFailed;
}

// Member order matters: dir is built from models.offline(), and the engine's lambda reads dir, so
// both must be constructed before the engine and destroyed after it.
struct LocalSeacoEngine : ::testing::Test {
    ModelFolders models;
    CallLog calls;
    std::optional<std::filesystem::path> dir = std::filesystem::path(models.offline());
    // The lambda captures this and reads dir when it is called. A test can therefore reset or
    // reassign dir to change what the same engine sees, without building a new one.
    FunASRSeacoEngine engine{[this] { return dir; }, test::standinRuntime()};
};

TEST_F(LocalSeacoEngine, PrepareFailsWithoutManifestOrWithAMissingFileThenSucceedsWhenInstalled) {
    QSignalSpy spy(&engine, &FunASRSeacoEngine::loadStateChanged);
    dir.reset();
    auto r = test::run(engine.prepare({}));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(errorKind(r.error), FunASRSeacoError::Kind::modelNotReady);
    EXPECT_EQ(engine.loadState(), (FunASRSeacoEngine::LoadState{Kind::failed, "模型清单未拉取"}));

    dir = std::filesystem::path(models.offline());
    // The second case removes two files but expects only am.mvn in the message, so the engine
    // reports one missing file, not the whole list. Each pass writes its files back, so the next
    // case starts from a complete folder.
    const struct {
        std::vector<std::string> removed;
        std::string named;
    } cases[] = {{{"tokens.json"}, "tokens.json"}, {{"am.mvn", "tokens.json"}, "am.mvn"}};
    for (const auto& c : cases) {
        for (const auto& f : c.removed)
            std::filesystem::remove(*dir / f);
        r = test::run(engine.prepare({}));
        EXPECT_EQ(errorKind(r.error), FunASRSeacoError::Kind::modelNotReady);
        EXPECT_EQ(engine.loadState().message, "模型文件缺失: " + c.named);
        for (const auto& f : c.removed)
            test::writeFile(*dir / f, "x");
    }
    // A missing file must be noticed before the runtime is called, so three failed attempts leave
    // no init call in the log.
    EXPECT_EQ(calls.count("FunOfflineInit"), 0u);

    ASSERT_TRUE(test::run(engine.prepare({{"词", 3}})).value);
    EXPECT_EQ(engine.loadState().kind, Kind::ready);
    // idle -> failed (three messages) -> loading -> ready
    EXPECT_EQ(spy.count(), 5);
    const auto init = calls.calls("FunOfflineInit");
    ASSERT_EQ(init.size(), 1u);
    // Preparation also succeeds without a complete punctuation folder. The option is then left out
    // of the call rather than passed with an empty or missing path.
    EXPECT_FALSE(init[0]["options"].contains("punc-dir"));

    ASSERT_TRUE(test::run(engine.prepare({})).value);  // ready: nothing happens
    EXPECT_EQ(calls.count("FunOfflineInit"), 1u);
}

TEST_F(LocalSeacoEngine, PunctuationFolderIsUsedWhenComplete) {
    for (const char* f : {"model_quant.onnx", "config.yaml", "tokens.json"})
        test::writeFile(std::filesystem::path(models.offline()) / "punc" / f, "x");
    ASSERT_TRUE(test::run(engine.prepare({})).value);
    // Using at(0) makes an empty call log throw, which gtest reports as a failure, where
    // operator[] would read past the end of the vector.
    EXPECT_EQ(calls.calls("FunOfflineInit").at(0)["options"]["punc-dir"], models.offline() + "/punc");
}

TEST_F(LocalSeacoEngine, FailingRuntimeGivesEngineInitFailedAndALaterPrepareRetries) {
    models.makeInitFail();
    auto r = test::run(engine.prepare({}));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(errorKind(r.error), FunASRSeacoError::Kind::engineInitFailed);
    // The thrown error carries the model folder in its message, while the load state checked below
    // keeps only the short text.
    try {
        std::rethrow_exception(r.error);
    } catch (const FunASRSeacoError& e) {
        EXPECT_EQ(e.message(), "引擎初始化失败: " + models.offline());
    }
    EXPECT_EQ(engine.loadState(), (FunASRSeacoEngine::LoadState{Kind::failed, "引擎初始化失败"}));
    std::filesystem::remove(std::filesystem::path(models.offline()) / "standin-fail-init");
    EXPECT_TRUE(test::run(engine.prepare({})).value);
    EXPECT_EQ(engine.loadState().kind, Kind::ready);
}

TEST_F(LocalSeacoEngine, MissingRuntimeLibraryIsAnEngineInitFailureNamingTheReason) {
    ::setenv(kFunasrRuntimeEnv, (models.root() / "absent.so").c_str(), 1);
    // No runtime is passed in, so this engine has to find the library through the environment
    // variable, which now names a file that does not exist.
    FunASRSeacoEngine noRuntime([this] { return dir; });
    auto r = test::run(noRuntime.prepare({}));
    ::unsetenv(kFunasrRuntimeEnv);
    // Asserted only after the variable is unset. A fatal assertion returns from the test body at
    // once and would leave the variable set for later tests in the same process.
    ASSERT_TRUE(r.error);
    try {
        std::rethrow_exception(r.error);
    } catch (const FunASRSeacoError& e) {
        EXPECT_EQ(e.kind(), FunASRSeacoError::Kind::engineInitFailed);
        EXPECT_NE(e.detail().find("runtime library not found"), std::string::npos);
    }
}

// The stand-in runtime with the offline recogniser's start held until release(), so that a second
// prepare certainly arrives while the first one is loading, however fast the worker is.
class HeldOfflineInit {
public:
    HeldOfflineInit() {
        auto table = std::make_shared<FunasrRuntime>();
        const FunasrRuntime& real = *test::standinRuntime();
        table->FunTpassInit = real.FunTpassInit;
        table->FunTpassOnlineInit = real.FunTpassOnlineInit;
        table->FunASRWfstDecoderInit = real.FunASRWfstDecoderInit;
        table->CompileHotwordEmbedding = real.CompileHotwordEmbedding;
        table->FunTpassInferBuffer = real.FunTpassInferBuffer;
        table->FunASRGetResult = real.FunASRGetResult;
        table->FunASRGetTpassResult = real.FunASRGetTpassResult;
        table->FunASRFreeResult = real.FunASRFreeResult;
        table->FunTpassOnlineUninit = real.FunTpassOnlineUninit;
        table->FunTpassUninit = real.FunTpassUninit;
        table->FunASRWfstDecoderUninit = real.FunASRWfstDecoderUninit;
        table->FunOfflineInferBuffer = real.FunOfflineInferBuffer;
        table->FunOfflineUninit = real.FunOfflineUninit;
        table->FunOfflineInit = &held;  // the library stays open through standinRuntime()
        realInit() = real.FunOfflineInit;
        // The gate is static and outlives each instance, so an earlier release() would leave it
        // open unless it is closed again here.
        state().released = false;
        runtime = table;
    }
    ~HeldOfflineInit() { release(); }  // never leaves a worker waiting

    void release() {
        // The flag changes under the mutex, so a worker cannot check it, miss the notification and
        // then sleep for good. If release() comes first, the wait in held() sees the flag and
        // returns at once.
        const std::lock_guard lock(state().mutex);
        state().released = true;
        state().changed.notify_all();
    }

    std::shared_ptr<const FunasrRuntime> runtime;

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    // The runtime table holds plain function pointers with no room for an object pointer, so
    // held() reaches its gate and the real init through statics. Two instances alive at once would
    // share them.
    static Gate& state() {
        static Gate gate;
        return gate;
    }
    static decltype(&::FunOfflineInit)& realInit() {
        static decltype(&::FunOfflineInit) init = nullptr;
        return init;
    }
    static void* held(const KhFunasrOption* options, int optionCount, int threadCount, int useGpu,
                      int batchSize) {
        std::unique_lock lock(state().mutex);
        state().changed.wait(lock, [] { return state().released; });
        // Unlocked before the real init, so release() and other callers are not blocked while the
        // models load.
        lock.unlock();
        return realInit()(options, optionCount, threadCount, useGpu, batchSize);
    }
};

TEST_F(LocalSeacoEngine, TwoPreparesAtOnceLoadOnce) {
    HeldOfflineInit gate;
    FunASRSeacoEngine held([this] { return dir; }, gate.runtime);
    // Both prepares are started before either is waited for. The first one's worker stops in
    // held(), so the state still reads loading when the second arrives, and that one has to join
    // the running load. A second load would show as two init calls.
    auto a = test::capture(held.prepare({{"甲", 1}}));
    auto b = test::capture(held.prepare({{"乙", 2}}));
    EXPECT_EQ(held.loadState().kind, Kind::loading);
    gate.release();
    EXPECT_TRUE(QCoro::waitFor(std::move(a)).value);
    EXPECT_TRUE(QCoro::waitFor(std::move(b)).value);
    EXPECT_EQ(held.loadState().kind, Kind::ready);
    EXPECT_EQ(calls.count("FunOfflineInit"), 1u);
}

TEST_F(LocalSeacoEngine, HotwordsRecompileOnlyForAChangedList) {
    ASSERT_TRUE(test::run(engine.prepare({{"claude", 20}, {"代码", 5}})).value);
    engine.updateHotwordsIfChanged({{"代码", 5}, {"claude", 20}});  // order: same list
    engine.updateHotwordsIfChanged({{"代码", 5}, {"Claude", 20}});  // letter case reaches the runtime
    engine.updateHotwordsIfChanged({{"代码", 6}, {"Claude", 20}});  // a weight
    engine.updateHotwordsIfChanged({{"代码", 6}, {"Claude", 20}, {"  ", 9}});  // a blank word: hash only
    test::run(engine.recognize(test::makeWav(test::tone(800))));  // the queue has run the updates
    std::vector<std::string> texts;
    for (const auto& c : calls.calls("CompileHotwordEmbedding")) {
        texts.push_back(c["text"]);
        EXPECT_EQ(c["asrType"], 0);
    }
    // Five lists lead to four compiles: the reordered list is skipped, while the changed letter
    // case, the changed weight and the added blank word each count as a change. The last two texts
    // are equal because the blank entry alters the hash but is left out of the compiled text.
    EXPECT_EQ(texts, (std::vector<std::string>{"claude 20\n代码 5", "代码 5\nClaude 20", "代码 6\nClaude 20",
                                               "代码 6\nClaude 20"}));
    // The entries stand in a different order from the last update, so equality also shows that the
    // hash ignores order.
    EXPECT_EQ(engine.loadedHotwordHash(),
              FunASRSeacoEngine::hotwordHash({{"Claude", 20}, {"  ", 9}, {"代码", 6}}));

    // An engine that was never prepared drops the update instead of keeping it for later, so its
    // hash stays at 0.
    FunASRSeacoEngine idle([] { return std::nullopt; }, test::standinRuntime());
    idle.updateHotwordsIfChanged({{"x", 1}});
    EXPECT_EQ(idle.loadedHotwordHash(), 0);
}

TEST_F(LocalSeacoEngine, RecognizeTrimsTheTextAndRejectsBadAudio) {
    auto notReady = test::run(engine.recognize(test::makeWav(test::tone(100))));
    EXPECT_EQ(errorKind(notReady.error), FunASRSeacoError::Kind::modelNotReady);
    // Recognising before preparation is refused without starting a load or marking the engine
    // failed.
    EXPECT_EQ(engine.loadState().kind, Kind::idle);

    const auto speech = test::tone(4000);
    // The transcript is stored under a key made from these exact samples. Its text ends in an
    // ideographic space (U+3000), so trimming must handle more than ASCII blanks.
    models.addTranscript(test::transcriptKey(speech), " \t 你好，世界。\u3000 ");  // one line per entry
    ASSERT_TRUE(test::run(engine.prepare({})).value);
    EXPECT_EQ(test::run(engine.recognize(test::makeWav(speech))).value, "你好，世界。");

    std::string noData = test::makeWav(speech);
    // The RIFF header takes 12 bytes and the fmt chunk 24, so the "data" tag starts at byte 36.
    // Overwriting it leaves an otherwise whole image with no data chunk.
    noData.replace(36, 4, "junk");
    std::string notRiff = test::makeWav(speech);
    notRiff[0] = 'X';
    // The first image is a bare 44-byte header, which counts as invalid audio. The 46-byte image
    // further down also declares no samples, yet it is valid and gives an empty text.
    for (const std::string& bad : {std::string(test::makeWav({}).substr(0, 44)), notRiff, noData}) {
        auto r = test::run(engine.recognize(bad));
        ASSERT_TRUE(r.error);
        EXPECT_EQ(errorKind(r.error), FunASRSeacoError::Kind::invalidAudio);
        try {
            std::rethrow_exception(r.error);
        } catch (const FunASRSeacoError& e) {
            EXPECT_STREQ(e.what(), "音频格式不支持(需 16k mono PCM WAV)");
        }
    }
    for (const auto& c : calls.all())
        EXPECT_FALSE(c["mainThread"].get<bool>()) << c["fn"];  // loading, hotwords, inference
    const auto before = calls.count("FunOfflineInferBuffer");
    std::string emptyData = test::makeWav({});
    emptyData += "xx";  // longer than 44 bytes, "data" size 0
    EXPECT_EQ(test::run(engine.recognize(emptyData)).value, "");
    // Zero samples must be answered without an inference call, so the count may not move.
    EXPECT_EQ(calls.count("FunOfflineInferBuffer"), before);
}

TEST(LocalRecogniserError, EveryCaseHasItsText) {
    using K = FunASRSeacoError::Kind;
    // The kinds built with a detail append it after a colon, and the other two have fixed texts.
    // describeError must give the same text when it starts from an exception_ptr.
    const std::pair<FunASRSeacoError, std::string> cases[] = {
        {FunASRSeacoError(K::engineInitFailed, "/m/seaco"), "引擎初始化失败: /m/seaco"},
        {FunASRSeacoError(K::recognitionFailed, "timeout"), "本地识别失败: timeout"},
        {FunASRSeacoError(K::modelNotReady), "本地 ASR 模型未就绪"},
        {FunASRSeacoError(K::invalidAudio), "音频格式不支持(需 16k mono PCM WAV)"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.message(), text);
        EXPECT_EQ(describeError(std::make_exception_ptr(error)), text);
    }
}

TEST(LocalPcmWav, StrictReaderWalksChunksWithPadBytes) {
    // Writes the value lowest byte first whatever the host's byte order: 1000 becomes E8 03 00 00.
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255), char((v >> 24) & 255)};
    };
    // The format fields are all zero, yet images with this chunk are expected to yield samples.
    // The strict reader therefore checks the chunk structure, not the sample rate or channel
    // count.
    const std::string fmt = "fmt " + le32(16) + std::string(16, '\0');
    // The next chunk starts 8 + 3 + 1 = 12 bytes on. A reader that skipped the pad byte's step
    // would look for a tag one byte early and miss "data".
    const std::string odd = "LIST" + le32(3) + "abc" + std::string(1, '\0');  // odd size and its pad byte
    // The length is given explicitly because the literal contains zero bytes, at which a plain C
    // string would end. The pairs decode to 1, -1 and 16.
    const std::string data = "data" + le32(6) + std::string("\x01\x00\xff\xff\x10\x00", 6);
    const std::string head = "RIFF" + le32(0) + "WAVE";
    // nullopt means the image was rejected, while an empty vector means a valid image without
    // samples.
    struct Case {
        std::string wav;
        std::optional<std::vector<std::int16_t>> expected;
    };
    const Case cases[] = {
        {head + fmt + odd + data, std::vector<std::int16_t>{1, -1, 16}},
        {head + fmt + data + "trailing", std::vector<std::int16_t>{1, -1, 16}},
        {head + fmt + "data" + le32(100) + std::string("\x02\x00\x03", 3),
         std::vector<std::int16_t>{2}},  // cut at the end
        {head + fmt + "data" + le32(0) + "zz", std::vector<std::int16_t>{}},
        {head + fmt + odd + "dat", std::nullopt},  // a chunk header cut short
        {head + fmt + "LIST" + le32(1000) + std::string(10, 'x'), std::nullopt},
        {"RIFX" + head.substr(4) + fmt + data, std::nullopt},
        {head + fmt.substr(0, 32), std::nullopt},  // 44 bytes
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(pcm16WavToInt16(cases[i].wav), cases[i].expected) << i;
}

TEST(LocalPcmWav, LenientReaderTakesDataToTheEndOrStartsAt44) {
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255), char((v >> 24) & 255)};
    };
    const std::string head = "RIFF" + le32(0) + "WAVE" + "fmt " + le32(16) + std::string(16, '\0');
    auto withList =
        head + "LIST" + le32(4) + "INFO" + "data" + le32(2) + std::string("\x05\x00\x06\x00\x07", 5);
    auto a = readWavAudioLeniently(withList);
    // The data chunk's header starts at 12 + 24 + 12 = 48, after the RIFF header, fmt and LIST, so
    // its samples begin at 56.
    EXPECT_EQ(a.offset, 56u);
    EXPECT_EQ(a.samples, (std::vector<std::int16_t>{5, 6}));  // past the data size, the odd byte dropped
    auto noData = head + "LIST" + le32(400) + std::string(20, '\x01');
    auto b = readWavAudioLeniently(noData);
    // The LIST chunk claims 400 bytes but only 20 follow, so no data chunk is found and the reader
    // falls back to 44. The image has 36 + 8 + 20 = 64 bytes, which leaves 10 samples.
    EXPECT_EQ(b.offset, 44u);
    EXPECT_EQ(b.samples.size(), (noData.size() - 44) / 2);
}

TEST(LocalPcmWav, RandomImagesNeverReadOutOfBounds) {
    // The fixed seed gives the same images on every run, so a failing iteration can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::string wav = test::makeWav(test::tone(rng() % 64));
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e)
            wav[rng() % wav.size()] = static_cast<char>(rng());
        if (rng() % 3 == 0) wav.resize(rng() % (wav.size() + 1));
        // The resize above can shrink the image to nothing, so the size check keeps the insert
        // position, 12 to 19, inside the string. The inserted chunk claims 0x7FFFFFFF bytes, which
        // strains the readers' offset arithmetic.
        if (rng() % 4 == 0 && wav.size() >= 20) wav.insert(12 + rng() % 8, "LIST\xff\xff\xff\x7f");
        if (const auto s = pcm16WavToInt16(wav)) {
            // Two bytes per sample can never exceed the image, so a reader that believed a corrupt
            // length would break this bound.
            EXPECT_LE(s->size() * 2, wav.size());
        }
        const auto lenient = readWavAudioLeniently(wav);
        EXPECT_LE(lenient.samples.size() * 2, wav.size());
    }
}

}  // namespace
}  // namespace kh
