// The hotkey road of VoiceInputManager over the port capture and the fake microphone, scripted
// local sessions and a recording overlay and history, in virtual time.

#include "voice/manager/voice_input_manager.h"
#include "support/microphone_capture.h"

#include "l10n/app_l10n.h"
#include "manager_test_support.h"
#include "platform/fake/fake_audio_input.h"

#include <QSignalSpy>

namespace kh {
namespace {

using Kind = VoiceInputState::Kind;

// The port capture, with a permission prompt whose answer the test gives later.
class PromptCapture final : public VoiceCapture {
public:
    // Inside the initialisers input names the parameter, which hides the member of the same name.
    // That matters because inner is declared first and so is built before the member reference is
    // bound.
    explicit PromptCapture(AudioInput& input) : inner(input), input(input) {}
    MicPermission permission() const override { return inner.permission(); }
    // Counts the request before choosing a path, so a prompt still waiting for its answer is
    // counted too. Without deferAnswer the fake microphone answers through inner; with it the
    // coroutine stays suspended until the test releases answerGate.
    QCoro::Task<bool> requestPermission() override {
        ++requests;
        if (!deferAnswer) {
            const bool granted = co_await inner.requestPermission();
            co_return granted;
        }
        // The local copy keeps the gate alive in the coroutine frame for the whole wait, even if
        // the member is given another gate meanwhile.
        const auto gate = answerGate;
        co_await gate->control->ended();
        // Read after the wait, so a test may change answer up to the moment it releases the gate.
        co_return answer;
    }
    // The count goes up before the inner start is tried, so a start that fails counts as well. A
    // value of 0 therefore means that the manager never asked for a capture.
    std::optional<std::string> startRecording() override {
        ++starts;
        return inner.startRecording();
    }
    std::string stopRecording() override { return inner.stopRecording(); }
    bool isRecording() const override { return inner.isRecording(); }
    void setOnPCMChunk(PcmChunkHandler h) override { inner.setOnPCMChunk(std::move(h)); }

    test::MicrophoneCapture inner;
    AudioInput& input;
    bool deferAnswer = false;
    bool answer = true;
    std::shared_ptr<test::Gate> answerGate = std::make_shared<test::Gate>();
    int requests = 0;
    int starts = 0;
};

// A device link driven by plain fields: a test sets receiving or one of the names, and the manager
// sees the new value the next time it asks. Both names start empty, as for a device that was never
// connected.
class FakeDevice final : public DeviceAudioLink {
public:
    bool isReceivingAudio() const override { return receiving; }
    void setOnPCMChunk(SampleHandler h) override { handler = std::move(h); }
    std::optional<std::string> connectedDeviceName() const override { return connected; }
    std::optional<std::string> memorizedDeviceName() const override { return memorized; }
    bool receiving = false;
    SampleHandler handler;
    std::optional<std::string> connected, memorized;
};

// One manager over fakes that belong to the fixture. SetUp builds the default manager through
// make(); a test that needs other dependencies builds a new one over the same fakes, so counters
// such as capture.starts run on across managers within a test.
class Manager : public test::VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        models = std::make_unique<test::FakeLocalModels>(dir.path() / "models");
        project.prepareGate = std::make_shared<test::Gate>();  // streams stay on the general engine
        make();
    }
    // Opens the permission gate, the project engine's gate and the start and finish gates of every
    // session while the manager still exists. A coroutine that a test left suspended can then
    // resume against a live manager instead of a destroyed one.
    void TearDown() override {
        capture.answerGate->release();
        project.prepareGate->release();
        for (auto* e : {&general, &project})
            for (auto& s : e->sessions) {
                s->startGate->release();
                s->finishGate->release();
            }
        // The manager goes before the base fixture is torn down, because its dependencies hold raw
        // pointers to settings and clock as well as to the fakes.
        manager.reset();
        VoiceFixture::TearDown();
    }
    // Builds the manager, or replaces the present one. In a replacement the new manager is
    // constructed before the assignment destroys the old one, so for a moment both exist over the
    // same fakes.
    void make(bool headless = false) {
        VoiceManagerDeps deps;
        deps.settings = settings.get();
        deps.clock = &clock;
        deps.capture = &capture;
        deps.overlay = &overlay;
        deps.headless = headless;
        // Empty keys: with this manager a test cannot count on the cloud engine. The table of
        // recognisers further down builds its own manager for that.
        deps.cloudKeys = [] { return doubao::Keys{}; };
        manager = std::make_unique<VoiceInputManager>(deps);
        manager->attachHistory(&history);
        // The null argument is the offline recogniser. Without it a finished recording has only
        // the stream result or a hook set on recognitionRoad() to turn it into text.
        manager->attachLocalRecognition(models.get(), nullptr, &general, &project);
        manager->attachDeviceLink(&device);
    }
    // Starts a recording with a toggle and plays the samples into it, leaving it running; the
    // caller stops it with a second toggle. A failed ASSERT here returns from this helper only,
    // and the calling test goes on.
    void record(std::size_t samples = 8000) {
        manager->toggleRecording();
        ASSERT_EQ(manager->state().kind, Kind::recording);
        input.play(std::vector<std::int16_t>(samples, 500));
    }

    FakeAudioInput input;
    // Has to stay below input: members are initialised in the order of declaration, and this one
    // keeps a reference to the microphone.
    PromptCapture capture{input};
    test::RecordingOverlay overlay;
    test::FakeHistory history;
    FakeDevice device;
    test::FakeStreamingEngine general{"general"};
    test::FakeStreamingEngine project{"project"};
    std::unique_ptr<test::FakeLocalModels> models;
    std::unique_ptr<VoiceInputManager> manager;
};

// One row of the table: the permission before the toggle, the one the fake reports once it was
// asked for, whether the manager is headless, then the state and the capture expected afterwards.
struct PermissionCase {
    MicPermission permission;
    MicPermission afterRequest;
    bool headless;
    Kind after;
    bool captureStarted;
};

class PermissionTable : public Manager, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionTable, TheToggleFromIdleFollowsTheMicrophonePermission) {
    const auto c = GetParam();
    input.perm = c.permission;
    input.permissionAfterRequest = c.afterRequest;
    // The headless flag is handed over only at construction, so the manager from SetUp, built with
    // false, has to be replaced.
    make(c.headless);
    manager->toggleRecording();
    EXPECT_EQ(manager->state().kind, c.after);
    EXPECT_EQ(input.isCapturing(), c.captureStarted);
    if (c.after == Kind::error) {
        EXPECT_EQ(manager->state().message, AppL10n::tr("麦克风权限未授权"));
        EXPECT_FALSE(manager->activeIntent());
        EXPECT_FALSE(manager->activeCapsuleSession());
        EXPECT_TRUE(overlay.calls.empty()) << "no overlay for a refused start";
        EXPECT_TRUE(general.sessions.empty()) << "no stream for a refused start";
        advance(Millis(3000), Millis(500));
        EXPECT_EQ(manager->state().kind, Kind::idle) << "the error gives way after 3 s";
    } else {
        EXPECT_EQ(manager->activeIntent(), VoiceIntent::asrInject);
        // The count of capsule sessions belongs to the manager: the first recording of a newly
        // built one has session 1.
        EXPECT_EQ(manager->activeCapsuleSession(), 1);
        EXPECT_EQ(general.sessions.size(), 1u) << "a stream opens with the recording";
    }
}

// The second and fourth rows differ only in headless. Both would get a grant if they asked, yet
// the headless one ends in the error, so an undetermined permission counts as a refusal there.
INSTANTIATE_TEST_SUITE_P(
    Permissions, PermissionTable,
    ::testing::Values(
        PermissionCase{MicPermission::granted, MicPermission::granted, false, Kind::recording, true},
        PermissionCase{MicPermission::notDetermined, MicPermission::granted, false, Kind::recording, true},
        PermissionCase{MicPermission::notDetermined, MicPermission::denied, false, Kind::error, false},
        PermissionCase{MicPermission::notDetermined, MicPermission::granted, true, Kind::error, false},
        PermissionCase{MicPermission::denied, MicPermission::denied, false, Kind::error, false},
        PermissionCase{MicPermission::restricted, MicPermission::restricted, false, Kind::error, false}));

// A toggle that cannot start a recording changes nothing, and is never silent: the user is told
// why, and the log says so.
TEST_F(Manager, TogglesInEveryStateThatCannotStartOneChangeNothingAndSayWhy) {
    struct Case {
        std::string name;
        VoiceInputState state;
        bool deviceSending;
        std::string told;
        std::string line;
    };
    // The state is set by hand, with no toggle before it, so a recording state here stands for the
    // device's recording and not for the microphone's. The last row shows that a sending device is
    // reported ahead of the state: it is also in the recording state, but logs the line about
    // audio being sent. The user reads the same text in the last three rows, so only the log tells
    // the two reasons apart.
    const std::vector<Case> cases{
        {"processing", VoiceInputState::processing(), false, "上一段语音仍在处理，未开始新的录音",
         "[toggleRecording] not started: the utterance before is still being processed"},
        {"error", VoiceInputState::error("x"), false, "刚才的录音出错了，请稍候再开始录音",
         "[toggleRecording] not started: the last recording ended with an error"},
        {"device recording", VoiceInputState::recording(), false, "设备正在录音，未开始新的录音",
         "[toggleRecording] not started: the device is recording"},
        {"device sending, idle", VoiceInputState::idle(), true, "设备正在录音，未开始新的录音",
         "[toggleRecording] not started: the device is sending audio"},
        {"device sending, recording", VoiceInputState::recording(), true, "设备正在录音，未开始新的录音",
         "[toggleRecording] not started: the device is sending audio"},
    };
    std::vector<std::string> told;
    manager->setToggleRefusedNotice([&told](const std::string& why) { told.push_back(why); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLog::flush();  // lines logged so far go to the file being removed
        // Each case needs a fresh log. The last two expect the same line, so with the old file
        // kept the fifth would pass on what the fourth had written.
        std::filesystem::remove(logFile);
        told.clear();
        manager->setState(c.state);
        device.receiving = c.deviceSending;
        manager->toggleRecording();
        EXPECT_EQ(manager->state(), c.state);
        EXPECT_FALSE(input.isCapturing());
        // Comparing with a list of one also fails when the user is told twice.
        EXPECT_EQ(told, std::vector<std::string>{c.told});
        EXPECT_NE(log().find(c.line), std::string::npos) << log();
    }
}

// The intent is set as soon as the prompt opens, although the state is still idle. It marks the
// toggle as under way, and the state alone would not show that a second press has to be ignored.
TEST_F(Manager, WhileThePromptIsOpenTheStateStaysIdleAndAGrantStartsOnce) {
    input.perm = MicPermission::notDetermined;
    capture.deferAnswer = true;
    manager->toggleRecording();
    manager->toggleRecording();  // a second press while the prompt is open asks nothing more
    EXPECT_EQ(manager->state().kind, Kind::idle);
    EXPECT_EQ(manager->activeIntent(), VoiceIntent::asrInject);
    EXPECT_EQ(capture.requests, 1);
    // Set before the gate opens, because the rest of the toggle runs inside release(): the state
    // is checked right after it, with no drain between.
    input.perm = MicPermission::granted;
    capture.answerGate->release();
    EXPECT_EQ(manager->state().kind, Kind::recording);
    EXPECT_EQ(capture.starts, 1);
}

TEST_F(Manager, AGrantThatArrivesAfterTheStateMovedOnStartsNothing) {
    input.perm = MicPermission::notDetermined;
    capture.deferAnswer = true;
    manager->toggleRecording();
    manager->cancelActiveRecognition();  // clears the intent
    input.perm = MicPermission::granted;
    // The answer is still true, so this is a real grant. It must be dropped because the intent it
    // belonged to is gone, not because the user refused.
    capture.answerGate->release();
    EXPECT_EQ(capture.starts, 0);
    EXPECT_EQ(manager->state().kind, Kind::idle);
}

// What a test keeps of one call to the showError hook. Of the retry callback only its presence is
// kept, as a bool, since the tests ask whether a retry was offered and do not run it.
struct ShownError {
    std::string message;
    std::optional<int> session;
    bool retry = false;
};

TEST_F(Manager, ACaptureThatCannotStartShowsItsMessageAndTheNextToggleWorks) {
    std::vector<ShownError> shown;
    manager->recognitionRoad().showError = [&](const std::string& message, std::optional<int> session,
                                               std::function<void()> retry) {
        shown.push_back({message, session, static_cast<bool>(retry)});
    };
    // The two values feed different things: the raw text makes the fake's start fail, while the
    // message shown to the user is the localised one for the failure kind. The raw text appears in
    // neither the state nor the capsule.
    input.startError = "cannot make the converter";
    input.startFailure = AudioStartFailure::converterFailed;
    manager->toggleRecording();
    EXPECT_EQ(manager->state(), VoiceInputState::error(AppL10n::tr("无法创建音频转换器")));
    ASSERT_EQ(shown.size(), 1u) << "the capsule says why nothing records";
    EXPECT_EQ(shown[0].message, AppL10n::tr("无法创建音频转换器"));
    EXPECT_FALSE(shown[0].retry);
    EXPECT_FALSE(manager->activeIntent());
    EXPECT_TRUE(overlay.calls.empty());
    advance(Millis(3000), Millis(500));
    ASSERT_EQ(manager->state().kind, Kind::idle);
    // An empty startError is enough to let the fake start again; startFailure keeps its old value
    // and has no effect without it.
    input.startError.clear();
    manager->toggleRecording();
    EXPECT_EQ(manager->state().kind, Kind::recording);
}

TEST_F(Manager, AStreamingResultIsPresentedWithTheStreamingLabelAndTheRoadResets) {
    QSignalSpy spy(manager.get(), &VoiceInputManager::textRecognized);
    // The script has to be in place before record(), because the stream's session is opened
    // together with the recording.
    general.nextScript.finalText = "你好世界";
    record();
    manager->toggleRecording();
    drain();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString().toStdString(), "你好世界");
    EXPECT_EQ(spy[0][1].toString().toStdString(), AppL10n::tr("本地流式"));
    // The whole list is compared, so an extra call, such as a dismiss after the result, would fail
    // the test too.
    EXPECT_EQ(overlay.calls, (std::vector<std::string>{"showButtonA(suppress)",
                                                       "showProcessing(" + AppL10n::tr("本地流式") + ",1)"}));
    EXPECT_EQ(overlay.sourceLabel, AppL10n::tr("本地流式"));
    EXPECT_EQ(manager->state().kind, Kind::idle);
    EXPECT_FALSE(manager->activeIntent());
    EXPECT_FALSE(manager->activeCapsuleSession());
    EXPECT_EQ(manager->lastRecognizedText(), "你好世界");
    // Every sample played reached the stream: stopping must not cut off audio that the microphone
    // had already delivered.
    EXPECT_EQ(general.sessions[0]->totalFed(), 8000u);
}

TEST_F(Manager, WithoutAStreamResultTheWholeUtteranceGoesToRecognitionWithItsAudio) {
    // With no session to give a result, the stop has to hand the complete recording to the
    // recognizeWAV hook set below.
    models->hasStreamingDir = false;  // no local stream can open
    std::string handed;
    manager->recognitionRoad().recognizeWAV = [&](std::string wav, RecognitionSource source,
                                                  std::optional<int> s, TaskHandle) -> QCoro::Task<void> {
        handed = wav;
        EXPECT_EQ(source, RecognitionSource::microphone);
        EXPECT_EQ(s, 1);
        co_return;
    };
    record(16'000);
    manager->toggleRecording();
    drain();
    // A WAV header of 44 bytes and 16,000 samples of two bytes each, 32,044 bytes in all.
    EXPECT_EQ(handed.size(), 44u + 32'000u);
    EXPECT_EQ(handed.substr(0, 4), "RIFF");
}

// Here there is neither a stream, nor an offline recogniser, nor a recognizeWAV hook. The
// recording cannot become text, so it must end as a failed record with its full WAV, and the error
// must not block the next toggle.
TEST_F(Manager, WithoutAWholeUtteranceRecogniserTheRecordingStaysInTheHistory) {
    models->hasStreamingDir = false;
    record(16'000);
    manager->toggleRecording();
    drain();
    ASSERT_EQ(history.list.size(), 1u);
    EXPECT_FALSE(history.list[0].isSuccess);
    EXPECT_EQ(history.list[0].phase, ProcessingPhase::failed);
    EXPECT_EQ(history.keptWavs[0].size(), 44u + 32'000u);
    EXPECT_EQ(manager->state(), VoiceInputState::error(AppL10n::tr("本地 ASR 模型未就绪")));
    advance(Millis(3000), Millis(500));
    EXPECT_EQ(manager->state().kind, Kind::idle);
    manager->toggleRecording();
    EXPECT_EQ(manager->state().kind, Kind::recording) << "the next toggle works";
}

// Models found missing are looked at again when a recording is asked for: a model folder that came
// back while the application runs is used at once; one still missing is refused as before.
TEST_F(Manager, AModelFolderThatCameBackIsUsedWithoutARestart) {
    models->offline = models->streaming = LocalModelState::notDownloaded;
    // The fake keeps what it reports now apart from what a check will find. Both are set to
    // missing, so that checking again changes nothing until the folder is back.
    models->offlineAfterCheck = models->streamingAfterCheck = LocalModelState::notDownloaded;
    models->hasStreamingDir = false;
    // This first check is what makes the models known to be missing. Models that were never
    // checked do not stop a recording, as the localNotCheckedYet row of the table below shows.
    manager->localAvailability().refreshLocalRecognitionState();
    drain();
    const int firstChecks = models->localChecks;
    manager->toggleRecording();
    drain();
    EXPECT_EQ(manager->state(), VoiceInputState::error(AppL10n::tr("本地 ASR 模型未就绪")));
    EXPECT_EQ(capture.starts, 0);
    EXPECT_GT(models->localChecks, firstChecks) << "the files are looked at again before refusing";
    advance(Millis(3000), Millis(500));
    ASSERT_EQ(manager->state().kind, Kind::idle);

    // The folder is back (moved back, or copied in by hand).
    models->offlineAfterCheck = models->streamingAfterCheck = LocalModelState::ready;
    models->hasStreamingDir = true;
    const int checks = models->localChecks;
    manager->toggleRecording();
    drain();
    EXPECT_GT(models->localChecks, checks);
    EXPECT_EQ(manager->state().kind, Kind::recording);
    // One start in total: the refused toggle earlier in the test never reached the capture.
    EXPECT_EQ(capture.starts, 1);
    EXPECT_TRUE(logHas("[ASR local] models checked again offline=ready"));
}

TEST_F(Manager, AFinishThatNeverReturnsStillEndsTheUtteranceWithinTheBound) {
    // Nothing opens the finish gate before TearDown, so within this test only the manager's own
    // time limit can end the utterance.
    general.nextScript.finish = test::SessionScript::Step::waitForGate;
    record();
    manager->toggleRecording();
    // Brackets the limit: after 11.9 s the utterance is still being processed, and 0.2 s later, at
    // 12.1 s, it must be over. A change of the limit has to move both steps, and the 13 s waits in
    // the abort tests as well.
    advance(Millis(11'900), Millis(100));
    EXPECT_EQ(manager->state().kind, Kind::processing);
    advance(Millis(200), Millis(100));
    EXPECT_NE(manager->state().kind, Kind::processing);
    EXPECT_TRUE(manager->streaming().lastStreamEndedAbnormally());
    ASSERT_EQ(history.keptWavs.size(), 1u) << "the audio is kept for a later try";
    EXPECT_TRUE(logHas("[ASR stream] finish 超时/失败("));
}

TEST_F(Manager, AnEmptyStreamResultUsesTheFallbackOrEndsSilently) {
    // Both passes use the same manager, so the first must return to idle or the second could not
    // record.
    for (const bool fallbackText : {true, false}) {
        SCOPED_TRACE(fallbackText);
        QSignalSpy spy(manager.get(), &VoiceInputManager::textRecognized);
        general.nextScript.finalText = "";
        // A coroutine lambda reads its captures from the closure, which lives in the hook and not
        // in the coroutine frame. The hook may therefore be replaced only after the previous pass
        // has been drained.
        manager->recognitionRoad().fallbackLocalASR =
            [fallbackText](std::string, ASRContext) -> QCoro::Task<std::optional<std::string>> {
            if (fallbackText) co_return std::string("兜底文本");
            co_return std::nullopt;
        };
        overlay.calls.clear();
        record();
        manager->toggleRecording();
        drain();
        EXPECT_EQ(manager->state().kind, Kind::idle);
        if (fallbackText) {
            ASSERT_EQ(spy.count(), 1);
            EXPECT_EQ(spy[0][1].toString().toStdString(), AppL10n::tr("豆包失败·本地兜底"));
        } else {
            EXPECT_EQ(spy.count(), 0);
            EXPECT_EQ(overlay.calls.back(), "dismiss(" + std::to_string(overlay.generation) + ")");
            // The history is not cleared between the passes, so an empty list here means that the
            // first pass stored nothing either.
            EXPECT_TRUE(history.list.empty()) << "nothing is stored for an empty result";
        }
    }
}

TEST_F(Manager, TheAbortDuringProcessingDropsTheStreamTheTaskAndThePendingQueue) {
    QSignalSpy spy(manager.get(), &VoiceInputManager::textRecognized);
    bool wholeUtterance = false;
    manager->recognitionRoad().recognizeWAV = [&](std::string, RecognitionSource, std::optional<int>,
                                                  TaskHandle) -> QCoro::Task<void> {
        wholeUtterance = true;
        co_return;
    };
    general.nextScript.finish = test::SessionScript::Step::waitForGate;
    RecognitionRecord kept;
    kept.id = "REC-1";
    // The queue gets one entry that names this record and one without an id. The abort must empty
    // the queue and delete from the history only what an entry names, so removed holds exactly one
    // id.
    history.list = {kept};
    manager->enqueuePendingButtonARecording({std::string("REC-1"), 4});
    manager->enqueuePendingButtonARecording({std::nullopt, 5});
    record();
    manager->toggleRecording();
    // Far below the finish limit, so the abort meets a stop task that is still waiting for the
    // stream.
    advance(Millis(500));
    ASSERT_EQ(manager->state().kind, Kind::processing);
    manager->cancelActiveRecognition();
    drain();
    EXPECT_TRUE(logHas("[ASR] 用户中断识别(ESC×2/✕)→ 取消任务 + 关流式"));
    EXPECT_EQ(manager->state().kind, Kind::idle);
    EXPECT_TRUE(manager->pendingButtonARecordings().empty());
    EXPECT_EQ(history.removed, (std::vector<std::string>{"REC-1"}));
    EXPECT_TRUE(history.list.empty());
    EXPECT_FALSE(manager->hasRecognitionTask());
    EXPECT_FALSE(wholeUtterance) << "a cancelled stop task recognises nothing";
    EXPECT_EQ(spy.count(), 0);
    // Runs past the 12 s finish limit, so that a timeout left over from the aborted stop would
    // show up as a late result or a changed state.
    advance(Millis(13'000), Millis(500));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(manager->state().kind, Kind::idle);
}

TEST_F(Manager, AnAbortedStopTaskCannotResetANewRecording) {
    general.nextScript.finish = test::SessionScript::Step::waitForGate;
    // Closing the stream now ends the waiting finish, so the aborted stop task gets to go on
    // instead of hanging at its gate. Nothing is drained before the next record(), which gives its
    // remaining steps the chance to meet the new recording.
    general.nextScript.closeEndsFinish = true;
    record();
    manager->toggleRecording();
    manager->cancelActiveRecognition();
    // The next session must not inherit the blocked finish; the script is read for the stream that
    // the following record() opens.
    general.nextScript = {};
    record();
    const auto session = manager->activeCapsuleSession();
    // Long enough for the old stop task's finish limit to pass as well. The new recording must
    // keep its state, its intent and the session number noted above.
    advance(Millis(13'000), Millis(500));
    EXPECT_EQ(manager->state().kind, Kind::recording);
    EXPECT_EQ(manager->activeIntent(), VoiceIntent::asrInject);
    EXPECT_EQ(manager->activeCapsuleSession(), session);
}

TEST_F(Manager, EngineLabelsAndTheDeviceSourceName) {
    EXPECT_EQ(manager->currentEngineLabel(), AppL10n::tr("本地 ASR"));
    settings->set("asrEngine", "doubao");
    EXPECT_EQ(manager->currentEngineLabel(), AppL10n::tr("豆包云端"));
    // Back to the local engine before recording, so that the stream comes from the scripted
    // general engine.
    settings->set("asrEngine", "local");
    record();
    EXPECT_EQ(manager->currentEngineLabel(), AppL10n::tr("本地流式")) << "while a stream is open";

    EXPECT_EQ(manager->historySourceName(RecognitionSource::microphone), std::nullopt);
    EXPECT_EQ(manager->historySourceName(RecognitionSource::bleDevice),
              AppL10n::tr("设备麦克风 · ") + "Dialix");
    device.memorized = "Pad";
    EXPECT_EQ(manager->historySourceName(RecognitionSource::bleDevice), AppL10n::tr("设备麦克风 · ") + "Pad");
    // The remembered name is still set, so this shows the order: the connected device's name
    // first, then the remembered one, then a fixed name when neither is known.
    device.connected = "Pad 2";
    EXPECT_EQ(manager->historySourceName(RecognitionSource::bleDevice),
              AppL10n::tr("设备麦克风 · ") + "Pad 2");
}

// What the overlay was asked to show as an error.
TEST_F(Manager, AStartThatFailsShowsItsReasonWithoutARetry) {
    std::vector<ShownError> shown;
    manager->recognitionRoad().showError = [&](const std::string& message, std::optional<int> session,
                                               std::function<void()> retry) {
        shown.push_back({message, session, static_cast<bool>(retry)});
    };
    const std::string reason = AppL10n::tr("无可用系统麦克风");
    input.startError = "no input device";
    input.startFailure = AudioStartFailure::noDevice;
    manager->toggleRecording();
    EXPECT_EQ(manager->state(), VoiceInputState::error(reason));
    ASSERT_EQ(shown.size(), 1u) << "the pressed key says why nothing records";
    EXPECT_EQ(shown[0].message, reason);
    // A start that failed has no capsule session, so the error is shown without one.
    EXPECT_EQ(shown[0].session, std::nullopt);
    EXPECT_FALSE(shown[0].retry);
    EXPECT_TRUE(overlay.calls.empty()) << "no recording capsule for a start that failed";
    advance(Millis(3000), Millis(500));
    EXPECT_EQ(manager->state().kind, Kind::idle);
}

// Which engine, what the model store and the offline recogniser say after the first check, the
// cloud keys; and whether a toggle records or tells why it cannot.
struct RecogniserCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    const char* engine;
    LocalModelState model;   // the offline model
    LocalModelState stream;  // the streaming set
    OfflineLoadState offline;
    bool keys;
    bool checked;        // the start-up refresh has checked the models
    const char* reason;  // null: the recording starts
};

class RecogniserTable : public Manager, public ::testing::WithParamInterface<RecogniserCase> {};

TEST_P(RecogniserTable, ARecordingStartsOnlyWhenARecogniserCanWork) {
    const RecogniserCase c = GetParam();
    settings->set("asrEngine", std::string(c.engine));
    // The store reports nothing as downloaded until a check copies in the row's values. A row with
    // checked set to false therefore toggles on this unknown state, whatever its other columns
    // say.
    models->offline = models->streaming = LocalModelState::notDownloaded;
    models->offlineAfterCheck = c.model;
    models->streamingAfterCheck = c.stream;
    models->hasStreamingDir = c.stream == LocalModelState::ready;
    test::FakeOfflineRecognizer offline;
    offline.stateAfterPrepare = c.offline;
    // Holds the load at its gate, so that the toggle finds the recogniser still loading.
    if (c.offline == OfflineLoadState::loading) offline.prepareGate = std::make_shared<test::Gate>();
    // Built by hand instead of through make(), which passes neither an offline recogniser nor a
    // cloud session factory and has only empty keys.
    VoiceManagerDeps deps;
    deps.settings = settings.get();
    deps.clock = &clock;
    deps.capture = &capture;
    deps.overlay = &overlay;
    const bool keys = c.keys;
    deps.cloudKeys = [keys] { return keys ? doubao::Keys{"app", "access"} : doubao::Keys{}; };
    // A cloud stream stays in this process.
    deps.makeCloudSession = [](DoubaoClientConfig) -> std::shared_ptr<StreamingASRSession> {
        return std::make_shared<test::ScriptedSession>(test::SessionScript{});
    };
    manager = std::make_unique<VoiceInputManager>(deps);
    manager->attachLocalRecognition(models.get(), &offline, &general, &project);
    std::vector<ShownError> shown;
    manager->recognitionRoad().showError = [&](const std::string& message, std::optional<int> session,
                                               std::function<void()> retry) {
        shown.push_back({message, session, static_cast<bool>(retry)});
    };
    if (c.checked) {
        manager->localAvailability().refreshLocalRecognitionState();
        drain();
    }
    manager->toggleRecording();
    if (!c.reason) {
        EXPECT_EQ(manager->state().kind, Kind::recording);
        EXPECT_EQ(capture.starts, 1);
        EXPECT_TRUE(shown.empty());
    } else {
        EXPECT_EQ(manager->state(), VoiceInputState::error(AppL10n::tr(c.reason)));
        EXPECT_EQ(capture.starts, 0) << "no recording that nothing can recognise";
        EXPECT_FALSE(input.isCapturing());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].message, AppL10n::tr(c.reason));
        EXPECT_FALSE(shown[0].retry);
    }
    // Lets a held load finish and its continuation run while the manager and the recogniser are
    // both still there.
    if (offline.prepareGate) offline.prepareGate->release();
    drain();
    // The offline recogniser and the list of shown errors are locals of this test. TearDown would
    // destroy the manager only after they were gone, while it still pointed at them.
    manager.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Engines, RecogniserTable,
    ::testing::Values(
        RecogniserCase{"localNoModel", "local", LocalModelState::notDownloaded,
                       LocalModelState::notDownloaded, OfflineLoadState::ready, true, true,
                       "本地 ASR 模型未就绪"},
        RecogniserCase{"localModelFailed", "local", LocalModelState::failed, LocalModelState::notDownloaded,
                       OfflineLoadState::ready, false, true, "本地 ASR 模型未就绪"},
        RecogniserCase{"localStreamOnly", "local", LocalModelState::failed, LocalModelState::ready,
                       OfflineLoadState::ready, false, true, nullptr},
        RecogniserCase{"localRuntimeMissing", "local", LocalModelState::ready, LocalModelState::ready,
                       OfflineLoadState::failed, false, true, "本地识别引擎无法启动"},
        RecogniserCase{"localReady", "local", LocalModelState::ready, LocalModelState::ready,
                       OfflineLoadState::ready, false, true, nullptr},
        RecogniserCase{"localStillLoading", "local", LocalModelState::ready, LocalModelState::ready,
                       OfflineLoadState::loading, false, true, nullptr},
        RecogniserCase{"localNotCheckedYet", "local", LocalModelState::notDownloaded,
                       LocalModelState::notDownloaded, OfflineLoadState::ready, false, false, nullptr},
        RecogniserCase{"cloudWithKeys", "doubao", LocalModelState::notDownloaded,
                       LocalModelState::notDownloaded, OfflineLoadState::ready, true, true, nullptr},
        RecogniserCase{"cloudWithoutKeysOrModel", "doubao", LocalModelState::notDownloaded,
                       LocalModelState::notDownloaded, OfflineLoadState::ready, false, true,
                       "请先在设置中配置豆包 ASR 密钥"},
        RecogniserCase{"cloudWithoutKeysLocalReady", "doubao", LocalModelState::ready,
                       LocalModelState::notDownloaded, OfflineLoadState::ready, false, true, nullptr}),
    [](const ::testing::TestParamInfo<RecogniserCase>& info) { return std::string(info.param.name); });

TEST_F(Manager, SharedRefersToTheNewestManager) {
    EXPECT_EQ(VoiceInputManager::shared(), manager.get());
    VoiceManagerDeps deps;
    deps.settings = settings.get();
    deps.capture = &capture;
    // Constructing it is enough to move shared() on. It is a local, so it goes before the
    // fixture's manager does.
    VoiceInputManager second(deps);
    EXPECT_EQ(VoiceInputManager::shared(), &second);
}

}  // namespace
}  // namespace kh
