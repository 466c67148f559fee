// The streaming driver over scripted sessions in virtual time: which recogniser a stream opens
// on, the feed pump's whole pieces, the finish's backlog limit, a failed or slow start, a
// truncated final, and a finish that never returns.

#include "streaming_driver_test_support.h"

#include "l10n/app_l10n.h"

namespace kh {
namespace {

using test::FinishOutcome;
using test::runFinish;
using test::samples;

class StreamingDriverTest : public test::DriverFixture {};

struct EngineCase {
    std::optional<std::string> engine;  // stored "asrEngine"; absent: never written
    std::string appKey, accessKey;
    std::string opened;  // "local", "cloud" or "none"
};

class EngineTable : public test::DriverFixture, public ::testing::WithParamInterface<EngineCase> {};

// The stored name must match "doubao" exactly: "Doubao", "sensevoice" and an absent setting stay
// local, keys or not. With "doubao", either key missing means no stream at all rather than a local
// one.
TEST_P(EngineTable, TheEngineSettingAndTheKeysDecideTheStream) {
    const auto c = GetParam();
    if (c.engine) settings->set("asrEngine", *c.engine);
    keys = {c.appKey, c.accessKey};
    driver->startStreamingIfSupported(fullContext, 1);
    const std::string opened = !cloudSessions.empty()                                     ? "cloud"
                               : (!general.sessions.empty() || !project.sessions.empty()) ? "local"
                                                                                          : "none";
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(driver->hasStream(), c.opened != "none");
    if (c.opened == "none") {
        EXPECT_EQ(log(), "") << "a missing key opens nothing and logs nothing";
    }
    // The label follows the setting alone, so the rows that open nothing still show the cloud
    // label; an absent setting compares unequal to "doubao" and gets the local one.
    EXPECT_EQ(driver->streamingMethodLabel(),
              AppL10n::tr(c.engine == std::optional<std::string>("doubao") ? "豆包流式" : "本地流式"));
    driver->discardStreamingIfActive();
}

INSTANTIATE_TEST_SUITE_P(
    Driver, EngineTable,
    ::testing::Values(EngineCase{std::nullopt, "", "", "local"}, EngineCase{"local", "", "", "local"},
                      EngineCase{"sensevoice", "a", "b", "local"}, EngineCase{"Doubao", "a", "b", "local"},
                      EngineCase{"doubao", "a", "b", "cloud"}, EngineCase{"doubao", "a", "", "none"},
                      EngineCase{"doubao", "", "b", "none"}));

TEST_F(StreamingDriverTest, TheCloudSessionGetsTheKeysSwitchesAndOneWordMapPerHotword) {
    // Settings and keys go in before open(), because the session's config is put together while
    // the stream opens.
    settings->set("asrEngine", "doubao");
    settings->set("doubaoEnableDDC", true);
    keys = {"app", "access"};
    fullContext.dialogLines = {"earlier"};
    open();
    ASSERT_EQ(cloudConfigs.size(), 1u);
    const auto& c = cloudConfigs[0];
    EXPECT_EQ(c.appKey, "app");
    EXPECT_TRUE(c.enableDDC);
    EXPECT_TRUE(c.enablePunc);
    ASSERT_EQ(c.hotwords.size(), 3u);
    // The full context holds Kestrel, Widget and Claude; each becomes a map with the single key
    // "word", and the weight is not part of it.
    EXPECT_EQ(c.hotwords[1], (std::map<std::string, std::string>{{"word", "Widget"}}));
    EXPECT_EQ(c.dialogContext, (std::vector<std::string>{"earlier"}));
    EXPECT_EQ(cloudSessions[0]->startContexts.at(0).hotwords.size(), 3u)
        << "started with the context unchanged";
}

TEST_F(StreamingDriverTest, OpeningAlwaysClearsTheAbnormalFlag) {
    open();
    // One sample over the 80,000 limit makes the finish abandon the stream, which sets the flag.
    driver->pcmPending().append(samples(80'001));
    FinishOutcome out;
    runFinish(*driver, &out);
    ASSERT_TRUE(driver->lastStreamEndedAbnormally());
    settings->set("asrEngine", "doubao");  // no keys: no stream
    // This start opens nothing, yet it must clear the flag, or the earlier stream's failure would
    // be read as belonging to the new recording.
    driver->startStreamingIfSupported(fullContext, 1);
    EXPECT_FALSE(driver->hasStream());
    EXPECT_FALSE(driver->lastStreamEndedAbnormally());
}

TEST_F(StreamingDriverTest, ThePumpFeedsOnlyWholePiecesAndAFailedPieceIsDroppedAndLogged) {
    // Feeds are numbered from 0 here and from 1 in the log, so failing feed 1 is reported as
    // packet 2.
    general.nextScript.failingFeeds = {1};
    open();
    auto& s = *general.sessions.back();
    ASSERT_TRUE(driver->streamStarted());
    input.play(samples(3199));
    advance(Millis(200));
    EXPECT_TRUE(s.fedSamples.empty()) << "3,199 samples wait for a whole piece";
    // 3,199 + 9,601 = 12,800 makes four whole pieces. The second is refused and not sent again, so
    // four calls record three pieces.
    input.play(samples(3 * 3200 + 1));  // 12,800 in all
    advance(Millis(200));
    EXPECT_EQ(s.fedSamples, (std::vector<std::size_t>{3200, 3200, 3200}));
    EXPECT_EQ(s.feedCalls, 4);
    EXPECT_TRUE(logHas("[stream feed] 第 2 包失败: feed refused"));
}

TEST_F(StreamingDriverTest, AtFinishARestOf3199GoesOutAsOnePiece) {
    open();
    input.play(samples(3199));
    advance(Millis(100));
    FinishOutcome out;
    runFinish(*driver, &out);
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.value, "final text");
    EXPECT_EQ(general.sessions.back()->fedSamples, (std::vector<std::size_t>{3199}));
    // 16 samples make a millisecond, so 3,199 / 16 = 199.9 is cut to 199. The piece count is
    // rounded up instead, which turns the rest into piece 1/1.
    EXPECT_TRUE(logHas("[ASR stream] finish backlog samples=3199 ms=199 chunkSamples=3200 memoryMB="));
    EXPECT_TRUE(logHas("[ASR stream] finish chunk begin index=1/1 samples=3199 memoryMB="));
    EXPECT_TRUE(logHas("[ASR stream] finish chunk end index=1/1 memoryMB="));
    EXPECT_TRUE(logHas("[ASR stream] finish finalLen=10 text='final text'"));
    EXPECT_FALSE(input.play(samples(10)) && driver->pcmPending().available() > 0) << "handlers are gone";
}

TEST_F(StreamingDriverTest, ABacklogOf80000IsFedAnd80001IsAbandoned) {
    // 80,000 is exactly 25 pieces of 3,200 and the largest backlog still fed. With one sample more
    // nothing is fed or finished: the session is closed, the pending samples are dropped and the
    // stream counts as abnormal.
    for (const std::size_t backlog : {std::size_t{80'000}, std::size_t{80'001}}) {
        SCOPED_TRACE(backlog);
        DebugLog::flush();  // lines logged so far go to the file being removed
        std::filesystem::remove(logFile);
        open();
        auto session = general.sessions.back();
        input.play(samples(backlog));  // the pump has not run: everything is backlog
        FinishOutcome out;
        runFinish(*driver, &out);
        ASSERT_TRUE(out.done);
        if (backlog == 80'000) {
            EXPECT_EQ(out.value, "final text");
            EXPECT_EQ(session->fedSamples.size(), 25u);
            EXPECT_EQ(session->totalFed(), 80'000u);
            EXPECT_EQ(session->closeCalls, 0);
            EXPECT_FALSE(driver->lastStreamEndedAbnormally());
            EXPECT_TRUE(logHas("index=25/25"));
        } else {
            EXPECT_FALSE(out.value.has_value());
            EXPECT_TRUE(session->fedSamples.empty());
            EXPECT_EQ(session->finishCalls, 0);
            EXPECT_EQ(session->closeCalls, 1);
            EXPECT_TRUE(driver->lastStreamEndedAbnormally());
            EXPECT_EQ(driver->pcmPending().available(), 0u);
            EXPECT_TRUE(logHas(
                "[ASR stream] finish fallback reason=backlog samples=80001 limit=80000 → 整段 runASR"));
        }
    }
}

// Buffering goes on after the refused start because the clearing up is left to the finish: it
// closes the session, empties the buffer and returns no value, which points the caller to the
// offline pass.
TEST_F(StreamingDriverTest, AFailedStartYieldsNoResultWithoutTheAbnormalMark) {
    general.nextScript.start = test::SessionScript::Step::fail;
    open();
    input.play(samples(5000));
    EXPECT_FALSE(driver->streamStarted());
    EXPECT_EQ(driver->pcmPending().available(), 5000u) << "the handlers keep buffering";
    FinishOutcome out;
    runFinish(*driver, &out);
    ASSERT_TRUE(out.done);
    EXPECT_FALSE(out.value.has_value());
    EXPECT_FALSE(driver->lastStreamEndedAbnormally());
    EXPECT_EQ(general.sessions.back()->closeCalls, 1);
    EXPECT_EQ(driver->pcmPending().available(), 0u);
    EXPECT_TRUE(logHas("[ASR stream] start failed: start refused → 回落离线整段"));
    EXPECT_TRUE(logHas("[ASR stream] start 未成功 → finishStreaming 返 nil,回落离线整段 runASR"));
}

TEST_F(StreamingDriverTest, FinishWaitsForAStartInProgress) {
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds);
        general.nextScript.start = test::SessionScript::Step::waitForGate;
        open();
        auto session = general.sessions.back();
        // Set before the gate is released, so the held start finds its outcome when it goes on.
        session->startGateSucceeds = succeeds;
        input.play(samples(4000));
        FinishOutcome out;
        runFinish(*driver, &out);
        advance(Millis(500));
        EXPECT_FALSE(out.done);
        session->startGate->release();
        drain();
        ASSERT_TRUE(out.done);
        EXPECT_EQ(out.value.has_value(), succeeds);
        // After a good start the 4,000 samples go out as 3,200 + 800; after a failed one none are
        // fed.
        EXPECT_EQ(session->totalFed(), succeeds ? 4000u : 0u);
        EXPECT_FALSE(driver->lastStreamEndedAbnormally());
    }
}

TEST_F(StreamingDriverTest, TheWatchdogLogsOnlyForItsOwnUnstartedStream) {
    general.nextScript.start = test::SessionScript::Step::waitForGate;
    open();
    // 1,980 ms is just under the two seconds and 1,980 + 40 = 2,020 just over, so the line has to
    // appear between them.
    advance(Millis(1980));
    EXPECT_FALSE(logHas("start slow"));
    advance(Millis(40));
    EXPECT_EQ(logCount("[ASR stream] start slow >2s"), 1u);
    driver->discardStreamingIfActive();

    general.nextScript.start = test::SessionScript::Step::succeed;
    open();
    FinishOutcome out;
    // This stream starts and ends before its two seconds are up, so the count stays at the 1 left
    // by the first stream.
    runFinish(*driver, &out);
    advance(Millis(3000));
    EXPECT_EQ(logCount("[ASR stream] start slow >2s"), 1u);
}

// The text is dropped although the finish itself came back. Since it has returned, no close
// follows, unlike the timeout case. The logged len=3 counts characters, not bytes.
TEST_F(StreamingDriverTest, ATruncatedFinalIsDiscardedAndTheSessionIsNotClosed) {
    general.nextScript.endedAbnormally = true;
    general.nextScript.finalText = "半句话";
    open();
    FinishOutcome out;
    runFinish(*driver, &out);
    ASSERT_TRUE(out.done);
    EXPECT_FALSE(out.value.has_value());
    EXPECT_TRUE(driver->lastStreamEndedAbnormally());
    EXPECT_EQ(general.sessions.back()->closeCalls, 0);
    EXPECT_TRUE(logHas("[ASR stream] 服务端异常截断 → 丢弃残缺定稿 '半句话'(len=3),回落(优先本地)"));
}

TEST_F(StreamingDriverTest, AnEmptyFinalIsReturnedAsEmptyText) {
    general.nextScript.finalText = "";
    open();
    FinishOutcome out;
    runFinish(*driver, &out);
    ASSERT_TRUE(out.done);
    // An empty text is an answer, while an absent value points the caller to the offline pass, so
    // the two must stay apart.
    EXPECT_EQ(out.value, std::optional<std::string>(""));
}

// The gate stays shut for the whole test, so even closing the session does not end its finish and
// the driver has to stop waiting by itself. TearDown releases the gate so the leftover coroutine
// can end.
TEST_F(StreamingDriverTest, AFinishThatNeverReturnsIsClosedAndAbandonedAtTwelveSeconds) {
    general.nextScript.finish = test::SessionScript::Step::waitForGate;  // ignores close() too
    open();
    input.play(samples(6400));
    FinishOutcome out;
    runFinish(*driver, &out);
    // The clock stops one millisecond short of the limit, then reaches it, which pins the limit at
    // exactly 12,000 ms.
    clock.advance(Millis(11'999));
    drain();
    EXPECT_FALSE(out.done);
    clock.advance(Millis(1));
    drain();
    ASSERT_TRUE(out.done) << "the caller is released at the limit";
    EXPECT_FALSE(out.value.has_value());
    EXPECT_TRUE(driver->lastStreamEndedAbnormally());
    EXPECT_EQ(general.sessions.back()->closeCalls, 1);
    EXPECT_TRUE(logHas("[ASR stream] finish 超时/失败(" + AppL10n::tr("语音识别超时 (15s)") +
                       ")→ 关会话,回落整段 runASR(宽限)"));
}

TEST_F(StreamingDriverTest, CancellingTheCallerEndsTheFinishWait) {
    general.nextScript.finish = test::SessionScript::Step::waitForGate;
    open();
    auto caller = TaskControl::make();
    FinishOutcome out;
    runFinish(*driver, &out, caller);
    advance(Millis(100));
    caller->cancel();
    // No drain() comes first: cancel() itself must resume the finish, at 100 ms and far from the
    // time limit.
    ASSERT_TRUE(out.done);
    EXPECT_FALSE(out.value.has_value());
    EXPECT_EQ(general.sessions.back()->closeCalls, 1);
}

TEST_F(StreamingDriverTest, AfterADiscardFinishReturnsNothingAtOnce) {
    open();
    input.play(samples(100));
    DebugLog::flush();  // lines logged so far go to the file being removed
    std::filesystem::remove(logFile);
    // The log was emptied first so that lines written by open() do not count; only the discard and
    // the finish after it are judged.
    driver->discardStreamingIfActive();
    EXPECT_EQ(general.sessions.back()->closeCalls, 1);
    EXPECT_EQ(driver->pcmPending().available(), 0u);
    FinishOutcome out;
    runFinish(*driver, &out);
    ASSERT_TRUE(out.done);
    EXPECT_FALSE(out.value.has_value());
    EXPECT_FALSE(logHas("[ASR stream]")) << "a discard logs nothing";
}

TEST_F(StreamingDriverTest, ABlankPartialUpdatesTheDraftButDoesNotCountAsText) {
    open();
    auto& s = *general.sessions.back();
    // Both partials reach the overlay in order, blank or not; the flag waits for one with more
    // than white space in it.
    s.onPartial(" \n ");
    drain();
    EXPECT_FALSE(driver->streamSawPartialText());
    s.onPartial("你好");
    drain();
    EXPECT_TRUE(driver->streamSawPartialText());
    EXPECT_EQ(overlay.drafts, (std::vector<std::string>{" \n ", "你好"}));
}

TEST_F(StreamingDriverTest, LocalFoldersNeedTheManagerTheFoldersAndEveryModelFile) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        bool yields;
        std::string line;
    };
    // The arrange steps read models when they run, so they change the fresh set built in the loop.
    // A refreshing state still yields folders because the files are on disk; a missing model file
    // yields none and logs nothing.
    const std::vector<Case> cases{
        {"offline missing", [this] { models->hasOfflineDir = false; }, false,
         "[ASR local stream] unavailable: offline model state not ready"},
        {"streaming missing", [this] { models->hasStreamingDir = false; }, false,
         "[ASR local stream] unavailable: streaming model files missing or incomplete"},
        {"state refreshing", [this] { models->streaming = LocalModelState::verifying; }, true,
         "[ASR local stream] using installed model files while readiness state refreshes"},
        {"vad file missing",
         [this] { std::filesystem::remove(models->root() / "streaming" / "vad" / "model_quant.onnx"); },
         false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, m-0 to m-3 by its position in the table, so a file
        // removed for one case is not missing in another. The driver must be handed the new set
        // before its next call, as this assignment destroys the one it pointed to.
        models =
            std::make_unique<test::FakeLocalModels>(dir.path() / ("m-" + std::to_string(&c - cases.data())));
        driver->setLocalModels(models.get());
        DebugLog::flush();  // lines logged so far go to the file being removed
        std::filesystem::remove(logFile);
        c.arrange();
        const auto dirs = driver->localStreamingDirs();
        EXPECT_EQ(dirs.has_value(), c.yields);
        if (c.line.empty()) {
            EXPECT_EQ(log(), "");
        } else {
            EXPECT_TRUE(logHas(c.line));
        }
        if (dirs) {
            EXPECT_EQ(dirs->punc, (models->root() / "streaming" / "punc").string());
        }
    }
    // Null detaches the manager; asking for the folders then gives none and logs the reason.
    driver->setLocalModels(nullptr);
    EXPECT_FALSE(driver->localStreamingDirs());
    EXPECT_TRUE(logHas("[ASR local stream] unavailable: model manager not attached"));
}

}  // namespace
}  // namespace kh
