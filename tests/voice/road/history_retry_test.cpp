// The history tab's retry over the real history store: which records are retried, what a
// success, an empty text, a failure and proofreading leave on the record, and a record removed
// while its recognition runs.
#include "voice/manager/history_retry.h"
#include "../manager/manager_test_support.h"
#include "asr/asr_error.h"
#include "l10n/app_l10n.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/error_reporting.h"

namespace kh {
namespace {

// The arguments of one runASR call, kept so that a test can check what the retry asked for.
struct Call {
    std::string wav;
    ASRContext context;
    double timeout = 0;
};

class HistoryRetryTest : public test::VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        // The store works on files in the test's own directory, so a test can delete an audio file
        // or open the same history a second time.
        history = std::make_unique<RecognitionHistoryManager>(dir.path() / "history.json",
                                                              dir.path() / "audio", *settings);
        HistoryRetryDeps deps;
        deps.settings = settings.get();
        deps.history = history.get();
        deps.runASR = [this](std::string wav, ASRContext context, double timeout,
                             TaskHandle) -> QCoro::Task<std::string> {
            // The call is recorded before the wait, so a test can inspect it while the recognition
            // is still held at the gate.
            calls.push_back({wav, context, timeout});
            if (gate) {
                // The local copy keeps this gate alive for the whole wait, even if the test puts
                // another one in the member meanwhile.
                const auto g = gate;
                co_await g->control->ended();
            }
            // The error and the text are read after the wait, so the values that count are those
            // set when the gate opens.
            if (error) std::rethrow_exception(error);
            std::string answer = text;  // co_return of a member would move it out
            co_return answer;
        };
        deps.postprocess = [](const std::string& t, bool track) {
            EXPECT_FALSE(track) << "a retry never counts hotword use";
            RecognitionPostprocessResult r;
            // Each text gets its own suffix, so a record field filled from the wrong one shows up
            // in the comparison.
            r.raw = t;
            r.itn = t + "/itn";
            r.programming = t + "/prog";
            r.learning = t + "/learn";
            r.display = t + "/shown";
            r.hotwordCount = 3;
            r.usedLearnedHotwords = true;
            return r;
        };
        deps.proofread = [this](std::string) -> QCoro::Task<std::optional<ProofreadAttempt>> {
            ++proofreads;
            // Copied for the same reason as the text above: the member has to keep its value for
            // the next retry.
            std::optional<ProofreadAttempt> answer = proof;
            co_return answer;
        };
        retry = std::make_unique<HistoryRetry>(deps);
    }

    // A failed record with its audio kept, as the error path leaves it.
    std::string failedRecord(const std::string& wav = "RIFF-audio") {
        // The record is added as pending first, since markFailed needs its id to set the message
        // and store the audio.
        const RecognitionRecord r = history->addPendingRecord(RecognitionSource::microphone, std::nullopt);
        history->markFailed(r.id, "语音识别超时 (15s)", wav);
        return r.id;
    }
    // Returns a copy, so what a test holds is a snapshot that later changes in the store do not
    // touch. A missing id is reported with ADD_FAILURE because the ASSERT macros cannot be used in
    // a function that returns a value.
    RecognitionRecord record(const std::string& id) const {
        for (const auto& r : history->records())
            if (r.id == id) return r;
        ADD_FAILURE() << "no record " << id;
        return {};
    }

    std::unique_ptr<RecognitionHistoryManager> history;
    std::unique_ptr<HistoryRetry> retry;
    std::vector<Call> calls;
    std::string text = "三百五十";
    std::exception_ptr error;
    std::shared_ptr<test::Gate> gate;
    std::optional<ProofreadAttempt> proof;
    int proofreads = 0;
};

TEST_F(HistoryRetryTest, OnlyFailedRecordsWithReadableAudioAreRetried) {
    struct Case {
        const char* name;
        bool isSuccess;
        ProcessingPhase phase;
        bool retried;
    };
    // Only a record that has both the success flag and the completed phase is left out. One sign
    // of failure, in the flag or in the phase, is enough for a retry.
    const Case cases[] = {
        {"completed success", true, ProcessingPhase::completed, false},
        {"success flag but failed phase", true, ProcessingPhase::failed, true},
        {"failed flag, completed phase", false, ProcessingPhase::completed, true},
        {"failed", false, ProcessingPhase::failed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // Only this copy is edited, while the stored record stays failed. The first row is still
        // not retried, so the choice follows the record that is passed in.
        RecognitionRecord r = record(failedRecord());
        r.isSuccess = c.isSuccess;
        r.phase = c.phase;
        retry->retryRecord(r);
        drain();
        EXPECT_EQ(calls.size(), c.retried ? 1u : 0u);
    }

    // Audio gone: nothing happens and the record stays as it was.
    calls.clear();
    const std::string id = failedRecord();
    // Only the file is removed. The record stays in the list and still looks like one that can be
    // retried.
    std::filesystem::remove(history->audioFile(id));
    const RecognitionRecord before = record(id);
    retry->retryRecord(before);
    drain();
    EXPECT_TRUE(calls.empty());
    // The whole record is compared, so even a passing change of the phase to asrProcessing that
    // was left behind would fail here.
    EXPECT_EQ(record(id), before);
}

TEST_F(HistoryRetryTest, SuccessRewritesTheRecordInPlaceFromTheStoredAudio) {
    settings->set("asrEngine", "local");
    gate = std::make_shared<test::Gate>();
    const std::string id = failedRecord("RIFF-kept-audio");
    retry->retryRecord(record(id));
    // Runs the retry as far as the closed gate: the audio has been read and the recogniser called,
    // but no result exists yet.
    drain();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].wav, "RIFF-kept-audio");
    EXPECT_EQ(calls[0].timeout, 15.0);
    EXPECT_TRUE(calls[0].context.hotwords.empty()) << "the record is recognised without hotwords";
    EXPECT_EQ(record(id).phase, ProcessingPhase::asrProcessing) << "shown as being recognised again";

    settings->set("asrEngine", "doubao");  // the engine name is read when the retry ends
    gate->release();
    drain();
    const RecognitionRecord r = record(id);
    EXPECT_TRUE(r.isSuccess);
    EXPECT_EQ(r.phase, ProcessingPhase::completed);
    EXPECT_EQ(r.text, "三百五十/shown");
    EXPECT_EQ(r.finalText, "三百五十/shown");
    EXPECT_EQ(r.rawText, "三百五十");
    EXPECT_EQ(r.itnText, "三百五十/itn");
    EXPECT_EQ(r.programmingText, "三百五十/prog");
    EXPECT_EQ(r.asrEngineName, "doubao");
    EXPECT_EQ(r.asrMethod, AppL10n::tr("豆包云端"))
        << "the row names the engine, as after a first recognition";
    // Without proofreading the strategy has just these two parts; an attempt at proofreading adds
    // a third.
    EXPECT_EQ(r.postprocessStrategy, "normal+programming");
    EXPECT_EQ(r.hotwordCount, 3);
    EXPECT_EQ(r.usedLearnedHotwords, true);
    // The audio stays attached under the record's own id after the success.
    EXPECT_EQ(r.audioId, id);
    EXPECT_FALSE(r.llmText || r.llmMs || r.llmModel || r.llmError);
    EXPECT_FALSE(r.errorMessage);
    EXPECT_EQ(proofreads, 0) << "proofreading is off by default";

    // What was rewritten is what a restart reads back.
    history->flush();
    // A second manager is opened on the same files, so it sees only what was written out. The
    // flush has to come first, or the check could run ahead of the write.
    RecognitionHistoryManager reread(dir.path() / "history.json", dir.path() / "audio", *settings);
    EXPECT_EQ(reread.records().front().finalText, "三百五十/shown");
}

TEST_F(HistoryRetryTest, EmptyTextAndFailureLeaveTheSpecifiedRecord) {
    const std::string emptyId = failedRecord();
    // The text stays empty for the rest of this test, which also matters for the last retry below.
    text.clear();
    retry->retryRecord(record(emptyId));
    drain();
    RecognitionRecord r = record(emptyId);
    EXPECT_EQ(r.phase, ProcessingPhase::completed);
    // The failed record never had a final text, so the empty result must not put an empty string
    // there.
    EXPECT_FALSE(r.finalText) << "an empty result keeps the earlier texts";

    // A second record is used so that the failure is checked on one the empty result has not
    // touched.
    const std::string failedId = failedRecord();
    error = std::make_exception_ptr(ASRError(ASRError::Kind::timeout));
    retry->retryRecord(record(failedId));
    drain();
    r = record(failedId);
    EXPECT_TRUE(r.isSuccess) << "the history keeps the flag the retry set; the phase tells the failure";
    EXPECT_EQ(r.phase, ProcessingPhase::failed);
    EXPECT_EQ(r.errorMessage, overlayErrorReason(error)) << "the row says why, as the capsule does";

    // The record as the tab shows it after the failure is retried again.
    error = nullptr;
    retry->retryRecord(r);
    drain();
    EXPECT_TRUE(record(failedId).isSuccess);
    EXPECT_EQ(record(failedId).phase, ProcessingPhase::completed);
}

// A retry that fails says why on the row, in the capsule's words: a recogniser that is not ready,
// missing keys, a time-out; never only "ASR Failed".
TEST_F(HistoryRetryTest, AFailedRetrySaysWhyAsTheCapsuleDoes) {
    // The expected words are made in the same way as the shown ones: a translated key for the
    // local model, and the message of the ASRError itself for the other two.
    const struct {
        const char* name;
        std::exception_ptr error;
        std::string shown;
    } cases[] = {
        {"local model not ready",
         std::make_exception_ptr(FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady)),
         AppL10n::tr("本地 ASR 模型未就绪")},
        {"no keys", std::make_exception_ptr(ASRError(ASRError::Kind::missingCredentials)),
         ASRError(ASRError::Kind::missingCredentials).message()},
        {"time-out", std::make_exception_ptr(ASRError(ASRError::Kind::timeout)),
         ASRError(ASRError::Kind::timeout).message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh record, so the message found at the end cannot come from the case
        // before.
        const std::string id = failedRecord();
        error = c.error;
        retry->retryRecord(record(id));
        drain();
        const RecognitionRecord r = record(id);
        EXPECT_EQ(r.phase, ProcessingPhase::failed);
        EXPECT_EQ(r.errorMessage, c.shown);
        EXPECT_NE(r.errorMessage, std::optional<std::string>("ASR Failed"));
    }
}

TEST_F(HistoryRetryTest, ProofreadingOutcomesSetTheStrategyAndTheFourFields) {
    // The setting switches the proofreading step on; what proof holds then decides how the step
    // ends.
    settings->set("deepseekPostprocessEnabled", true);

    // The fields are the text, the milliseconds, the model and the error, in that order. A success
    // has no error, and its text replaces the shown text in both text and finalText.
    proof = ProofreadAttempt{std::string("润色后"), 420, "deepseek-chat", std::nullopt};
    std::string id = failedRecord();
    retry->retryRecord(record(id));
    drain();
    RecognitionRecord r = record(id);
    EXPECT_EQ(r.finalText, "润色后");
    EXPECT_EQ(r.text, "润色后");
    EXPECT_EQ(r.llmText, "润色后");
    EXPECT_EQ(r.llmMs, 420);
    EXPECT_EQ(r.llmModel, "deepseek-chat");
    EXPECT_FALSE(r.llmError);
    EXPECT_EQ(r.postprocessStrategy, "normal+programming+deepseek-faithful");

    // A failed attempt has no text, and its 0 ms is not stored as a duration. The model and the
    // error are kept, and the strategy still names the proofreading because it was tried.
    proof = ProofreadAttempt{std::nullopt, 0, "configured-model", std::string("timed out")};
    id = failedRecord();
    retry->retryRecord(record(id));
    drain();
    r = record(id);
    EXPECT_EQ(r.finalText, "三百五十/shown");
    EXPECT_FALSE(r.llmText || r.llmMs);
    EXPECT_EQ(r.llmModel, "configured-model");
    EXPECT_EQ(r.llmError, "timed out");
    EXPECT_EQ(r.postprocessStrategy, "normal+programming+deepseek-faithful");
    EXPECT_TRUE(logHas("[DeepSeekPostprocess] fallback: timed out"));

    // An empty optional means that no attempt was made, unlike an attempt that failed. The
    // strategy therefore goes back to its two parts although the setting is still on.
    proof.reset();  // not configured
    id = failedRecord();
    retry->retryRecord(record(id));
    drain();
    EXPECT_EQ(record(id).postprocessStrategy, "normal+programming");
}

TEST_F(HistoryRetryTest, ARecordRemovedWhileRecognisedIsLeftAlone) {
    // Both retries wait at this one gate, so a single release lets them go on together.
    gate = std::make_shared<test::Gate>();
    const std::string gone = failedRecord();
    const std::string kept = failedRecord();
    retry->retryRecord(record(gone));
    retry->retryRecord(record(kept));
    drain();
    ASSERT_EQ(calls.size(), 2u) << "two retries run side by side";
    // The record is removed while its recognition is waiting, so the result arrives for an id that
    // the store no longer has.
    history->removeRecord(gone);
    gate->release();
    drain();
    // One record left means that the late result did not bring the removed one back.
    EXPECT_EQ(history->records().size(), 1u);
    EXPECT_EQ(record(kept).finalText, "三百五十/shown");

    // The retry object going away first ends its tasks quietly.
    gate = std::make_shared<test::Gate>();
    const std::string later = failedRecord();
    retry->retryRecord(record(later));
    drain();
    retry.reset();
    gate->release();
    drain();
    // The phase set at the start of the retry is still there: neither a success nor a failure was
    // written once the retry object was gone.
    EXPECT_EQ(record(later).phase, ProcessingPhase::asrProcessing);
}

}  // namespace
}  // namespace kh
