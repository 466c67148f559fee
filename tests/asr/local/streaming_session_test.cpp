// The two-pass engine and the local streaming session over the stand-in runtime: a spoken
// Mandarin sentence end to end, the calls the session makes, hotword recompiling and the edge
// cases of start, feed and finish.

#include "asr/asr_error.h"
#include "asr/local/funasr_streaming_engine.h"
#include "asr/local/local_test_support.h"
#include "asr/local/local_tpass_streaming_session.h"
#include "base/debug_log.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>

namespace kh {
namespace {

using nlohmann::json;
using test::CallLog;
using test::ModelFolders;

// The sessions made by session() share this one engine, so models and hotwords loaded by one start
// are still there for the next.
struct LocalTpassSession : ::testing::Test {
    ModelFolders models;
    CallLog calls;
    test::TempDir logDir;
    std::shared_ptr<FunASRStreamingEngine> engine =
        std::make_shared<FunASRStreamingEngine>(test::standinRuntime());

    void SetUp() override { DebugLog::overridePathForTesting(logDir.path() / "kestrelia.log"); }
    // Runs before the members are destroyed, so logging has left the temporary folder by the time
    // logDir goes away.
    void TearDown() override { DebugLog::overridePathForTesting({}); }

    TpassModelDirs dirs() const { return {models.offline(), models.online(), models.vad(), models.punc()}; }
    std::unique_ptr<LocalTpassStreamingSession> session() {
        return std::make_unique<LocalTpassStreamingSession>(engine, dirs());
    }
    std::string debugLog() const {
        // Pending lines must reach the file before it is read, or the searches for log text could
        // miss them.
        DebugLog::flush();
        return test::readFile(logDir.path() / "kestrelia.log");
    }
    // Copies the samples in host byte order, two bytes each, so the result is little-endian PCM
    // only on a little-endian host.
    static std::string bytes(const std::vector<std::int16_t>& s) {
        return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
    }
};

TEST_F(LocalTpassSession, SpokenSentenceGivesGrowingPartialsThenTheTranscriptText) {
    const auto wav = test::espeakWav("今天天气很好我们一起去公园散步吧");
    if (!wav) GTEST_SKIP() << "espeak-ng or sox missing";
    const auto samples = test::wavSamples(*wav);
    const std::string expected = "今天天气很好，我们一起去公园散步吧。";
    // The transcript is keyed by the samples of the whole utterance, so the final text can match
    // only if the chunks reach the runtime complete and in order.
    models.addTranscript(test::transcriptKey(samples), expected);

    auto s = session();
    std::vector<std::string> partials;
    std::vector<bool> onMain;
    // Records the thread of each callback. Partials must arrive on the main thread, although the
    // runtime calls checked below must all run off it.
    s->onPartial = [&](const std::string& text) {
        partials.push_back(text);
        onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    };
    // The dialog line is passed along with the hotwords but must not show up in the compiled
    // hotword text checked further down.
    ASSERT_TRUE(test::run(s->start({{{"公园", 20}, {"散步", 10}}, {"dialog line"}})).value);
    const std::string pcm = bytes(samples);
    std::size_t chunks = 0;
    // 6,400 bytes are 3,200 samples, or 0.2 seconds at 16 kHz. substr clips at the end, so the
    // last chunk may be shorter.
    for (std::size_t at = 0; at < pcm.size(); at += 6400, ++chunks)
        ASSERT_TRUE(test::run(s->feed(pcm.substr(at, 6400))).value);
    const auto final = test::run(s->finish());
    ASSERT_TRUE(final.value);
    EXPECT_EQ(*final.value, expected);

    // Cumulative partials: each one extends the previous.
    ASSERT_GE(partials.size(), 5u);
    for (std::size_t i = 1; i < partials.size(); ++i) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The size check below also rules out the same partial being sent twice.
        EXPECT_EQ(partials[i].rfind(partials[i - 1], 0), 0u) << i;
        EXPECT_GT(partials[i].size(), partials[i - 1].size());
    }
    EXPECT_EQ(partials.back(), s->accumulated());
    for (bool m : onMain)
        EXPECT_TRUE(m);

    // What the runtime was asked.
    EXPECT_EQ(calls.calls("FunTpassInit").at(0)["options"], json({{"model-dir", models.offline()},
                                                                  {"online-model-dir", models.online()},
                                                                  {"vad-dir", models.vad()},
                                                                  {"punc-dir", models.punc()},
                                                                  {"quantize", "true"},
                                                                  {"vad-quant", "true"},
                                                                  {"punc-quant", "true"}}));
    for (const auto& c : calls.calls("FunTpassOnlineInit"))
        EXPECT_EQ(c["chunkSize"], json({5, 10, 5}));
    const auto dec = calls.calls("FunASRWfstDecoderInit").at(0);
    EXPECT_EQ(dec["globalBeam"], 3.0);
    EXPECT_EQ(dec["latticeBeam"], 3.0);
    EXPECT_EQ(dec["amScale"], 10.0);
    const auto hw = calls.calls("CompileHotwordEmbedding");
    ASSERT_EQ(hw.size(), 2u);
    EXPECT_EQ(hw[0]["text"], "");  // prepare clears the hotwords once
    EXPECT_EQ(hw[1]["text"], "公园 20\n散步 10");
    const auto feeds = calls.calls("FunTpassInferBuffer");
    ASSERT_EQ(feeds.size(), chunks + 1);
    // Leaves out the last two feeds: the final audio chunk, which may be short, and the closing
    // silence sent by finish().
    for (std::size_t i = 0; i + 2 < feeds.size(); ++i) {
        EXPECT_EQ(feeds[i]["bytes"], 6400) << i;  // 3,200-sample chunks
        EXPECT_EQ(feeds[i]["final"], 0);
        // One row per hotword, led by the weights 20 and 10 in list order, shows that each of
        // these feeds carries the embedding compiled at start.
        EXPECT_EQ(feeds[i]["embedding"], json::parse("[[20.0,6.0],[10.0,6.0]]"));
    }
    EXPECT_EQ(feeds.back()["bytes"], 320);  // 160 silent samples close the utterance
    for (const auto& c : calls.all())
        EXPECT_FALSE(c["mainThread"].get<bool>()) << c["fn"];
    EXPECT_EQ(feeds.back()["final"], 1);

    const std::string log = debugLog();
    // The log counts UTF-8 bytes: each line has 6 for the two characters, 1 for the space and 2
    // for the weight, so 9 + 1 + 9 = 19.
    EXPECT_NE(log.find("[ASR local stream] hotwords apply begin count=2 bytes=" +
                       std::to_string(std::string("公园 20\n散步 10").size())),
              std::string::npos);
    EXPECT_NE(log.find("[ASR local stream] hotwords apply end count=2 status=0 elapsedMs="),
              std::string::npos);
    EXPECT_NE(log.find("[ASR local stream] feed samples=3200 pieceLen=1 piece='一'"), std::string::npos);
    // The lengths here count characters, not bytes: the expected sentence has 18 characters but 54
    // bytes. accLen equals the number of partials because each partial adds one character.
    EXPECT_NE(log.find("[ASR local stream] finish defLen=18 accLen=" + std::to_string(partials.size()) +
                       " def='" + expected + "' acc='"),
              std::string::npos);
}

TEST_F(LocalTpassSession, HotwordsCompileOncePerDistinctList) {
    auto s = session();
    const std::vector<ASRHotword> a{{"Claude", 20}, {"代码", 5}};
    const std::vector<ASRHotword> weight{{"Claude", 20}, {"代码", 6}};
    // Six starts give four compiles. Loading compiles the empty text, then the first list, the new
    // weight and the return to an empty list each compile once, and each repeat is skipped.
    const std::vector<std::vector<ASRHotword>> starts{a, a, weight, weight, {}, {}};
    for (const auto& list : starts) {
        ASSERT_TRUE(test::run(s->start({list, {}})).value);
        test::run(s->finish());
    }
    std::vector<std::string> texts;
    for (const auto& c : calls.calls("CompileHotwordEmbedding"))
        texts.push_back(c["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"", "Claude 20\n代码 5", "Claude 20\n代码 6", ""}));
    EXPECT_EQ(calls.count("FunTpassInit"), 1u);  // the models load once
}

TEST_F(LocalTpassSession, FinishWithoutStartAndFeedsOutsideAStartedSessionDoNothing) {
    auto s = session();
    int partialCalls = 0;
    s->onPartial = [&](const std::string&) { ++partialCalls; };
    // Finishing without a start gives an empty text rather than an error, and the feed after it is
    // dropped before it reaches the engine.
    EXPECT_EQ(test::run(s->finish()).value, "");
    test::run(s->feed(bytes(test::tone(3200))));
    EXPECT_TRUE(calls.all().empty());  // no runtime call at all

    ASSERT_TRUE(test::run(s->start({})).value);
    test::run(s->feed(""));
    test::run(s->feed(std::string("\x01\x02\x03", 3)));  // one sample, the odd byte dropped
    test::run(s->feed(std::string("\x01", 1)));          // an empty sample list, still fed
    test::run(s->finish());
    test::run(s->feed(bytes(test::tone(3200))));  // after finish
    const auto feeds = calls.calls("FunTpassInferBuffer");
    // The three calls are the 3-byte feed, the 1-byte feed and the closing one from finish(). The
    // empty string is dropped, but a single byte is not, so the emptiness test applies to the
    // bytes and not to the samples made from them.
    ASSERT_EQ(feeds.size(), 3u);
    EXPECT_EQ(feeds[0]["bytes"], 2);
    EXPECT_EQ(feeds[1]["bytes"], 0);
    EXPECT_EQ(feeds[2]["final"], 1);
    EXPECT_EQ(partialCalls, 0);
}

TEST_F(LocalTpassSession, FinishReturnsTheAccumulatedTextWhenNothingIsDefinitive) {
    // Speech whose transcript is empty: the definitive text stays empty.
    models.addTranscript("*", "");
    auto s = session();
    std::vector<std::string> partials;
    s->onPartial = [&](const std::string& t) { partials.push_back(t); };
    ASSERT_TRUE(test::run(s->start({})).value);
    test::run(s->feed(bytes(test::tone(3200))));
    test::run(s->feed(bytes(std::vector<std::int16_t>(3200, 0))));  // an empty piece: no call
    test::run(s->feed(bytes(test::tone(3200))));
    // Three feeds give two partials, because the silent chunk adds no text and an unchanged text
    // is not reported again.
    EXPECT_EQ(partials, (std::vector<std::string>{"一", "一二"}));
    EXPECT_EQ(test::run(s->finish()).value, "一二");
    // Falling back to the accumulated text counts as a normal end.
    EXPECT_FALSE(s->endedAbnormally());
}

TEST_F(LocalTpassSession, StartFailsWithModelNotReadyWhenTheEngineCannotLoad) {
    std::filesystem::remove(std::filesystem::path(models.online()) / "model_quant.onnx");
    auto s = session();
    const auto r = test::run(s->start({}));
    ASSERT_TRUE(r.error);
    try {
        std::rethrow_exception(r.error);
    } catch (const FunASRSeacoError& e) {
        EXPECT_EQ(e.kind(), FunASRSeacoError::Kind::modelNotReady);
        EXPECT_STREQ(e.what(), "本地 ASR 模型未就绪");
    }
    EXPECT_FALSE(s->isStarted());
    EXPECT_TRUE(calls.all().empty());  // nothing loaded
    // A failed start leaves the session as if it had never started, so finish() returns an empty
    // text without an error.
    EXPECT_EQ(test::run(s->finish()).value, "");

    // A missing runtime library: the same error, no crash.
    ::setenv(kFunasrRuntimeEnv, (models.root() / "absent.so").c_str(), 1);
    auto noRuntime = std::make_shared<FunASRStreamingEngine>();
    LocalTpassStreamingSession s2(noRuntime, dirs());
    // Puts the removed model file back, so the next failure comes from the missing library and not
    // from the folder check.
    test::writeFile(std::filesystem::path(models.online()) / "model_quant.onnx", "x");
    // A non-fatal check, so the test goes on to unset the environment variable even when it fails.
    EXPECT_TRUE(test::run(s2.start({})).error);
    ::unsetenv(kFunasrRuntimeEnv);
    EXPECT_NE(debugLog().find("[ASR local stream] runtime unavailable: runtime library not found"),
              std::string::npos);

    // A runtime that fails to create the recogniser.
    models.makeInitFail();
    // The folders are complete again and the runtime is present, so only the failing init can stop
    // this start.
    auto failing = std::make_shared<FunASRStreamingEngine>(test::standinRuntime());
    LocalTpassStreamingSession s3(failing, dirs());
    EXPECT_TRUE(test::run(s3.start({})).error);
}

TEST_F(LocalTpassSession, PrepareChecksFoldersOnlyUntilLoaded) {
    auto d = dirs();
    std::filesystem::remove(std::filesystem::path(d.vad) / "model_quant.onnx");
    // An incomplete folder is reported as the value false, not as an error, and a later call may
    // still succeed.
    EXPECT_EQ(test::run(engine->prepare(d.offline, d.online, d.vad, d.punc)).value, false);
    test::writeFile(std::filesystem::path(d.vad) / "model_quant.onnx", "x");
    EXPECT_EQ(test::run(engine->prepare(d.offline, d.online, d.vad, d.punc)).value, true);
    std::filesystem::remove_all(models.root() / "online");
    // The online folder is gone, but the models are already loaded, so prepare must answer true
    // without looking at the files or loading again.
    EXPECT_EQ(test::run(engine->prepare(d.offline, d.online, d.vad, d.punc)).value, true);
    EXPECT_EQ(test::run(engine->isLoaded()).value, true);
    EXPECT_EQ(calls.count("FunTpassInit"), 1u);
}

TEST_F(LocalTpassSession, CloseResetsInTheBackgroundAndTheNextStartIsClean) {
    auto s = session();
    ASSERT_TRUE(test::run(s->start({})).value);
    test::run(s->feed(bytes(test::tone(3200))));
    s->close();
    EXPECT_TRUE(s->isStarted());  // close leaves the session's fields
    const auto onlineBefore = calls.calls("FunTpassInferBuffer").back()["online"];
    ASSERT_TRUE(test::run(s->start({})).value);
    test::run(s->feed(bytes(test::tone(3200))));
    // A different online handle shows that the start after close() does not go on with the old
    // stream, even though nothing waited for the background reset.
    EXPECT_NE(calls.calls("FunTpassInferBuffer").back()["online"], onlineBefore);
    EXPECT_EQ(s->accumulated(), "一");  // a fresh online state starts its pieces again
}

// The parameters are taken by value because the coroutine can suspend and outlive the caller's
// temporaries, where references would dangle. The hotword and reset steps run whatever prepare
// returned, and its result is handed back at the end.
QCoro::Task<bool> prewarm(std::shared_ptr<FunASRStreamingEngine> engine, TpassModelDirs d,
                          std::vector<ASRHotword> hotwords) {
    const bool ok = co_await engine->prepare(d.offline, d.online, d.vad, d.punc);
    co_await engine->reloadHotwordsIfChanged(std::move(hotwords));
    co_await engine->reset();
    co_return ok;
}

// The session is a raw pointer, so the caller must keep it alive until the task has finished. The
// chunk is copied into the coroutine for the same reason.
QCoro::Task<std::string> speak(LocalTpassStreamingSession* s, std::string chunk) {
    co_await s->start(ASRContext{});
    for (int i = 0; i < 5; ++i)
        co_await s->feed(chunk);
    co_return co_await s->finish();
}

TEST_F(LocalTpassSession, TwoEnginesWorkAtTheSameTime) {
    // The project engine is prewarmed while the general engine streams an utterance.
    auto project = std::make_shared<FunASRStreamingEngine>(test::standinRuntime());
    std::vector<ASRHotword> hotwords{{"项目", 30}};
    auto s = session();
    // Both tasks are started before either is waited for, so the work of the two engines can
    // overlap.
    auto a = test::capture(prewarm(project, dirs(), hotwords));
    auto b = test::capture(speak(s.get(), bytes(test::tone(3200))));
    EXPECT_EQ(QCoro::waitFor(std::move(a)).value, true);
    // Audio without a stored transcript gives this placeholder with the first 12 characters of its
    // key. Five chunks of 3,200 samples make 16,000, and the closing silence must not change the
    // key.
    const std::string unknown = "〔未收录音频 " + test::transcriptKey(test::tone(16000)).substr(0, 12) + "〕";
    EXPECT_EQ(QCoro::waitFor(std::move(b)).value, unknown);
    EXPECT_EQ(calls.count("FunTpassInit"), 2u);
    std::vector<std::string> hotwordTexts;
    for (const auto& c : calls.calls("CompileHotwordEmbedding"))
        hotwordTexts.push_back(c["text"]);
    // Searches the list instead of comparing it whole, because the order in which the two engines
    // compile is not fixed.
    EXPECT_NE(std::find(hotwordTexts.begin(), hotwordTexts.end(), "项目 30"), hotwordTexts.end());
}

TEST(LocalTpassEngineText, HotwordTextAndHash) {
    EXPECT_EQ(FunASRStreamingEngine::hotwordText({}), "");
    // Words go in unchanged: blanks are not trimmed and an empty word keeps its line. " a " plus
    // the separating space and 1 gives two spaces before the number.
    EXPECT_EQ(FunASRStreamingEngine::hotwordText({{" a ", 1}, {"", -2}, {"词", 30}}), " a  1\n -2\n词 30");
    // The empty text must not hash to 0, so an empty hotword list can be told apart from a zero
    // hash.
    EXPECT_NE(FunASRStreamingEngine::textHash(""), 0);
    EXPECT_NE(FunASRStreamingEngine::textHash("a 1"), FunASRStreamingEngine::textHash("a 2"));
}

}  // namespace
}  // namespace kh
