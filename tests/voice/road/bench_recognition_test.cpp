// Recognition for the benchmark socket: never throws, answers within its 15 s bound, tests the
// cloud keys itself, loads the offline recogniser when needed and post-processes the text.
#include "voice/manager/bench_recognition.h"
#include "../manager/manager_test_support.h"
#include "asr/asr_error.h"

namespace kh {
namespace {

// An offline recogniser driven by its fields. It starts idle, so a recognition has to prepare it
// first unless the test sets the state to ready.
class ScriptedOffline final : public OfflineTextRecognizer {
public:
    OfflineLoadState loadState() const override { return state; }
    QCoro::Task<void> prepare(std::vector<ASRHotword>) override {
        ++prepares;
        // The throw comes before the state is set, so a failed load leaves the recogniser as it
        // was, while the attempt is still counted.
        if (failPrepare) throw FunASRSeacoError(FunASRSeacoError::Kind::engineInitFailed, "model");
        state = OfflineLoadState::ready;
        co_return;
    }
    void updateHotwordsIfChanged(const std::vector<ASRHotword>&) override {}
    QCoro::Task<std::string> recognize(std::string) override {
        if (gate) co_await gate->control->ended();
        co_return text;
    }
    OfflineLoadState state = OfflineLoadState::idle;
    bool failPrepare = false;
    int prepares = 0;
    std::string text = "三百五十";
    std::shared_ptr<test::Gate> gate;
};

struct Answer {
    bool done = false;
    BenchResponse response;
};

QCoro::Task<void> ask(VoiceBenchRecognizer& bench, std::optional<BenchEngine> engine, Answer* out) {
    // The response is stored before done is set, so a test that sees done can read the whole
    // answer. An engine of nullopt leaves the choice to the recogniser.
    out->response = co_await bench.recognizeForBench(std::string(44 + 3200, '\0'), engine);
    out->done = true;
}

class Bench : public test::VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        WholeUtteranceRecognizer::Deps deps;
        deps.settings = settings.get();
        deps.clock = &clock;
        deps.cloudKeys = [this] { return keys; };
        // The flag is read at each call, so a test can take the offline recogniser away after
        // SetUp by clearing attached.
        deps.offline = [this]() -> OfflineTextRecognizer* { return attached ? &offline : nullptr; };
        recognizer = std::make_unique<WholeUtteranceRecognizer>(deps);
        bench = std::make_unique<VoiceBenchRecognizer>(
            *recognizer, [] { return ASRContext{}; },
            [](const std::string& t, bool track) {
                RecognitionPostprocessResult r;
                // The suffix shows which track value was passed: "/post" means false, "/tracked"
                // means true.
                r.display = t + (track ? "/tracked" : "/post");
                return r;
            });
    }
    void TearDown() override {
        // A recognition still waiting at the gate is let go and run to its end here, while the
        // recognisers and the fixture's clock still exist.
        if (offline.gate) offline.gate->release();
        drain();
        VoiceFixture::TearDown();
    }
    // Declared before the recognisers that hold a pointer to it, so it is destroyed after them.
    ScriptedOffline offline;
    bool attached = true;
    doubao::Keys keys;
    std::unique_ptr<WholeUtteranceRecognizer> recognizer;
    std::unique_ptr<VoiceBenchRecognizer> bench;
};

TEST_F(Bench, LoadsTheOfflineRecogniserAndPostProcessesWithoutTracking) {
    Answer a;
    ask(*bench, std::nullopt, &a);
    drain();
    ASSERT_TRUE(a.done);
    EXPECT_EQ(a.response.text, "三百五十/post");
    // No engine was named in the request, and the answer tells which one was used.
    EXPECT_EQ(a.response.engine, "local");
    EXPECT_EQ(a.response.error, "");
    EXPECT_EQ(offline.prepares, 1);
}

TEST_F(Bench, FailuresComeBackAsAnswers) {
    Answer cloud;
    ask(*bench, BenchEngine::doubao, &cloud);  // no keys: the service is never asked
    drain();
    ASSERT_TRUE(cloud.done);
    EXPECT_EQ(cloud.response.engine, "doubao");
    EXPECT_EQ(cloud.response.text, "");
    EXPECT_FALSE(cloud.response.error.empty());

    // The lookup now gives a null pointer, which has to come back as an error in the answer and
    // not as an exception.
    attached = false;
    Answer none;
    ask(*bench, BenchEngine::local, &none);
    drain();
    ASSERT_TRUE(none.done);
    EXPECT_FALSE(none.response.error.empty());

    attached = true;
    // With the recogniser attached again, its load fails. The FunASRSeacoError from prepare must
    // end up in the error field.
    offline.failPrepare = true;
    Answer broken;
    ask(*bench, std::nullopt, &broken);
    drain();
    ASSERT_TRUE(broken.done);
    EXPECT_FALSE(broken.response.error.empty());
}

TEST_F(Bench, AnswersAtTheFifteenSecondBound) {
    // Starting as ready means no load is needed, so the time is spent in recognize, which waits at
    // a gate this test does not open before TearDown.
    offline.state = OfflineLoadState::ready;
    offline.gate = std::make_shared<test::Gate>();
    Answer a;
    ask(*bench, std::nullopt, &a);
    // After 14.9 s there is no answer yet. The next 200 ms bring the clock to 15.1 s, past the
    // bound, which is why the latency must lie from 15,000 up to but not including 15,200 ms.
    advance(Millis(14'900), Millis(100));
    EXPECT_FALSE(a.done);
    advance(Millis(200), Millis(100));
    ASSERT_TRUE(a.done);
    EXPECT_EQ(a.response.text, "");
    EXPECT_FALSE(a.response.error.empty());
    EXPECT_GE(a.response.latencyMs, 15'000);
    EXPECT_LT(a.response.latencyMs, 15'200);
}

}  // namespace
}  // namespace kh
