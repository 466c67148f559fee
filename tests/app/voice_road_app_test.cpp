// The voice road as the application wires it, over port doubles for the microphone, the hotkey,
// the keyring and the cloud stream:
// - the focused agent session's project words reach the recogniser: a Claude Code session (the
//   real hook script, run as Claude Code runs it) works in a fixture project; a dictation then
//   opens the cloud stream with the project's names among its hotwords, the debug log counts
//   them, and the text is typed and kept in the history. In exclusive mode the selected session's
//   project gives the words, and without any agent session there are none;
// - a text submitted from the overlay editor is typed and counted like a routed one;
// - a dictation over a history of 20,000 records trims it without holding up the window or the
//   typing: the dropped records' audio is removed on a worker while the next dictation goes on;
//   over 50,000 records the window's thread works no more than 200 ms at a stretch.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/hooks/hook_session_store.h"
#include "app/voice_composition.h"
#include "base/app_paths.h"
#include "base/settings.h"
#include "host_app_fixture.h"
#include "platform/fake/fake_audio_devices.h"
#include "platform/fake/fake_audio_input.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_global_hotkey.h"
#include "recognition_boost/project_hotword_provider.h"
#include "support/seeded_history.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "ui/overlay/recording_overlay_controller.h"
#include "voice/capture/global_hotkey_manager.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cloud stream as the recogniser would open it: records the context it was started with and
// answers with a fixed text.
class RecordingCloudSession final : public StreamingASRSession {
public:
    RecordingCloudSession(std::vector<ASRContext>& starts, std::string text)
        : starts_(starts), text_(std::move(text)) {}
    QCoro::Task<void> start(ASRContext context) override {
        starts_.push_back(std::move(context));
        co_return;
    }
    QCoro::Task<void> feed(std::string) override { co_return; }
    QCoro::Task<std::string> finish() override {
        std::string text = text_;
        co_return text;
    }
    void close() override {}
    bool endedAbnormally() const override { return false; }

private:
    std::vector<ASRContext>& starts_;
    std::string text_;
};

class VoiceRoadAppTest : public test::HostAppTest {
protected:
    void SetUp() override {
        HostAppTest::SetUp();
        ProjectHotwordProvider::resetCacheForTesting();
        project = home.file("work/orbit-tracker");
        test::writeFile(project / "src/StarChart.ts",
                        "export function computeParallax(distanceParsec: number) {\n"
                        "    return 1 / distanceParsec;\n}\n");
        test::writeFile(project / "Telescope/LensGrinder.py", "def polishMirror(radius):\n    pass\n");
        test::writeFile(project / "package.json", R"({"dependencies": {"left-pad": "1.0.0"}})");
        other = home.file("work/tide-tables");
        test::writeFile(other / "HarbourMaster.go", "package main\nfunc computeTideWindow() {}\n");

        voicePorts.makeAudioInput = [this] {
            auto input = std::make_unique<FakeAudioInput>();
            inputs.push_back(input.get());
            return std::unique_ptr<AudioInput>(std::move(input));
        };
        voicePorts.makeAudioDevices = [] { return std::make_unique<FakeAudioDevices>(); };
        voicePorts.makeGlobalHotkey = [this] {
            auto h = std::make_unique<FakeGlobalHotkey>();
            hotkey = h.get();
            return std::unique_ptr<GlobalHotkey>(std::move(h));
        };
        voicePorts.makeCredentialStore = [] {
            auto store = std::make_unique<FakeCredentialStore>();
            store->secrets = {{"doubaoAppKey", "app"}, {"doubaoAccessKey", "access"}};
            return std::unique_ptr<CredentialStore>(std::move(store));
        };
        voicePorts.makeCloudSession = [this](DoubaoClientConfig config) {
            configs.push_back(std::move(config));
            return std::make_shared<RecordingCloudSession>(starts, spoken);
        };
    }
    // The application, wired, with the cloud engine and its keys loaded.
    void startApp() {
        makeApp(false);
        app->start();
        spin();
        ASSERT_TRUE(inside(*app).isWired());
        inside(*app).settings().set("asrEngine", "doubao");
        ASSERT_TRUE(test::waitUntil([&] { return manager().isConfigured(); }, 10s)) << "the cloud keys";
    }
    void TearDown() override {
        ProjectHotwordProvider::drainWorkerForTesting();
        HostAppTest::TearDown();
        for (auto& [id, agent] : agents) {
            agent->closeWriteChannel();
            if (!agent->waitForFinished(10'000)) agent->kill();
        }
    }

    VoiceInputManager& manager() { return inside(*app).voice()->manager(); }

    // Claude Code runs the hook script with the event on its standard input. Each session is one
    // agent process (a small stand-in that stays up, so the sessions have their own live pids)
    // that runs the real script for every event it is given.
    void claudeCodeEvent(const std::string& session, const fs::path& cwd, const std::string& event) {
        auto& agent = agents[session];
        if (!agent) {
            agent = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("KESTRELIA_HOOK_SOCKET", QString::fromStdString(home.file("claude.sock").string()));
            agent->setProcessEnvironment(env);
            agent->start("python3",
                         {"-c",
                          "import subprocess, sys\n"
                          "for line in sys.stdin:\n"
                          "    subprocess.run([sys.executable, sys.argv[1]], input=line.encode())\n"
                          "    print('done', flush=True)\n",
                          KH_HOOK_SCRIPT});
            ASSERT_TRUE(agent->waitForStarted(10'000));
        }
        const std::string payload = R"({"session_id":")" + session + R"(","transcript_path":")" +
                                    home.file("transcript.jsonl").string() + R"(","cwd":")" + cwd.string() +
                                    R"(","hook_event_name":")" + event + R"(","prompt":"hi"})" + "\n";
        agent->write(payload.data(), static_cast<qint64>(payload.size()));
        ASSERT_TRUE(test::waitUntil(
            [&] {
                agent->waitForReadyRead(50);
                return agent->canReadLine();
            },
            30s))
            << agent->readAllStandardError().toStdString();
        agent->readLine();
        ASSERT_TRUE(test::waitUntil(
            [&] {
                spin();
                const auto* store = inside(*app).hookSessionStore();
                return store && store->sessions().contains(session);
            },
            10s))
            << "the hook store took the session";
    }
    // The words the provider computes on its worker are at hand.
    void settle() {
        ProjectHotwordProvider::drainWorkerForTesting();
        spin();
    }
    // One dictation by the hotkey: pressed, the fake microphone speaks, pressed again.
    void dictate() {
        ASSERT_NE(hotkey, nullptr);
        ASSERT_FALSE(hotkey->registered.empty());
        const HotkeySpec combo = hotkey->registered.begin()->second.first;
        hotkey->key(combo.keyCode, combo.modifiers, true);
        hotkey->key(combo.keyCode, combo.modifiers, false);
        spin();
        ASSERT_EQ(manager().state().kind, VoiceInputState::Kind::recording);
        FakeAudioInput* mic = nullptr;
        for (auto* i : inputs)
            if (i->isCapturing()) mic = i;
        ASSERT_NE(mic, nullptr);
        mic->play(std::vector<std::int16_t>(16'000, 900));
        spin();
        hotkey->key(combo.keyCode, combo.modifiers, true);
        hotkey->key(combo.keyCode, combo.modifiers, false);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                spin();
                return manager().state().is(VoiceInputState::Kind::idle);
            },
            10s));
    }
    std::vector<std::string> lastStreamWords() const {
        std::vector<std::string> words;
        if (starts.empty()) return words;
        for (const auto& h : starts.back().hotwords)
            words.push_back(h.word);
        return words;
    }
    static bool has(const std::vector<std::string>& words, const std::string& w) {
        return std::find(words.begin(), words.end(), w) != words.end();
    }

    fs::path project, other;
    std::map<std::string, std::unique_ptr<QProcess>> agents;  // by session id
    std::vector<FakeAudioInput*> inputs;
    FakeGlobalHotkey* hotkey = nullptr;
    std::vector<DoubaoClientConfig> configs;
    std::vector<ASRContext> starts;
    std::string spoken = "打开星图";  // what the cloud stream answers
};

TEST_F(VoiceRoadAppTest, ADictationCarriesTheActiveClaudeCodeSessionsProjectWords) {
    startApp();
    claudeCodeEvent("orbit-1", project, "UserPromptSubmit");
    settle();
    // The words were computed on the provider's worker ahead of the recording.
    EXPECT_NE(debugLogText().find("[ASR] project words ready count="), std::string::npos);
    EXPECT_EQ(debugLogText().find("[ASR] project words ready count=1\n"), std::string::npos);
    dictate();

    ASSERT_EQ(starts.size(), 1u);
    const auto words = lastStreamWords();
    for (const char* w : {"orbit-tracker", "StarChart", "Telescope", "computeParallax", "left-pad"})
        EXPECT_TRUE(has(words, w)) << w;
    EXPECT_FALSE(has(words, "HarbourMaster")) << "another folder's words";
    // The project words sit at their weight between the learned and the built-in words, and the
    // request to the service carries them.
    for (const auto& h : starts.back().hotwords) {
        if (h.word == "computeParallax") {
            EXPECT_EQ(h.weight, 20);
        }
    }
    ASSERT_EQ(configs.size(), 1u);
    bool inRequest = false;
    for (const auto& entry : configs.back().hotwords)
        inRequest = inRequest || entry.at("word") == "StarChart";
    EXPECT_TRUE(inRequest);
    const std::string log = debugLogText();
    EXPECT_NE(log.find("[ASR] projectHotwords="), std::string::npos);
    EXPECT_EQ(log.find("[ASR] projectHotwords=0 "), std::string::npos) << log;
    EXPECT_NE(log.find("|StarChart|"), std::string::npos);

    // The text went on as usual: typed and kept in the history.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            spin();
            return keys && keys->typed.find("打开星图") != std::string::npos;
        },
        10s))
        << (keys ? keys->typed : "");
    const auto& records = inside(*app).voice()->history().records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].text, "打开星图");
    EXPECT_EQ(records[0].usedProjectHotwords, std::optional<bool>(false));

    // A project name heard as words comes out in the project's own form, and the record
    // says the project's words were used.
    spoken = "打开 star chart 看看";
    clock.advance(std::chrono::seconds(5));
    dictate();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].text.find("StarChart"), std::string::npos) << records[0].text;
    EXPECT_EQ(records[0].usedProjectHotwords, std::optional<bool>(true));
}

TEST_F(VoiceRoadAppTest, TheSelectedSessionGivesTheWordsInExclusiveModeAndNoSessionGivesNone) {
    startApp();
    // No agent session at all: no project words.
    dictate();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(has(lastStreamWords(), "orbit-tracker"));
    EXPECT_TRUE(has(lastStreamWords(), "Claude Code")) << "the built-in words";

    // Two sessions; the older one is selected: its project's words, not the latest session's.
    claudeCodeEvent("orbit-1", project, "UserPromptSubmit");
    clock.advance(std::chrono::seconds(5));
    claudeCodeEvent("tide-2", other, "UserPromptSubmit");
    inside(*app).settings().set("exclusiveSelectedSessionId", "orbit-1");
    settle();
    clock.advance(std::chrono::seconds(5));
    dictate();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_TRUE(has(lastStreamWords(), "computeParallax"));
    EXPECT_FALSE(has(lastStreamWords(), "HarbourMaster"));

    // Free mode again: the most recently active session's project.
    inside(*app).settings().set("exclusiveSelectedSessionId", "");
    settle();
    clock.advance(std::chrono::seconds(5));
    dictate();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_TRUE(has(lastStreamWords(), "HarbourMaster"));
    EXPECT_TRUE(has(lastStreamWords(), "computeTideWindow"));
    EXPECT_FALSE(has(lastStreamWords(), "computeParallax"));
}

// Editor mode: the dictated text waits in the overlay editor; what the user submits there is typed
// and counted ("injection_total_count"), and while input cannot be posted it is counted as a
// failure too ("injection_failure_count"). An empty submission counts nothing.
TEST_F(VoiceRoadAppTest, AnEditorSubmissionIsTypedAndCounted) {
    startApp();
    std::map<std::string, std::int64_t> counted;
    manager().setHourlyStat([&](const std::string& key, std::int64_t n) { counted[key] += n; });
    inside(*app).settings().set("overlayMode", "editor");
    RecordingOverlayController* overlay = inside(*app).overlayController();
    ASSERT_NE(overlay, nullptr);

    dictate();
    ASSERT_TRUE(overlay->editorSessionActive());
    overlay->overlayState().setText(QStringLiteral("打开星图吧"));
    overlay->submitEditor();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            spin();
            return keys->typed.find("打开星图吧") != std::string::npos;
        },
        10s))
        << keys->typed;
    EXPECT_EQ(counted["injection_total_count"], 1);
    EXPECT_EQ(counted["injection_failure_count"], 0);

    // Input cannot be posted: the attempt is counted as a failure as well.
    keys->isAvailable = false;
    clock.advance(std::chrono::seconds(5));
    dictate();
    ASSERT_TRUE(overlay->editorSessionActive());
    overlay->submitEditor();
    spin();
    EXPECT_EQ(counted["injection_total_count"], 2);
    EXPECT_EQ(counted["injection_failure_count"], 1);

    // An empty submission types and counts nothing.
    keys->isAvailable = true;
    clock.advance(std::chrono::seconds(5));
    dictate();
    ASSERT_TRUE(overlay->editorSessionActive());
    overlay->overlayState().setText(QString());
    const std::string typedBefore = keys->typed;
    overlay->submitEditor();
    spin();
    EXPECT_EQ(counted["injection_total_count"], 2);
    EXPECT_EQ(keys->typed, typedBefore);
}

// A history of 20,000 records (every other one with audio) and the default limit of 200: the next
// dictation trims it. The dropped records' audio is removed on a worker: while a removal is held
// there, the window's event loop turns, the text is typed and a second dictation is kept with the
// first; once the worker is through, exactly the dropped records' audio is gone.
TEST_F(VoiceRoadAppTest, ADictationOverALargeHistoryIsTypedWhileTheTrimRemovesTheAudio) {
    const fs::path file = AppPaths::dataDir() / "history.json";
    const fs::path audio = AppPaths::dataDir() / "audio";
    const test::SeededHistory seeded = test::seedHistory(file, audio, 20'000);
    startApp();
    RecognitionHistoryManager& history = inside(*app).voice()->history();
    ASSERT_EQ(history.records().size(), 20'000u);
    auto held = std::make_shared<test::HeldRemoval>();
    history.setAudioRemovalForTesting([held](const fs::path& f) { (*held)(f); });

    dictate();
    ASSERT_EQ(history.records().size(), 200u);
    EXPECT_EQ(history.records()[0].text, "打开星图");
    ASSERT_TRUE(held->waitUntilHeld(20s)) << "the audio is removed off the main thread";
    EXPECT_EQ(held->onMainCalls(), 0u);

    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    ASSERT_TRUE(test::waitUntil(
        [&] {
            spin();
            return turned && keys->typed.find("打开星图") != std::string::npos;
        },
        10s))
        << "the window answers and the text is typed while the removal waits: " << keys->typed;
    EXPECT_EQ(held->done(), 0u);

    spoken = "第二句";
    clock.advance(std::chrono::seconds(5));
    dictate();
    ASSERT_EQ(history.records().size(), 200u);
    EXPECT_EQ(history.records()[0].text, "第二句");
    EXPECT_EQ(history.records()[1].text, "打开星图");

    held->release();
    history.flush();
    EXPECT_EQ(held->onMainCalls(), 0u);
    EXPECT_EQ(history.records()[2].id, seeded.records[0].id);
    std::size_t keptWithAudio = 0;
    for (const auto& r : history.records())
        if (r.hasWavData) {
            ++keptWithAudio;
            EXPECT_TRUE(fs::exists(history.audioFile(r.id))) << r.id;
        }
    std::size_t present = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(audio))
        ++present;
    EXPECT_EQ(present, keptWithAudio);
    EXPECT_EQ(held->calls(), seeded.withAudio - keptWithAudio);
    // The file holds the kept list, newest first.
    RecognitionHistoryManager reopened(file, audio, inside(*app).settings());
    EXPECT_EQ(reopened.records(), history.records());
}

// The main thread's processor time, which a busy machine's scheduling does not add to.
std::chrono::nanoseconds mainThreadBusy() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A history of 50,000 records and the default limit of 200: the first dictation's record trims
// 49,800 of them. A 5 ms timer reads the window thread's processor time at each turn of its event
// loop (a busy machine's scheduling does not count): the turn that adds the record works for well
// under 60 ms (before, the front insert, the 25,000 audio paths and the freeing of the dropped
// records took it about 120 ms on a fast machine and 0.2-0.5 s on a slow one), no turn of the
// dictation reaches 200 ms, and the text is typed.
TEST_F(VoiceRoadAppTest, TheFirstRecordOverAFiftyThousandRecordHistoryKeepsTheWindowAnswering) {
    const fs::path file = AppPaths::dataDir() / "history.json";
    const fs::path audio = AppPaths::dataDir() / "audio";
    test::seedHistory(file, audio, 50'000);
    startApp();
    RecognitionHistoryManager& history = inside(*app).voice()->history();
    ASSERT_EQ(history.records().size(), 50'000u);

    std::chrono::nanoseconds longest{0};
    std::optional<std::chrono::nanoseconds> addingTurn;
    bool added = false;
    QObject::connect(&history, &RecognitionHistoryManager::recordsChanged, [&] { added = true; });
    auto last = mainThreadBusy();
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = mainThreadBusy();
        longest = std::max(longest, now - last);
        if (added && !addingTurn) addingTurn = now - last;
        last = now;
    });
    spin();
    last = mainThreadBusy();
    probe.start();
    dictate();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            spin();
            return keys->typed.find("打开星图") != std::string::npos;
        },
        10s))
        << keys->typed;
    spin();
    probe.stop();
    ASSERT_EQ(history.records().size(), 200u);
    EXPECT_EQ(history.records()[0].text, "打开星图");
    const auto ms = [](std::chrono::nanoseconds n) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(n).count();
    };
    ASSERT_TRUE(addingTurn.has_value());
#if defined(__SANITIZE_ADDRESS__)
    // Every allocation and free is checked there: the same work takes about three times as long.
    constexpr int slower = 3;
#else
    constexpr int slower = 1;
#endif
    EXPECT_LT(*addingTurn, 60ms * slower)
        << "adding the record kept the window's thread busy for " << ms(*addingTurn) << " ms";
    EXPECT_LT(longest, 200ms * slower)
        << "the window's thread worked " << ms(longest) << " ms without turning its event loop";
    history.flush();
}

}  // namespace
}  // namespace kh
