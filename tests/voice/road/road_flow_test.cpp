// The whole-utterance road of the voice manager with scripted recognisers, and the presentation
// over the real history store: fallbacks and errors, aborts, stale capsules, proofreading
// failures and the editor mode.
#include <map>

#include "../manager/manager_test_support.h"
#include "../manager/presentation_double.h"
#include "asr/asr_error.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_audio_input.h"
#include "support/microphone_capture.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/error_reporting.h"
#include "voice/manager/history_voice_history.h"
#include "voice/manager/presentation.h"
#include "voice/manager/revisions.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {
namespace {

using Kind = VoiceInputState::Kind;

// A scripted whole-utterance step: a text, an error, or a wait until released.
struct Script {
    // Without a text the step answers with an empty string. The error wins over the text when both
    // are set, and the gate is waited for before either.
    std::optional<std::string> text;
    std::exception_ptr error;
    std::shared_ptr<test::Gate> gate;
};

class Road : public test::VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        history = std::make_unique<RecognitionHistoryManager>(dir.path() / "history.json",
                                                              dir.path() / "audio", *settings);
        VoiceManagerDeps deps;
        deps.settings = settings.get();
        deps.clock = &clock;
        deps.capture = &capture;
        deps.overlay = &overlay;
        // The keys are empty in every test here. The cloud cases still run because runASR is
        // replaced below.
        deps.cloudKeys = [] { return doubao::Keys{}; };
        manager = std::make_unique<VoiceInputManager>(deps);
        // The adapter makes the manager write into the same store that the presenter uses, so
        // failed and successful recordings end up in one list for the tests to read.
        storeHistory = std::make_unique<HistoryManagerVoiceHistory>(*history);
        manager->attachHistory(storeHistory.get());
        revisions = std::make_unique<RecognitionRevisions>(*settings, &clock);

        PresentationDeps p;
        p.settings = settings.get();
        p.clock = &clock;
        p.history = history.get();
        presentation.generation = 1;  // the first recording's capsule
        p.overlay = &presentation;
        p.postprocess = [](const std::string& text, bool) {
            RecognitionPostprocessResult r;
            r.raw = text;
            // The learning text and the shown text get different suffixes, so a test can tell
            // which of them went to the router, the history or the revision.
            r.itn = r.programming = r.learning = text + "/learn";
            r.display = text + "/shown";
            return r;
        };
        p.routeAsrText = [this](const std::string& text, const std::string& learning) {
            // The history record exists before anything is routed.
            routedWithHistory.push_back(!history->records().empty() && history->records()[0].text == text);
            routed.push_back(text + "|" + learning);
        };
        p.typeText = [this](const std::string& text) { typed.push_back(text); };
        p.recordHourlyStat = [this](const std::string& key) { ++counted[key]; };
        // Read at each call, so a test can change trusted between two submissions.
        p.inputTrusted = [this] { return trusted; };
        p.beginRevision = [this](const std::string& l) { revisions->begin(l); };
        p.appendRevision = [this](const std::string& l) { revisions->append(l); };
        // The presenter has no link to the manager of its own. The text it presents becomes the
        // manager's last recognised text through this call.
        p.publishText = [this](const std::string& t) { manager->setLastRecognizedText(t); };
        presenter = std::make_unique<ResultPresenter>(p);

        // The road belongs to the manager, so its steps can only be replaced once the manager
        // exists, and this has to be done before the first recording.
        RecognitionRoad& road = manager->recognitionRoad();
        road.runASR = [this](std::string, ASRContext, double limit,
                             TaskHandle task) -> QCoro::Task<std::string> {
            limits.push_back(limit);
            // The script is copied before the wait. A recognition that is already running keeps
            // its own text, error and gate, whatever the test puts into asr afterwards.
            const Script s = asr;
            if (s.gate) co_await s.gate->control->ended();
            // Opening the gate ends the wait normally even for a cancelled task, so the
            // cancellation is checked here by hand. The task may be null, and then there is
            // nothing to check.
            if (task && task->cancelled()) throw TaskCancelled();
            if (s.error) std::rethrow_exception(s.error);
            co_return s.text.value_or("");
        };
        road.fallbackLocalASR = [this](std::string, ASRContext) -> QCoro::Task<std::optional<std::string>> {
            ++fallbackCalls;
            std::optional<std::string> answer = fallback;  // co_return of a member would move it out
            co_return answer;
        };
        road.presentEditor = [this](std::string text, RecognitionSource source, std::string method,
                                    std::optional<int> session, TaskHandle task) -> QCoro::Task<void> {
            // The label is noted before the presenter runs, so methods also lists presentations
            // that are later dropped, for example on a stale capsule.
            methods.push_back(method);
            co_await presenter->presentEditor(std::move(text), source, std::move(method), session, task);
        };
        // The presentation double keeps the retry function, which is how the tests press the
        // overlay's retry.
        road.showError = [this](const std::string& m, std::optional<int> s, std::function<void()> retry) {
            presentation.showError(m, s, std::move(retry));
        };
    }
    void TearDown() override {
        // A recognition still held at the gate is released and run to its end first. The manager
        // then goes before the base class takes down what it was built on.
        if (asr.gate) asr.gate->release();
        drain();
        manager.reset();
        VoiceFixture::TearDown();
    }
    // One whole recording: start, 8,000 samples of a constant value, stop, then run the tasks. On
    // return the recognition has ended, or it is waiting at the script's gate. An ASSERT that
    // fails here leaves only this helper and not the test that called it.
    void utterance() {
        manager->toggleRecording();
        ASSERT_EQ(manager->state().kind, Kind::recording);
        input.play(std::vector<std::int16_t>(8000, 500));
        manager->toggleRecording();
        drain();
    }
    void useCloud() { settings->set("asrEngine", "doubao"); }

    // The capture holds a reference to this input, so the input has to be declared first.
    FakeAudioInput input;
    test::MicrophoneCapture capture{input};
    test::RecordingOverlay overlay;
    test::RecordingPresentation presentation;
    std::unique_ptr<RecognitionHistoryManager> history;
    std::unique_ptr<HistoryManagerVoiceHistory> storeHistory;
    std::unique_ptr<VoiceInputManager> manager;
    std::unique_ptr<RecognitionRevisions> revisions;
    std::unique_ptr<ResultPresenter> presenter;
    Script asr;
    std::optional<std::string> fallback;
    int fallbackCalls = 0;
    std::vector<double> limits;
    std::vector<std::string> methods, routed, typed;
    std::map<std::string, int> counted;  // the hourly counters
    bool trusted = true;                 // input can be posted
    // One entry for each routed text, true if the newest history record already held that text at
    // that moment.
    std::vector<bool> routedWithHistory;
};

// One row of the table: the engine, what the recogniser and the offline second chance give, and
// what must be seen afterwards.
struct OutcomeCase {
    const char* name;
    bool cloud;
    std::optional<std::string> text;
    bool fails;
    // Some rows set a fallback that must not be used. The "x" in the local rows would show up if
    // the offline step were asked by mistake.
    std::optional<std::string> fallback;
    // Expected:
    int fallbackCalls;
    std::string method;  // empty: nothing presented
    Kind state;
    std::string errorShown;  // the reason the overlay shows (a text key), empty: none
    std::string recordText;  // the short text of the failed record
    bool failedRecordWithAudio;
};

class Outcomes : public Road, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcomes, FallbackAndErrorTable) {
    const OutcomeCase c = GetParam();
    if (c.cloud) useCloud();
    asr.text = c.text;
    // The kind of failure goes with the engine: a time-out for the cloud, a model that is not
    // ready for the local recogniser.
    if (c.fails) {
        asr.error = c.cloud
                        ? std::make_exception_ptr(ASRError(ASRError::Kind::timeout))
                        : std::make_exception_ptr(FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady));
    }
    fallback = c.fallback;
    utterance();
    EXPECT_EQ(fallbackCalls, c.fallbackCalls);
    if (c.method.empty()) {
        EXPECT_TRUE(methods.empty());
        EXPECT_TRUE(routed.empty());
    } else {
        ASSERT_EQ(methods.size(), 1u);
        // The label shows the path taken: the plain engine name, or the combined one when the
        // cloud failed and the offline text was used.
        EXPECT_EQ(methods[0], c.method);
        ASSERT_EQ(routed.size(), 1u);
        EXPECT_EQ(overlay.sourceLabel, c.method);
    }
    EXPECT_EQ(manager->state().kind, c.state);
    const bool shown = std::find(presentation.calls.begin(), presentation.calls.end(),
                                 "error:" + AppL10n::tr(c.errorShown)) != presentation.calls.end();
    EXPECT_EQ(shown, !c.errorShown.empty()) << ::testing::PrintToString(presentation.calls);
    // The empty check comes first because the later parts read record 0. A kept failure needs the
    // failed flag, the short text, the audio mark and the audio file itself, so that it can be
    // retried later.
    const bool failedKept = !history->records().empty() && !history->records()[0].isSuccess &&
                            history->records()[0].errorMessage == std::optional<std::string>(c.recordText) &&
                            history->records()[0].hasWavData &&
                            std::filesystem::exists(history->audioFile(history->records()[0].id));
    EXPECT_EQ(failedKept, c.failedRecordWithAudio);
    if (c.state == Kind::error) {
        // On the cloud road the offline step was tried and gave nothing, which the log tells apart
        // from the local road, where there is no second chance.
        EXPECT_TRUE(logHas(c.cloud ? "fallback_used=local_asr_failed" : "fallback_used=none")) << log();
        // 3.1 s is just past the hold, so the error state must have ended by itself.
        advance(Millis(3100), Millis(100));
        EXPECT_EQ(manager->state().kind, Kind::idle);  // the 3 s hold ends
    }
    // Exactly one call with the 15 s limit. The offline second chance goes through
    // fallbackLocalASR and is not counted here.
    EXPECT_EQ(limits, std::vector<double>{15.0});
}

// An empty text and an error part ways when no fallback helps. In cloudEmptyNoFallback the offline
// step is asked once, the state returns to idle and no failed record is kept. In
// cloudTimeoutNoModel it is also asked once, but the state becomes error and the audio is kept.
// The row names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Road, Outcomes,
    ::testing::Values(
        OutcomeCase{"localText", false, "你好", false, std::nullopt, 0, "本地", Kind::idle, "", "", false},
        OutcomeCase{"cloudText", true, "你好", false, std::nullopt, 0, "豆包云端", Kind::idle, "", "", false},
        // Nothing heard: no failure and nothing to retry, but the overlay says so.
        OutcomeCase{"localEmpty", false, "", false, "x", 0, "", Kind::idle, "未识别到语音", "", false},
        OutcomeCase{"cloudEmptyFallback", true, "", false, "兜底", 1, "豆包失败·本地兜底", Kind::idle, "", "",
                    false},
        OutcomeCase{"cloudEmptyNoFallback", true, "", false, std::nullopt, 1, "", Kind::idle, "未识别到语音",
                    "", false},
        OutcomeCase{"cloudTimeoutFallback", true, std::nullopt, true, "兜底", 1, "豆包失败·本地兜底",
                    Kind::idle, "", "", false},
        OutcomeCase{"cloudTimeoutNoModel", true, std::nullopt, true, std::nullopt, 1, "", Kind::error,
                    "语音识别超时 (15s)", "ASR Timeout", true},
        OutcomeCase{"localNoModel", false, std::nullopt, true, "x", 0, "", Kind::error, "本地 ASR 模型未就绪",
                    "ASR Failed", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The overlay says why a recognition failed, in the interface language, with no technical detail;
// the history keeps the short text.
TEST_F(Road, TheFailureReasonIsShownInTheInterfaceLanguage) {
    // The texts are looked up through the standard store, so it has to point at this fixture's
    // settings for the language set in the loop to take effect.
    SettingsStore::setStandard(settings.get());
    struct Case {
        const char* language;
        std::exception_ptr error;
        const char* shown;
    };
    // The first three rows show one error in three languages. In the fourth the path and library
    // name must not reach the overlay, and in the last an error of another type gets the general
    // text.
    const Case cases[] = {
        {"zh-Hans", std::make_exception_ptr(FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady)),
         "本地 ASR 模型未就绪"},
        {"en", std::make_exception_ptr(FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady)),
         "The local ASR model is not ready"},
        {"zh-Hant", std::make_exception_ptr(FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady)),
         "本機 ASR 模型未就緒"},
        {"en",
         std::make_exception_ptr(FunASRSeacoError(FunASRSeacoError::Kind::engineInitFailed,
                                                  "/models/x (libfunasr.so: not found)")),
         "The local recognition engine cannot start"},
        {"zh-Hans", std::make_exception_ptr(std::runtime_error("socket closed")), "语音识别失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language + std::string(" ") + c.shown);
        settings->set("appLanguageOverride", std::string(c.language));
        asr.error = c.error;
        // SetUp's generation 1 stands for the first recording's capsule, but this loop makes five
        // recordings, so the fixed number is dropped.
        presentation.generation.reset();
        utterance();
        ASSERT_EQ(manager->state().kind, Kind::error);
        EXPECT_EQ(presentation.calls.back(), std::string("error:") + c.shown);
        // The history text is compared with the short message for the same error and not with the
        // translated words above. Record 0 is the newest one.
        EXPECT_EQ(history->records()[0].errorMessage, shortErrorMessage(c.error));
        // The hold has to run out before the next case, since each recording here starts from
        // idle.
        advance(Millis(3100), Millis(100));
        ASSERT_EQ(manager->state().kind, Kind::idle);
    }
    // The settings belong to the fixture and go away with it, so the standard store must not keep
    // pointing at them.
    SettingsStore::setStandard(nullptr);
}

TEST_F(Road, AbortDuringRecognitionPresentsNothing) {
    asr.text = "你好";
    asr.gate = std::make_shared<test::Gate>();
    utterance();
    EXPECT_EQ(manager->state().kind, Kind::processing);
    // The cancel comes before the gate opens, so the recogniser's answer is on its way when the
    // task has already been given up.
    manager->cancelActiveRecognition();
    asr.gate->release();
    drain();
    EXPECT_TRUE(methods.empty());
    EXPECT_TRUE(routed.empty());
    // An abort is not a failure, so there is no failed record to retry either.
    EXPECT_TRUE(history->records().empty());
    EXPECT_EQ(manager->state().kind, Kind::idle);
}

TEST_F(Road, RetryFromTheErrorRecognisesTheSameAudioOnceMore) {
    asr.error = std::make_exception_ptr(FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady));
    utterance();
    ASSERT_EQ(manager->state().kind, Kind::error);
    ASSERT_TRUE(presentation.retry);
    // The script is changed before the retry is pressed, because the new runASR call copies it
    // when it starts.
    asr.error = nullptr;
    asr.text = "再来";
    presentation.retry();
    drain();
    // The router gets the shown text and the learning text of the second attempt, joined by a bar.
    EXPECT_EQ(routed, std::vector<std::string>{"再来/shown|再来/learn"});
    EXPECT_EQ(manager->state().kind, Kind::error) << "the retry leaves the manager's state alone";
    // The state stays at error, yet the presenter has published the new text to the manager.
    EXPECT_EQ(manager->lastRecognizedText(), std::optional<std::string>("再来/shown"));
    advance(std::chrono::milliseconds(VoiceInputManager::kErrorHoldMs + 100));
    EXPECT_EQ(manager->state().kind, Kind::idle);
}

// The overlay's retry is not the active recognition: it leaves the voice state as it is, and
// cancelling the active recognition (the double Escape) does not stop it.
TEST_F(Road, TheOverlayRetryLeavesTheVoiceManagerAlone) {
    asr.error = std::make_exception_ptr(FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady));
    utterance();
    ASSERT_TRUE(presentation.retry);
    // The error hold is allowed to end first. The manager is then idle before the counter is
    // connected, and a change counted later can only come from the retry.
    advance(std::chrono::milliseconds(VoiceInputManager::kErrorHoldMs + 100));
    ASSERT_EQ(manager->state().kind, Kind::idle);
    int changes = 0;
    QObject::connect(manager.get(), &VoiceInputManager::changed, [&] { ++changes; });

    asr.error = nullptr;
    asr.text = "再来";
    // The gate holds the retry halfway, so the state can be checked while it runs and not only
    // after it has ended.
    asr.gate = std::make_shared<test::Gate>();
    presentation.retry();
    drain();
    // The 1 is the capsule generation of the recording that failed, so the retry does not open a
    // new capsule.
    EXPECT_EQ(overlay.calls.back(), "showProcessing(,1)") << "on the failed recording's capsule";
    EXPECT_EQ(manager->state().kind, Kind::idle) << "no processing state for the retry";
    EXPECT_EQ(changes, 0);
    // Nothing is active in the manager at this point. The retry is waiting in runASR and would
    // throw TaskCancelled after the gate if this call reached its task.
    manager->cancelActiveRecognition();
    asr.gate->release();
    drain();
    EXPECT_EQ(routed, std::vector<std::string>{"再来/shown|再来/learn"}) << "the retry ran to its end";
    EXPECT_EQ(manager->state().kind, Kind::idle);

    // Failing again: the error is shown with a retry, and still the state stays as it was.
    asr.gate.reset();
    asr.error = std::make_exception_ptr(ASRError(ASRError::Kind::timeout));
    // Taking the function out empties the slot, so the check below proves that the second failure
    // supplied a new retry. It also keeps the running function from being replaced in the member
    // by showError.
    const auto retry = std::exchange(presentation.retry, nullptr);
    retry();
    drain();
    EXPECT_EQ(presentation.calls.back(), "error:" + overlayErrorReason(asr.error));
    EXPECT_TRUE(presentation.retry);
    EXPECT_EQ(manager->state().kind, Kind::idle);
}

// The overlay's retry on the cloud engine: no offline second chance, no method label, and a
// second failure shows the error again with a retry that still works.
TEST_F(Road, OverlayRetryNeverFallsBackAndFailsAgainWithAWorkingRetry) {
    settings->set("asrEngine", "doubao");
    // With an offline text at hand the first time-out ends in a presented result, which sets
    // fallbackCalls to 1.
    fallback = "兜底";
    asr.error = std::make_exception_ptr(ASRError(ASRError::Kind::timeout));
    utterance();
    ASSERT_EQ(manager->state().kind, Kind::idle) << "the first failure took the offline second chance";
    ASSERT_EQ(fallbackCalls, 1);

    // The second recording finds no offline text, so it ends in an error and leaves a retry to
    // press. The offline step was still asked, which makes the count 2.
    fallback.reset();
    utterance();
    ASSERT_EQ(manager->state().kind, Kind::error);
    ASSERT_EQ(fallbackCalls, 2);
    // The fallback is put back before the retries. If a retry did ask the offline recogniser, it
    // would get a text and the count would rise to 3.
    fallback = "兜底";
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(presentation.retry);
        const auto retry = std::exchange(presentation.retry, nullptr);
        retry();
        // Moving the clock also runs the retry's tasks. After the first pass the manager's error
        // hold is over as well, so the second retry starts from idle.
        advance(std::chrono::milliseconds(VoiceInputManager::kErrorHoldMs + 100));
        EXPECT_EQ(fallbackCalls, 2) << "a retry never asks the offline recogniser";
        EXPECT_EQ(presentation.calls.back(), "error:" + overlayErrorReason(asr.error));
    }
    asr.error = nullptr;
    asr.text = "再来";
    // The double still stands at generation 1, while this retry belongs to the second recording.
    // Without the new number the capsule would count as stale and the text would not be routed.
    presentation.generation = overlay.capsuleGeneration();  // the second recording's capsule
    ASSERT_TRUE(presentation.retry);
    presentation.retry();
    drain();
    EXPECT_EQ(methods.back(), "") << "a retry presents with an empty method label";
    EXPECT_EQ(routed.back(), "再来/shown|再来/learn");
}

TEST_F(Road, HistoryIsWrittenBeforeRoutingAndAStaleCapsuleIsNotRouted) {
    asr.text = "第一";
    utterance();
    // A single true entry: the text was routed once, and its record was already in the store.
    ASSERT_EQ(routedWithHistory, std::vector<bool>{true});
    const RecognitionRecord r = history->records()[0];
    EXPECT_EQ(r.rawText, std::optional<std::string>("第一"));
    EXPECT_EQ(r.finalText, std::optional<std::string>("第一/shown"));
    EXPECT_EQ(r.asrEngineName, std::optional<std::string>("本地"));
    EXPECT_EQ(r.postprocessStrategy, std::optional<std::string>("normal+programming"));
    // The audio is not kept after a success, in contrast to the failed records in the table above.
    EXPECT_FALSE(r.hasWavData);

    presentation.generation = 99;  // a newer recording took the capsule
    asr.text = "第二";
    utterance();
    EXPECT_EQ(routed.size(), 1u);              // never routed
    EXPECT_EQ(history->records().size(), 2u);  // but kept in the history
}

// Starts a presentation without waiting for it and stores its result in out when it ends. If
// presentEditor throws, out keeps its old value. The presenter and out must both live until the
// task has ended.
QCoro::Task<void> present(ResultPresenter& p, std::string text, TaskHandle task,
                          std::optional<std::string>* out) {
    *out = co_await p.presentEditor(std::move(text), RecognitionSource::microphone, "", std::nullopt, task);
}

TEST_F(Road, ProofreadingFailureKeepsTheUnproofreadTextAndIsRecorded) {
    settings->set("deepseekPostprocessEnabled", true);
    // SetUp leaves proofread unset, so the test puts its own step into the presenter's
    // dependencies before presenting.
    presenter->deps().proofread = [](std::string) -> QCoro::Task<std::optional<ProofreadAttempt>> {
        // Only the error and the model are filled in. With no text in the attempt the presenter
        // has to go on with the text it had.
        ProofreadAttempt a;
        a.error = "超时";
        a.model = "deepseek-v4-flash";
        co_return a;
    };
    std::optional<std::string> out;
    present(*presenter, "帮我看一下这个函数为什么会报错", TaskControl::make(), &out);
    drain();
    ASSERT_EQ(routed.size(), 1u);
    // The result handed back is the shown text from the post-processing step, the same one that
    // was routed.
    EXPECT_EQ(out, std::optional<std::string>("帮我看一下这个函数为什么会报错/shown"));
    const RecognitionRecord r = history->records()[0];
    EXPECT_EQ(r.postprocessStrategy, std::optional<std::string>("normal+programming+deepseek-faithful"));
    EXPECT_EQ(r.llmError, std::optional<std::string>("超时"));
    EXPECT_EQ(r.llmModel, std::optional<std::string>("deepseek-v4-flash"));
    EXPECT_FALSE(r.llmText);
    EXPECT_EQ(r.asrEngineName, std::optional<std::string>("local"));  // empty method: from the setting
    EXPECT_TRUE(logHas("[DeepSeekPostprocess] fallback: 超时"));

    // Cancelled during proofreading: nothing stored, shown or routed.
    auto gate = std::make_shared<test::Gate>();
    // This step would give a valid text once the gate opens, so only the cancellation can keep it
    // from being stored and routed.
    presenter->deps().proofread = [gate](std::string t) -> QCoro::Task<std::optional<ProofreadAttempt>> {
        co_await gate->control->ended();
        ProofreadAttempt a;
        a.text = t;
        co_return a;
    };
    const TaskHandle task = TaskControl::make();
    present(*presenter, "帮我看一下这个函数为什么会报错", task, &out);
    // The order matters: the task is cancelled first, and the proofreading result arrives only
    // afterwards.
    task->cancel();
    gate->release();
    drain();
    // Both counts are still those of the first half, so the cancelled presentation added neither a
    // routed text nor a record.
    EXPECT_EQ(routed.size(), 1u);
    EXPECT_EQ(history->records().size(), 1u);
}

TEST_F(Road, EditorModeTwoUtterancesGoToOneRevisionAndTheSubmitIsTyped) {
    // With the capsule switched off in the double, the presenter sends the text to the editor
    // instead of the router.
    presentation.capsule = false;
    asr.text = "第一句";
    utterance();
    asr.text = "第二句";
    utterance();
    // The first utterance opens the editor, and the second is added to it because the editor is
    // still open.
    EXPECT_EQ(presentation.calls, (std::vector<std::string>{"editor:第一句/shown", "append:第二句/shown"}));
    ASSERT_TRUE(revisions->pending());
    // Checked with ASSERT since the two lines below index the segments. They hold the learning
    // texts, while the editor was given the shown ones.
    ASSERT_EQ(revisions->pending()->segments.size(), 2u);
    EXPECT_EQ(revisions->pending()->segments[0].asrText, "第一句/learn");
    EXPECT_EQ(revisions->pending()->segments[1].asrText, "第二句/learn");
    // In this mode nothing is sent by recognition alone; the text leaves only when the editor is
    // submitted.
    EXPECT_TRUE(routed.empty());
    presentation.submit("");
    EXPECT_TRUE(typed.empty());
    EXPECT_TRUE(counted.empty()) << "an empty submission counts nothing";
    presentation.submit("改过的两句");
    // The submitted text is typed as the user left it and not as it was recognised.
    EXPECT_EQ(typed, std::vector<std::string>{"改过的两句"});
    EXPECT_EQ(counted, (std::map<std::string, int>{{"injection_total_count", 1}}));
    // Typed while input cannot be posted: counted as a failure too.
    trusted = false;
    presentation.submit("再来一句");
    // Two submissions with text make a total of 2, the empty one being left out, and only the last
    // of them was made without trusted input, which gives 1 failure.
    EXPECT_EQ(counted,
              (std::map<std::string, int>{{"injection_total_count", 2}, {"injection_failure_count", 1}}));
}

}  // namespace
}  // namespace kh
