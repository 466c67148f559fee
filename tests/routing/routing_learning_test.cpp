// Learning around routing: routed speech kept until the submitted prompt shows up through the
// agent hook, the transcript after Enter, or a free match; one merge into a real store file.

#include "routing/routing_learning.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <utility>

#include "base/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_synthetic_input.h"
#include "recognition_boost/recognition_boost_store.h"
#include "routing/keyboard_simulator.h"
#include "routing/pty_injector.h"
#include "routing/transcript_window.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// The two sentences differ in one place, 克劳德 against Claude, so a successful comparison gives one
// learned entry and the tests can check learned() against 1.
const std::string kAsr = "帮我在克劳德里面打开这个项目";
const std::string kEdited = "帮我在Claude里面打开这个项目";

// The line has the shape the transcript reader takes for a submitted prompt. dump() escapes quotes
// and line breaks inside the prompt, so the record stays on one line, and the final newline makes
// it a finished line.
std::string lastPromptLine(const std::string& prompt) {
    return nlohmann::json{{"type", "last-prompt"}, {"prompt", prompt}}.dump() + "\n";
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next read. Append mode keeps earlier lines and creates a missing file.
void append(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::app | std::ios::binary) << text;
}

// Assistant output of multi-byte text, more than `bytes` long, lines of uneven lengths.
std::string chineseOutput(std::size_t bytes) {
    std::string out;
    // Line i repeats the nine-character phrase 50 + (i * 7) % 61 times: 50 for the first line, 57
    // for the second, at most 110. One phrase takes 27 bytes in UTF-8, so a window's end falls at
    // shifting places, also inside a character. The last line is written whole, which is why the
    // result may exceed the requested size.
    for (int i = 0; out.size() < bytes; ++i) {
        std::string text;
        for (int k = 0; k < 50 + (i * 7) % 61; ++k)
            text += "模型输出的中文内容";
        out += nlohmann::json{{"type", "assistant"}, {"text", text}}.dump() + "\n";
    }
    return out;
}

// Delivers every write; Enter can make the "agent" write its transcript.
class StubInjector final : public PtyInjector {
public:
    // Read at the time of each write, so a test can switch from delivery to refusal halfway
    // through.
    bool refuse = false;
    std::function<void()> onEnter;
    std::vector<std::string> controls;
    InjectOutcome inject(const std::string&, const HookSession&) const override { return answer(); }
    // A delivered span carries an id. The log shows its first eight characters, span-012, which
    // the first test looks for.
    InjectOutcome injectAsrSpan(const std::string&, const HookSession&) const override {
        return refuse ? answer() : InjectOutcome::delivered("span-0123456789");
    }
    InjectOutcome injectControl(std::string_view b, const HookSession&, const std::string&) const override {
        // The interface method is const, yet the tests need to know what was written. The cast is
        // valid because the fixture's injector is not a const object. The bytes are recorded
        // before the answer, so a refused control also appears in the list.
        const_cast<StubInjector*>(this)->controls.emplace_back(b);
        // Runs inside the write, so whatever the agent appends is already in the transcript when
        // injectControl returns. A refused Enter writes nothing there.
        if (!refuse && onEnter) onEnter();
        return answer();
    }

private:
    InjectOutcome answer() const {
        return refuse ? InjectOutcome::denied(FallbackReason::Kind::moorptyUnavailable)
                      : InjectOutcome::delivered();
    }
};

// Puts a real learning object, router and store on fake time, input and clipboard. Two clocks are
// kept apart: `clock` drives timers such as the wait for the hook, and `polled` is the time the
// transcript poll believes it has slept. Advancing one leaves the other alone.
class Learning : public ::testing::Test {
protected:
    void SetUp() override {
        settings.set("clipboardRestoreFast", true);
        transcript = dir.path() / "session.jsonl";
        // A prompt from before the routed speech is already in the file. A lookup that ignored
        // where the record began would take this one for the submitted text.
        append(transcript, lastPromptLine("an older prompt"));
        session.id = "0123456789abcdef-session";
        session.pid = 4242;
        session.transcriptPath = transcript.string();

        RoutingRecognitionLearning::Deps deps;
        deps.clock = &clock;
        deps.settings = &settings;
        deps.store = &store;
        deps.injector = &injector;
        // Captures the fixture and reads inputLine and snapshotFails at each call, so a test may
        // change them after SetUp.
        deps.snapshotLine = [this](std::int64_t) {
            MoorptyResult<MoorptyLineSnapshot> r;
            if (snapshotFails) {
                r.error.kind = MoorptyError::Kind::connectRefused;
                r.error.errorNumber = 2;
            } else {
                r.value = MoorptyLineSnapshot{inputLine, 1, {}};
            }
            return r;
        };
        // Background work runs inline, so its results can be checked as soon as the call that
        // started it returns.
        deps.runInBackground = [](std::function<void()> fn) { fn(); };
        deps.sleep = [this](Millis d) {
            polled += d;
            // The exchange empties onSleep before running it, so the action happens in one sleep
            // and a later poll finds nothing to run.
            if (auto run = std::exchange(onSleep, nullptr)) run();
        };
        // Time for the poll moves by the requested sleeps alone. A poll that finds nothing thus
        // reaches its limit without real waiting.
        deps.monotonic = [this] { return MonoTime{} + polled; };
        learning = std::make_unique<RoutingRecognitionLearning>(deps);

        KeyboardSimulator::Environment kenv;
        kenv.sleep = [](std::chrono::microseconds) {};
        keyboard = std::make_unique<KeyboardSimulator>(input, clipboard, settings, kenv);
        InputRouter::Environment env;
        env.sleep = [](std::chrono::milliseconds) {};
        router = std::make_unique<InputRouter>(*keyboard, injector, settings, env);
        InputRouter::Hooks hooks;
        // Knows the fixture's session and no other; a different id resolves to nothing, as for a
        // session that has gone.
        hooks.sessionResolver = [this](const std::string& id) -> std::optional<HookSession> {
            if (id != session.id) return std::nullopt;
            return session;
        };
        router->setHooks(hooks);
        router->setLearning(learning.get());
    }
    void selectSession() { settings.set("exclusiveSelectedSessionId", session.id); }
    long learned() { return store.counts().learned; }

    test::TempDir dir;
    test::LogCapture log;
    // The learning object is given the addresses of settings, clock, store and injector. They are
    // declared before it and so outlive it; store likewise comes after the clock and settings it
    // points to.
    SettingsStore settings{std::filesystem::path{}};
    FakeClock clock;
    RecognitionBoostStore store{dir.path() / "rb.json", &clock, &settings};
    StubInjector injector;
    FakeSyntheticInput input;
    FakeClipboard clipboard;
    std::unique_ptr<KeyboardSimulator> keyboard;
    std::unique_ptr<InputRouter> router;
    std::unique_ptr<RoutingRecognitionLearning> learning;
    HookSession session;
    std::filesystem::path transcript;
    std::string inputLine;
    bool snapshotFails = false;
    Millis polled{0};
    std::function<void()> onSleep;  // once, during the transcript poll's next sleep
};

// With a session selected, one routed speech leaves two records, one waiting for the agent hook
// and one for the terminal transcript. The hook's prompt must use up both, or a later Enter would
// compare the same speech again.
TEST_F(Learning, ExclusiveSpeechThenEditedPromptFromTheHookIsOneMerge) {
    selectSession();
    router->routeAsrText(kAsr, std::nullopt, InputSource::hotkey);
    ASSERT_TRUE(learning->agentHookRecord(session.id));
    ASSERT_TRUE(learning->terminalRecord());
    EXPECT_TRUE(log.contains("[RecognitionBoost] hook pending created sid=01234567"));
    EXPECT_TRUE(
        log.contains("[RecognitionBoost] transcript segment append sid=01234567 pid=4242 segments=1 "
                     "spanId=span-012"));

    learning->handleAgentHookPromptSubmit(session.id, kEdited);
    EXPECT_EQ(learned(), 1);
    EXPECT_TRUE(log.contains("[RecognitionBoost] transcript pending cleared by hook sid=01234567"));
    EXPECT_FALSE(learning->agentHookRecord(session.id));
    EXPECT_FALSE(learning->terminalRecord());

    // The same report again finds no record, and nothing more is learned.
    learning->handleAgentHookPromptSubmit(session.id, kEdited);
    EXPECT_EQ(learned(), 1);
    EXPECT_TRUE(log.contains("[RecognitionBoost] hook skipped reason=no-pending sid=01234567"));
}

// The two parts fail to leave a record for different reasons: button B's speech is delivered but
// not recorded, while the hotkey's speech is recorded by source but its write is refused.
TEST_F(Learning, SpeechFromButtonBAndRefusedWritesKeepNoRecord) {
    selectSession();
    router->routeAsrText(kAsr, std::nullopt, InputSource::bleButtonB);
    EXPECT_FALSE(learning->agentHookRecord(session.id));
    injector.refuse = true;
    router->routeAsrText(kAsr, std::nullopt, InputSource::hotkey);
    EXPECT_FALSE(learning->agentHookRecord(session.id));
    EXPECT_FALSE(learning->terminalRecord());
    // The refused speech was typed instead, so it became a free record.
    EXPECT_EQ(learning->freeRecords().size(), 1u);
}

TEST_F(Learning, EnterLearnsFromTheTranscriptPastSixtyFourKiBOfMultiByteText) {
    selectSession();
    router->routeAsrText(kAsr, std::nullopt, InputSource::hotkey);
    // The agent hook never reports here: only the transcript shows the prompt.
    injector.onEnter = [&] {
        // More than three windows of output stand before the prompt, so the search has to follow
        // nextOffset through several reads. Reading one window after Enter would find no prompt.
        append(transcript, chineseOutput(3 * kTranscriptWindowBytes) + lastPromptLine(kEdited));
    };
    // True means the learning wrote the Enter itself, so the caller must not send another. False
    // leaves the key to the ordinary path.
    ASSERT_TRUE(learning->submitRevisionAndEnter(session, session.id));
    EXPECT_EQ(injector.controls, (std::vector<std::string>{"\r"}));
    EXPECT_EQ(learned(), 0);  // the hook gets its 1 s first
    // The hook's wait ends exactly here. The timer fires inside advance() and the search runs
    // inline, so the count is final on the next line.
    clock.advance(1000ms);
    EXPECT_TRUE(log.contains("[RecognitionBoost] hook wait expired; transcript fallback sid=01234567"));
    EXPECT_EQ(learned(), 1);
    bool fromTranscript = false;
    // The count alone would not tell which path learned the pair. This log prefix belongs to the
    // transcript path; the figures after it are left unchecked.
    for (const auto& l : log.lines())
        fromTranscript |= l.rfind("[RecognitionBoost] transcript chars asr=", 0) == 0;
    EXPECT_TRUE(fromTranscript);
}

TEST_F(Learning, APromptWrittenWhileThePollWaitsIsFoundAndANeverWrittenOneTimesOut) {
    // Appending a terminal segment needs a prepared record. Preparing only the terminal one leaves
    // no hook to wait for, so the search starts within submitRevisionAndEnter, without the clock
    // being advanced.
    learning->prepareTerminalRevision(session, session.id);  // no agent-hook record this time
    learning->appendTerminalSegment(kAsr, session, session.id, std::nullopt);
    // Enter produces output but no prompt, so the first look fails and the poll has to sleep.
    injector.onEnter = [&] { append(transcript, chineseOutput(kTranscriptWindowBytes + 77)); };
    onSleep = [&] { append(transcript, lastPromptLine(kEdited)); };
    ASSERT_TRUE(learning->submitRevisionAndEnter(session, session.id));  // no hook record: at once
    EXPECT_EQ(learned(), 1);
    // One sleep of 100 ms was enough: the prompt arrived during it and the next look found it.
    EXPECT_EQ(polled, 100ms);

    learning->prepareTerminalRevision(session, session.id);
    // onSleep was used up above and Enter still writes only output, so no new prompt appears. The
    // first prompt remains in the file, but it lies before this record's start and must not be
    // paired with the new speech.
    learning->appendTerminalSegment("另一段话的内容", session, session.id, std::nullopt);
    ASSERT_TRUE(learning->submitRevisionAndEnter(session, session.id));
    EXPECT_TRUE(log.contains("[RecognitionBoost] transcript skipped reason=timeout sid=01234567 pid=4242"));
    EXPECT_EQ(learned(), 1);
}

TEST_F(Learning, HookWithinTheWaitLearnsOnceAndTheTranscriptIsNotUsed) {
    selectSession();
    router->routeAsrText(kAsr, std::nullopt, InputSource::hotkey);
    // The transcript gets the prompt too, so the fallback would have something to find if it ran
    // after the hook had already answered.
    injector.onEnter = [&] { append(transcript, lastPromptLine(kEdited)); };
    router->routeControl(ControlKey::enter, InputSource::bleButtonA);
    EXPECT_EQ(injector.controls.size(), 1u);  // written once, by the learning
    learning->handleAgentHookPromptSubmit(session.id, kEdited);
    // The hook came first, but the wait still ends; the log line shows that the fallback then
    // stops without searching.
    clock.advance(1000ms);
    EXPECT_TRUE(log.contains("[RecognitionBoost] hook handled before transcript fallback sid=01234567"));
    EXPECT_EQ(learned(), 1);
}

TEST_F(Learning, TheSamePairIsLearnedOnceInTenMinutes) {
    selectSession();
    // Whether the learner skipped the pair as one it has learned lately.
    const auto skipped = [&](const std::string& submitted) {
        // The log keeps lines from earlier calls, so the scan begins at the size before this one.
        // Otherwise the first dedupe line would make all later calls return true.
        const std::size_t before = log.lines().size();
        // The hook uses up its record, so a fresh speech is routed before each report.
        router->routeAsrText(kAsr, std::nullopt, InputSource::hotkey);
        learning->handleAgentHookPromptSubmit(session.id, submitted);
        const std::vector<std::string> lines = log.lines();
        for (std::size_t i = before; i < lines.size(); ++i)
            if (lines[i] == "[RecognitionBoost] hook skipped reason=dedupe sid=01234567") return true;
        return false;
    };
    EXPECT_FALSE(skipped(kEdited));
    EXPECT_EQ(learned(), 1);
    EXPECT_TRUE(skipped(kEdited));
    // One added full stop makes another pair, which is not held back by the first.
    EXPECT_FALSE(skipped(kEdited + "。"));
    // The pair was learned at 0 s. At 599 s it is still skipped, at 601 s it is taken again. Had
    // the skip at 599 s renewed the period, the last call would be skipped as well.
    clock.advance(599s);
    EXPECT_TRUE(skipped(kEdited));
    clock.advance(2s);
    EXPECT_FALSE(skipped(kEdited));
    EXPECT_EQ(RoutingRecognitionLearning::dedupeKey("a", "b"), "YQotLS0KYg==");
}

TEST_F(Learning, EnterAfterTheUserAlreadySubmittedIsStaleAndGoesTheOrdinaryWay) {
    selectSession();
    router->routeAsrText(kAsr, std::nullopt, InputSource::hotkey);
    // The prompt lands after the record was made but before Enter, so the recorded speech has
    // already left the input line. Comparing it with the next prompt would pair unrelated texts.
    append(transcript, lastPromptLine("typed by hand"));
    EXPECT_FALSE(learning->submitRevisionAndEnter(session, session.id));
    EXPECT_TRUE(log.contains(
        "[RecognitionBoost] transcript submit skipped reason=stale-pending sid=01234567 pid=4242"));
    EXPECT_FALSE(learning->terminalRecord());
    // The learning wrote nothing, so the caller's own Enter will be the first and only one.
    EXPECT_TRUE(injector.controls.empty());
}

TEST_F(Learning, ATextInTheInputLineMakesNoTerminalRecordButAHookRecord) {
    // Text already in the line would become part of the submitted prompt and could not be told
    // from the speech. The log counts characters, not bytes: these four take 12 bytes in UTF-8.
    inputLine = "已有文字";
    learning->prepareForSession(session, session.id);
    EXPECT_TRUE(
        log.contains("[RecognitionBoost] transcript pending skipped reason=line-not-empty sid=01234567 "
                     "pid=4242 chars=4"));
    EXPECT_FALSE(learning->terminalRecord());
    EXPECT_TRUE(learning->agentHookRecord(session.id));
    // An unreadable line is treated like a filled one: no terminal record. The logged error joins
    // the kind's name with the errno set in the fixture's snapshot.
    snapshotFails = true;
    learning->prepareTerminalRevision(session, session.id);
    EXPECT_TRUE(
        log.contains("[RecognitionBoost] transcript pending skipped reason=snapshot-failed sid=01234567 "
                     "pid=4242 error=connectRefused(errno: 2)"));
}

TEST_F(Learning, SwitchedOffTheHookDoesNothingAndEnterClearsTheRecord) {
    learning->prepareForSession(session, session.id);
    learning->appendSessionSegment(kAsr, session, session.id, std::nullopt);
    // The switch is turned off after both records exist, so each path has to check it when it is
    // used. The hook leaves its record alone, while Enter drops the terminal one and returns
    // false.
    settings.set("recognitionBoostEnabled", false);
    learning->handleAgentHookPromptSubmit(session.id, kEdited);
    EXPECT_TRUE(learning->agentHookRecord(session.id));
    EXPECT_FALSE(learning->submitRevisionAndEnter(session, session.id));
    EXPECT_FALSE(learning->terminalRecord());
    EXPECT_EQ(learned(), 0);
}

TEST_F(Learning, FreeRecordsJoinWithinThirtySecondsAndAgeOut) {
    learning->appendFreeSegment("第一句话");
    clock.advance(20s);
    learning->appendFreeSegment("第二句话");
    ASSERT_EQ(learning->freeRecords().size(), 1u);
    EXPECT_EQ(learning->freeRecords()[0].segments.size(), 2u);
    clock.advance(20s);  // 40 s after the first
    // The second text joined at 20 s. This one comes 20 s after it but 40 s after the first, and
    // starts a new record: the thirty seconds count from the record's start, not from its last
    // segment.
    learning->appendFreeSegment("第三句话");
    EXPECT_EQ(learning->freeRecords().size(), 2u);
    // The five texts arrive at 71, 102, 133, 164 and 195 s, too far apart to join. At 195 s the
    // records from 0, 40 and 71 s are over 120 s old, so the one from 102 s, 更多1, is now the
    // oldest.
    for (int i = 0; i < 5; ++i) {
        clock.advance(31s);
        learning->appendFreeSegment("更多" + std::to_string(i));
    }
    const auto records = learning->freeRecords();
    ASSERT_EQ(records.size(), 4u);  // those older than 120 s are gone
    EXPECT_EQ(records.front().segments.front().asrText, "更多1");
    clock.advance(121s);
    learning->appendFreeSegment("最后");
    EXPECT_EQ(learning->freeRecords().size(), 1u);
}

TEST_F(Learning, AFreeRecordMatchesTheHookPrompt) {
    learning->appendFreeSegment(kAsr);
    // No session record exists under this id, so the hook turns to the free records. The matched
    // one is removed, which keeps it from being learned a second time.
    learning->handleAgentHookPromptSubmit("claude-session", kEdited);
    EXPECT_EQ(learned(), 1);
    EXPECT_TRUE(learning->freeRecords().empty());
}

TEST_F(Learning, AnAmbiguousFreeMatchLearnsNothingAndKeepsBothRecords) {
    learning->appendFreeSegment(kAsr);
    // 31 s keep the two texts from joining into one record. Both then fit the prompt equally well,
    // and neither may be chosen or thrown away.
    clock.advance(31s);
    learning->appendFreeSegment(kAsr);
    learning->handleAgentHookPromptSubmit("claude-session", kEdited);
    EXPECT_EQ(learned(), 0);
    EXPECT_EQ(learning->freeRecords().size(), 2u);
    bool ambiguous = false;
    for (const auto& l : log.lines())
        ambiguous |= l.rfind("[RecognitionBoost] free skipped reason=ambiguous sid=claude-s best=", 0) == 0;
    EXPECT_TRUE(ambiguous);
}

TEST_F(Learning, ShortAndUnrelatedFreeTextsAreNotMatched) {
    learning->appendFreeSegment("打开项目");  // fewer than 6 characters
    // The gap keeps the short text in a record of its own; joined, the two would pass the length
    // limit. The prompt equals the short text exactly and is still refused.
    clock.advance(31s);
    learning->appendFreeSegment("今天天气很好我们出去走走吧");
    EXPECT_FALSE(learning->bestFreeMatch("打开项目", "s"));
    EXPECT_TRUE(log.contains("[RecognitionBoost] free skipped reason=low-similarity sid=s"));
}

TEST_F(Learning, CodexHookIdsFindTheRecordByTheirSecondPart) {
    HookSession codex;
    codex.id = "codex-cli:abc";
    learning->prepareAgentHookPending(codex, "codex-cli:abc");
    // The part after the colon decides, so a different prefix still finds the record, and the
    // stored key is returned rather than the one asked for. A bare abc has no prefix and matches
    // nothing.
    EXPECT_EQ(learning->matchingAgentHookPendingKey("codex-other:abc"), "codex-cli:abc");
    EXPECT_EQ(learning->matchingAgentHookPendingKey("codex-cli:abd"), std::nullopt);
    EXPECT_EQ(learning->matchingAgentHookPendingKey("abc"), std::nullopt);
    EXPECT_EQ(learning->agentHookRecord("codex-cli:abc")->target, AgentHookTarget::codex);
}

// ---------------------------------------------------------------------------------------------
// Transcript windows

class Windows : public ::testing::Test {
protected:
    test::TempDir dir;
    // Built from dir, so dir has to be declared first.
    std::filesystem::path file = dir.path() / "t.jsonl";
};

TEST_F(Windows, AWindowEndingInsideACharacterKeepsItsWholeLinesAndMovesOn) {
    const std::string body = chineseOutput(2 * kTranscriptWindowBytes);
    append(file, body);
    std::uint64_t offset = 0;
    std::size_t lines = 0;
    int reads = 0;
    while (true) {
        const auto w = readTranscriptWindow(file, offset);
        ++reads;
        // Parsing without exceptions gives a discarded value for broken input, which is not an
        // object. A line cut at a window's edge or inside a character would therefore fail here.
        for (const auto& l : w.lines)
            ASSERT_TRUE(nlohmann::json::parse(l, nullptr, false).is_object());
        lines += w.lines.size();
        if (w.reachedEnd) break;
        // Without progress the loop would read the same window forever; the assertion leaves the
        // test instead.
        ASSERT_GT(w.nextOffset, offset);
        offset = w.nextOffset;
    }
    // As many lines came back as there are newlines, so none was lost or returned twice where two
    // windows meet.
    EXPECT_EQ(lines, static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')));
    EXPECT_GE(reads, 3);
}

TEST_F(Windows, EdgeCases) {
    append(file, "first line\nsecond line\n");
    // Offset 3 lies inside the first line. Its remainder is dropped rather than returned as a
    // line.
    EXPECT_EQ(readTranscriptWindow(file, 3).lines,
              (std::vector<std::string>{"second line"}));  // mid-line start
    // The file has 23 bytes; an offset past its end gives no lines instead of an error.
    EXPECT_TRUE(readTranscriptWindow(file, 1000).lines.empty());
    EXPECT_TRUE(readTranscriptWindow(dir.path() / "missing", 0).lines.empty());
    EXPECT_EQ(transcriptFileSize(dir.path() / "missing"), 0u);
    // The byte FF cannot occur in UTF-8. Its line is dropped whole, and the lines around it are
    // still returned.
    append(file, "bad \xff byte\nthird\n");
    EXPECT_EQ(readTranscriptWindow(file, 0).lines,
              (std::vector<std::string>{"first line", "second line", "third"}));
    // A FIFO is never opened for reading (it would block).
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(readTranscriptWindow(fifo, 0).lines.empty());
    EXPECT_EQ(transcriptFileSize(fifo), 0u);
}

TEST_F(Windows, APromptBehindMoreThanOneWindowIsFound) {
    append(file, lastPromptLine("old"));
    const auto before = transcriptFileSize(file);
    append(file, chineseOutput(5 * kTranscriptWindowBytes) + lastPromptLine("新的提示"));
    EXPECT_EQ(transcriptPromptAfter(file, before), "新的提示");
    // The first window holds the old prompt, while the new one lies more than five windows further
    // on, out of reach of a single read.
    EXPECT_EQ(transcriptPromptAfter(file, 0, 1), "old");  // capped at one window
}

}  // namespace
}  // namespace kh
