// The project engine's prewarm: a new signature streams on the general engine until the
// project engine is ready with it, then on the project engine; a stream on the project engine
// holds off every new prewarm; one prewarm at a time; models that cannot load leave it idle.

#include "streaming_driver_test_support.h"

namespace kh {
namespace {

using test::FinishOutcome;
using test::runFinish;

class Prewarm : public test::DriverFixture {};

TEST_F(Prewarm, ANewSignatureStreamsWithoutProjectWordsUntilTheProjectEngineIsReady) {
    project.prepareGate = std::make_shared<test::Gate>();
    open();
    ASSERT_EQ(general.sessions.size(), 1u) << "the first stream runs on the general engine";
    EXPECT_TRUE(project.sessions.empty());
    EXPECT_EQ(general.sessions[0]->startContexts.at(0).hotwords.size(), 2u) << "without the project words";
    EXPECT_TRUE(logHas("[ASR stream] project hotwords prewarm begin count=3"));
    EXPECT_TRUE(
        logHas("[ASR stream] project hotwords not ready, streaming without project hotwords count=2"));
    EXPECT_FALSE(driver->streamsOnProjectEngine());
    FinishOutcome first;
    runFinish(*driver, &first);
    ASSERT_TRUE(first.done);

    project.prepareGate->release();
    drain();
    EXPECT_EQ(driver->projectStreamingHotwordSignature(), hotwordSignature(fullContext.hotwords));
    EXPECT_TRUE(logHas("[ASR stream] project hotwords prewarm ready count=3"));
    ASSERT_EQ(project.reloads.size(), 1u);
    EXPECT_EQ(project.reloads[0], fullContext.hotwords);
    EXPECT_EQ(project.resets, 1);

    DebugLog::flush();  // lines logged so far go to the file being removed
    std::filesystem::remove(logFile);
    open();
    ASSERT_EQ(project.sessions.size(), 1u) << "the same signature now streams on the project engine";
    EXPECT_EQ(project.sessions[0]->startContexts.at(0).hotwords, fullContext.hotwords);
    EXPECT_TRUE(driver->streamsOnProjectEngine());
    EXPECT_FALSE(logHas("prewarm")) << "a request with the ready signature does nothing";
    FinishOutcome second;
    runFinish(*driver, &second);
    EXPECT_FALSE(driver->streamsOnProjectEngine()) << "released when the stream ends";
}

TEST_F(Prewarm, AStreamOnTheProjectEngineBlocksANewPrewarm) {
    project.prepareGate.reset();
    driver->prewarmProjectStreamingHotwords();  // no gate: ready at once
    ASSERT_EQ(driver->projectStreamingHotwordSignature(), hotwordSignature(fullContext.hotwords));
    open();
    ASSERT_TRUE(driver->streamsOnProjectEngine());
    const ASRContext other{{{"Other", 20}}, {}};
    const auto dirs = *driver->localStreamingDirs();
    driver->prewarmProjectStreamingHotwords(other, dirs, hotwordSignature(other.hotwords));
    EXPECT_TRUE(logHas("[ASR stream] project hotwords prewarm skipped: stream active"));
    EXPECT_EQ(project.prepared.size(), 1u);

    driver->discardStreamingIfActive();
    driver->prewarmProjectStreamingHotwords(other, dirs, hotwordSignature(other.hotwords));
    EXPECT_EQ(project.prepared.size(), 2u) << "after the stream the prewarm goes ahead";
    EXPECT_EQ(driver->projectStreamingHotwordSignature(), "other:20");
}

TEST_F(Prewarm, ARequestWhileAPrewarmRunsIsDroppedSilently) {
    project.prepareGate = std::make_shared<test::Gate>();
    driver->prewarmProjectStreamingHotwords();
    ASSERT_TRUE(driver->prewarmRunning());
    DebugLog::flush();  // lines logged so far go to the file being removed
    std::filesystem::remove(logFile);
    const ASRContext other{{{"Other", 20}}, {}};
    driver->prewarmProjectStreamingHotwords(other, *driver->localStreamingDirs(), "other:20");
    EXPECT_EQ(log(), "");
    EXPECT_EQ(project.prepared.size(), 1u);
    project.prepareGate->release();
    drain();
    EXPECT_FALSE(driver->prewarmRunning());
    EXPECT_EQ(driver->projectStreamingHotwordSignature(), hotwordSignature(fullContext.hotwords));
}

TEST_F(Prewarm, ModelsThatCannotLoadLeaveTheSignatureSoTheNextRequestTriesAgain) {
    project.prepareGate.reset();
    project.prepareAnswer = false;
    driver->prewarmProjectStreamingHotwords();
    EXPECT_TRUE(logHas("[ASR stream] project hotwords prewarm skipped: model not ready"));
    EXPECT_FALSE(driver->prewarmRunning());
    EXPECT_EQ(driver->projectStreamingHotwordSignature(), "");
    project.prepareAnswer = true;
    driver->prewarmProjectStreamingHotwords();
    EXPECT_EQ(project.prepared.size(), 2u);
    EXPECT_EQ(driver->projectStreamingHotwordSignature(), hotwordSignature(fullContext.hotwords));
}

TEST_F(Prewarm, TheCloudEngineAndAnEmptyContextNeverPrewarm) {
    settings->set("asrEngine", "doubao");  // whatever the keys
    driver->prewarmProjectStreamingHotwords();
    EXPECT_TRUE(project.prepared.empty());
    settings->set("asrEngine", "local");
    fullContext.hotwords.clear();
    driver->prewarmProjectStreamingHotwords();
    EXPECT_TRUE(project.prepared.empty());
    open();  // an empty signature streams on the general engine without a prewarm
    EXPECT_EQ(general.sessions.size(), 1u);
    EXPECT_TRUE(project.prepared.empty());
}

}  // namespace
}  // namespace kh
