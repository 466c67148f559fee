/*
 * Lets a test stop the voice manager's asynchronous steps at chosen points and then inspect what
 * was asked of each collaborator. A test sets the public fields first; a call then records its
 * arguments, waits if its gate is in use, and answers from those fields. The streaming engine
 * copies its script into each session it makes and keeps the session, so a script has to be set
 * before the session is made. State changed by hand reaches observers only when the test calls
 * onChanged itself. The fixture replaces the process-wide clock, so virtual time moves only when a
 * test advances it.
 */
#pragma once
// Doubles of the voice manager's tests: a scripted streaming session (start, feed and finish that
// succeed, fail, or wait until released or forever), local engines that make such sessions, a
// model store on a temporary folder, a recording overlay and history, and a fixture with a
// FakeClock, a settings file and the debug log in a temporary folder.

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "voice/manager/task_control.h"
#include "voice/manager/voice_ports.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kh::test {

// A gate a scripted step waits on; release() lets every waiter go on.
struct Gate {
    // The waiting coroutines and the releasing test share this one handle, so finishing it once
    // resumes everyone who waits on it.
    TaskHandle control = TaskControl::make();
    void release() { control->finish(); }
};

struct SessionScript {
    // A gate ends differently in the two steps: a released start still throws unless
    // startGateSucceeds is set, while a released finish returns finalText.
    enum class Step { succeed, fail, waitForGate };
    Step start = Step::succeed;
    Step finish = Step::succeed;
    std::set<int> failingFeeds;  // 0-based feed calls that throw
    std::string finalText = "final text";
    bool endedAbnormally = false;
    // When finish waits for its gate: close() does not release it (a finish that ignores
    // cancellation), unless this is true.
    bool closeEndsFinish = false;
};

class ScriptedSession final : public StreamingASRSession {
public:
    explicit ScriptedSession(SessionScript script) : script(std::move(script)) {}

    QCoro::Task<void> start(ASRContext context) override {
        // Recorded before any wait or failure, so a refused start also leaves its context behind.
        startContexts.push_back(context);
        if (script.start == SessionScript::Step::waitForGate) {
            // The local copy keeps the gate alive during the wait, even if the test puts another
            // gate into the field meanwhile.
            const auto gate = startGate;
            co_await gate->control->ended();
        }
        // For a gated start the flag is read after the release, so a test can decide the outcome
        // while the start is still waiting. The exception reaches the caller where it awaits the
        // task.
        if (script.start != SessionScript::Step::succeed && !startGateSucceeds)
            throw std::runtime_error("start refused");
    }
    QCoro::Task<void> feed(std::string pcmBytes) override {
        // Refused feeds use up an index too. With failingFeeds holding 1 and three feeds, the
        // second throws, feedCalls ends at 3 and fedSamples has two entries.
        const int index = feedCalls++;
        if (script.failingFeeds.contains(index)) throw std::runtime_error("feed refused");
        // The bytes are 16-bit samples, so 640 bytes count as 320 samples. The sound itself is not
        // kept.
        fedSamples.push_back(pcmBytes.size() / 2);
        co_return;
    }
    // The count goes up on entry, so a finish that is still waiting or that fails is included. The
    // text is read after the gate opens and may be changed until then.
    QCoro::Task<std::string> finish() override {
        ++finishCalls;
        if (script.finish == SessionScript::Step::waitForGate) {
            const auto gate = finishGate;
            co_await gate->control->ended();
        }
        if (script.finish == SessionScript::Step::fail) throw std::runtime_error("finish refused");
        co_return script.finalText;
    }
    void close() override {
        ++closeCalls;
        // By default a waiting finish stays suspended after close, which lets a test check that
        // the caller goes on without it. The test then has to open the gate itself.
        if (script.closeEndsFinish) finishGate->release();
    }
    bool endedAbnormally() const override { return script.endedAbnormally; }

    // Counts samples and not bytes, and leaves out refused feeds, since those throw before they
    // are recorded.
    std::size_t totalFed() const {
        std::size_t n = 0;
        for (auto s : fedSamples)
            n += s;
        return n;
    }

    SessionScript script;
    std::shared_ptr<Gate> startGate = std::make_shared<Gate>();
    std::shared_ptr<Gate> finishGate = std::make_shared<Gate>();
    bool startGateSucceeds = false;  // a gated start succeeds when released
    std::vector<ASRContext> startContexts;
    std::vector<std::size_t> fedSamples;
    int feedCalls = 0;
    int finishCalls = 0;
    int closeCalls = 0;
};

class FakeStreamingEngine final : public LocalStreamingEngine {
public:
    explicit FakeStreamingEngine(std::string name) : name(std::move(name)) {}
    // No gate means an immediate answer. With one, the answer is read after the release, so it can
    // still be changed while the caller waits.
    QCoro::Task<bool> prepare(LocalStreamingDirs dirs) override {
        prepared.push_back(dirs);
        if (prepareGate) {
            const auto gate = prepareGate;
            co_await gate->control->ended();
        }
        co_return prepareAnswer;
    }
    // Records every call, even one with an unchanged list: the comparison suggested by the name is
    // not made here.
    QCoro::Task<void> reloadHotwordsIfChanged(std::vector<ASRHotword> hotwords) override {
        reloads.push_back(hotwords);
        co_return;
    }
    QCoro::Task<void> reset() override {
        ++resets;
        co_return;
    }
    // The session gets a copy of the script, so later changes to nextScript affect only later
    // sessions; an existing one is changed through its own script field. The folders are ignored.
    std::shared_ptr<StreamingASRSession> makeSession(const LocalStreamingDirs&) override {
        auto s = std::make_shared<ScriptedSession>(nextScript);
        sessions.push_back(s);
        return s;
    }

    std::string name;
    SessionScript nextScript;
    bool prepareAnswer = true;
    std::shared_ptr<Gate> prepareGate;
    std::vector<LocalStreamingDirs> prepared;
    std::vector<std::vector<ASRHotword>> reloads;
    int resets = 0;
    // Shared ownership keeps every session readable after the code under test has dropped it.
    std::vector<std::shared_ptr<ScriptedSession>> sessions;
};

// Model folders on disk: <root>/offline and <root>/streaming/{online,vad,punc}/model_quant.onnx.
class FakeLocalModels final : public LocalModels {
public:
    // The folders are really created, and each streaming part gets a small placeholder file, so
    // code that looks for model_quant.onnx on disk finds it. The offline folder stays empty.
    explicit FakeLocalModels(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_ / "offline");
        for (const char* d : {"online", "vad", "punc"}) {
            std::filesystem::create_directories(root_ / "streaming" / d);
            std::ofstream(root_ / "streaming" / d / "model_quant.onnx") << "model";
        }
    }
    LocalModelState offlineState() const override { return offline; }
    LocalModelState streamingState() const override { return streaming; }
    // Overwrites the current state with the scripted result, so a state set by hand lasts only
    // until the next check. Observers are not told.
    QCoro::Task<void> checkLocalState() override {
        ++localChecks;
        offline = offlineAfterCheck;
        co_return;
    }
    QCoro::Task<void> checkStreamingLocalState() override {
        ++streamingChecks;
        streaming = streamingAfterCheck;
        co_return;
    }
    // Depends on its own flag and not on the state, so a test can have a model that reads as ready
    // but has no folder.
    std::optional<std::string> offlineModelDir() const override {
        if (!hasOfflineDir) return std::nullopt;
        return (root_ / "offline").string();
    }
    std::optional<std::string> installedStreamingDir() const override {
        if (!hasStreamingDir) return std::nullopt;
        return (root_ / "streaming").string();
    }
    // Holds a single observer: a later call replaces the earlier one.
    void setOnChanged(std::function<void()> onChanged) override { this->onChanged = std::move(onChanged); }

    LocalModelState offline = LocalModelState::ready;
    LocalModelState streaming = LocalModelState::ready;
    LocalModelState offlineAfterCheck = LocalModelState::ready;
    LocalModelState streamingAfterCheck = LocalModelState::ready;
    bool hasOfflineDir = true;
    bool hasStreamingDir = true;
    int localChecks = 0;
    int streamingChecks = 0;
    std::function<void()> onChanged;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

class FakeOfflineRecognizer final : public OfflineRecognizer {
public:
    OfflineLoadState loadState() const override { return state; }
    // While the gate is closed the state keeps its old value and does not become loading; a test
    // that needs that state sets it by hand.
    QCoro::Task<void> prepare(std::vector<ASRHotword> hotwords) override {
        prepares.push_back(hotwords);
        if (prepareGate) {
            const auto gate = prepareGate;
            co_await gate->control->ended();
        }
        // Changed before the notification, because an observer reads loadState from inside the
        // callback and may even call prepare again from there.
        state = stateAfterPrepare;
        // The real recogniser tells its observers of every change of its state.
        if (notifies && onChanged) onChanged();
        co_return;
    }
    void setOnChanged(std::function<void()> onChanged) override { this->onChanged = std::move(onChanged); }

    OfflineLoadState state = OfflineLoadState::idle;
    OfflineLoadState stateAfterPrepare = OfflineLoadState::ready;
    bool notifies = false;
    std::shared_ptr<Gate> prepareGate;
    std::vector<std::vector<ASRHotword>> prepares;
    std::function<void()> onChanged;
};

class RecordingOverlay final : public VoiceOverlay {
public:
    // Each call starts a new generation, the first being 1. The returned number is the one
    // capsuleGeneration reports until the next call.
    int showButtonA(bool suppressBadge) override {
        calls.push_back(suppressBadge ? "showButtonA(suppress)" : "showButtonA");
        return ++generation;
    }
    // Calls are kept as text in the order they came, so a test can compare whole sequences; a
    // missing session is written as nil.
    void showProcessing(const std::string& label, std::optional<int> session) override {
        calls.push_back("showProcessing(" + label + "," + (session ? std::to_string(*session) : "nil") + ")");
    }
    // Drafts go into a list of their own and do not appear among the calls. The session is
    // dropped.
    void updateDraft(const std::string& text, std::optional<int>) override { drafts.push_back(text); }
    void dismissOrRestoreEditing(std::optional<int> session) override {
        calls.push_back("dismiss(" + (session ? std::to_string(*session) : "nil") + ")");
    }
    bool isCapsuleMode() const override { return capsule; }
    int capsuleGeneration() const override { return generation; }
    void setSourceLabel(const std::string& label) override { sourceLabel = label; }

    int generation = 0;
    bool capsule = true;
    std::vector<std::string> calls;
    std::vector<std::string> drafts;
    std::string sourceLabel;
};

class FakeHistory final : public VoiceHistory {
public:
    std::vector<RecognitionRecord> records() const override { return list; }
    // The request is recorded even if no record has that id.
    void removeRecord(const std::string& id) override {
        removed.push_back(id);
        std::erase_if(list, [&](const RecognitionRecord& r) { return r.id == id; });
    }
    void keepFailedRecording(RecognitionSource source, std::optional<std::string> sourceName,
                             const std::string& error, const std::string& wav) override {
        RecognitionRecord r;
        // The number is the length of the list before the insertion: on an empty history the first
        // record is KEPT-0 and the next KEPT-1.
        r.id = "KEPT-" + std::to_string(list.size());
        r.source = source;
        r.sourceName = sourceName;
        r.isSuccess = false;
        r.errorMessage = error;
        r.hasWavData = !wav.empty();
        r.phase = ProcessingPhase::failed;
        // Newest first, whereas the recordings are appended. After two failures list[0] is the
        // second record, and its sound is keptWavs[1].
        list.insert(list.begin(), r);
        keptWavs.push_back(wav);
    }
    std::vector<RecognitionRecord> list;
    std::vector<std::string> removed;
    std::vector<std::string> keptWavs;
};

// FakeClock installed as the process clock, settings in a temporary file, debug log captured.
class VoiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before anything else is built, so code that asks for the process clock gets
        // the virtual one from the start. A fixture that overrides SetUp calls this one first.
        Clock::setInstance(&clock);
        settings = std::make_unique<SettingsStore>(dir.path() / "settings.json");
        registerStandardDefaults(*settings);
        logFile = dir.path() / "kestrelia.log";
        DebugLog::overridePathForTesting(logFile);
    }
    void TearDown() override {
        // Posted work runs while the fake clock is still installed. The clock is a member of the
        // fixture and is about to be destroyed, so the process must then let go of it. A derived
        // TearDown calls this one last.
        drain();
        Clock::setInstance(nullptr);
    }
    void drain() {
        // Handling one event may post another, so a single pass would miss follow-up work. Longer
        // chains need further drains.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Virtual time forward in steps, running posted work in between.
    void advance(Millis total, Millis step = Millis(20)) {
        // Whole steps only: a total of 50 with a step of 20 moves the clock three times, to 60.
        // The step must be above zero or the loop does not end.
        for (Millis done{0}; done < total; done += step) {
            clock.advance(step);
            drain();
        }
    }
    std::string log() const {
        // Without the flush, lines still waiting to be written would be missing from the file.
        DebugLog::flush();
        std::ifstream in(logFile);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool logHas(const std::string& part) const { return log().find(part) != std::string::npos; }
    std::size_t logCount(const std::string& part) const {
        const std::string text = log();
        std::size_t n = 0;
        // Moves on by one character after each match, so overlapping matches count separately: aa
        // occurs twice in aaa.
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    // Declared first and so destroyed last, after the settings store whose file lies in this
    // folder.
    TempDir dir;
    FakeClock clock;
    std::unique_ptr<SettingsStore> settings;
    std::filesystem::path logFile;
};

}  // namespace kh::test
