// The device road from end to end: a simulated pad streams a spoken Mandarin sentence (espeak-ng)
// by push-to-talk through the real device link; the voice road as the composition builds it
// recognises it with the stand-in local runtime, runs the chain (spoken 三百五十 arrives as 350)
// and routes it: typed into a Qt text window in another process on a private X server (free
// mode), and written into a fake agent under the shipped PTY wrapper (exclusive mode), followed by
// the pad's Enter key. The pad is told the utterance finished.

#include "../../routing/wrapped_agent.h"
#include "app/voice_composition.h"
#include "asr/local/funasr_runtime.h"
#include "asr/models/asr_model_manager.h"
#include "base/app_paths.h"
#include "base/clock.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/protocol/gatt_profile.h"
#include "device/sim/device_simulator.h"
#include "platform/clipboard.h"
#include "platform/fake/fake_audio_input.h"
#include "platform/fake/fake_http_client.h"
#include "platform/input_session.h"
#include "platform/synthetic_input.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "routing/pty_injector.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "support/xvfb_display.h"
#include "support/xvfb_test_main.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/voice_input_manager.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <filesystem>

namespace kh {
namespace {

using namespace std::chrono_literals;

// Null makes the test skip, while a display that exists but reports not ok fails it with its own
// error text. main passes this variable to runTestsOnPrivateDisplay before any test body reads it.
test::XvfbDisplay* gDisplay = nullptr;
// The simulator finds the pad by this id when it advertises, streams speech, sends control bytes
// and lists the written frames, so the same value has to go to each of those calls.
const std::string kPad = "5E1D0A77-3C2B-4F61-9B0E-8A4D2C6F1E77";

// A file that cannot be opened gives an empty string, so the polls below may start before the
// other process has written its output. The caller cannot tell a missing file from an empty one.
std::string readFile(const std::filesystem::path& p) {
    QFile f(QString::fromStdString(p.string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// True only if the program started, ended within 30 seconds, did not crash and returned 0. A
// program that cannot be started makes waitForFinished return false, so it needs no separate
// check.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return test::waitUntil(done, limit);
}

TEST(DeviceRoadOnX, ASpokenSentenceFromThePadIsTypedAndWrittenIntoTheAgent) {
    if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
    ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
    for (const char* tool : {"espeak-ng", "sox", "xdotool"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    if (!test::debianPythonInstalled()) GTEST_SKIP() << "/usr/bin/python3 missing";
    // Set before the link is built, so that the events of this run go to a file under
    // AppPaths::home() from the first one on. The empty path at the end of the test takes the
    // override away again.
    DeviceEventLog::overridePathForTesting(AppPaths::home() / "ble-events.log");

    const std::filesystem::path work = AppPaths::home() / "work";
    std::filesystem::create_directories(work);
    const auto raw = work / "raw.wav", speech = work / "speech.wav";
    // The sentence spells its number in characters. Finding the digits 350 later therefore shows
    // that the text went through the number conversion and was not merely passed along.
    ASSERT_TRUE(
        run("espeak-ng", {"-v", "cmn", "-w", QString::fromStdString(raw.string()), "我要三百五十个"}));
    // Converted to 16 kHz, one channel, 16-bit signed samples, which makes 16000 x 2 = 32000 bytes
    // for each second of speech.
    ASSERT_TRUE(run("sox", {QString::fromStdString(raw.string()), "-r", "16000", "-c", "1", "-b", "16", "-e",
                            "signed-integer", QString::fromStdString(speech.string())}));
    const std::string wav = readFile(speech);
    // At 32000 bytes a second this asks for roughly half a second of sound. A nearly empty
    // conversion then stops here and does not show up as a recognition timeout much later.
    ASSERT_GT(wav.size(), 16044u);

    // The script gets the models folder and the sentence to be recognised. It has to run before
    // checkLocalState, because currentVersionDir must find an installed version right after that
    // check.
    ASSERT_TRUE(run(QString::fromUtf8(KH_STANDIN_MODELS_SCRIPT),
                    {QString::fromStdString(AppPaths::modelsDir().string()), "我要三百五十个。"}));
    FakeHttpClient http;
    ASRModelManager store(http);
    // Blocks until the coroutine has ended while the event loop keeps running, so the next line
    // reads a completed check.
    QCoro::waitFor(store.checkLocalState());
    ASSERT_TRUE(store.currentVersionDir());

    SettingsStore settings(AppPaths::home() / "settings.json");
    registerStandardDefaults(settings);
    settings.set("asrEngine", "local");

    // The pad behind the real device link, on the process clock.
    auto central = std::make_unique<DeviceSimulator>(Clock::instance());
    // Ownership moves into the link two lines further down, and this plain pointer stays as the
    // test's handle on the pad. It is valid only as long as the link lives.
    DeviceSimulator* sim = central.get();
    sim->addAdvertiser(SimulatedDevice::dialixPad(kPad));
    BLEManager link(std::move(central), settings, Clock::instance(), BLEManager::Options{});

    VoicePorts ports;
    // The computer's own microphone is replaced by a double, so the speech in this test can come
    // only from the pad.
    ports.makeAudioInput = [] { return std::unique_ptr<AudioInput>(std::make_unique<FakeAudioInput>()); };
    VoiceComposition voice(settings, Clock::instance(), nullptr, false, ports);
    voice.wireCollaborators();
    voice.setupBLEAudioHandler(&link);
    voice.setupBLEControlHandler(&link);
    voice.wireLocalRecogniser(store);
    // Starts the load of the local recogniser but does not wait for it. The poll on
    // localASRAvailable further down has to succeed before any speech is streamed.
    voice.refreshLocalRecognition();

    auto synthetic = makeSessionSyntheticInput({});
    auto clipboard = makeClipboard();
    ASSERT_TRUE(synthetic->available());
    KeyboardSimulator keyboard(*synthetic, *clipboard, settings);
    PtyInjector injector;
    InputRouter router(keyboard, injector, settings);
    test::WrappedAgent agent;
    ASSERT_TRUE(agent.ok());
    InputRouter::Hooks hooks;
    const std::int64_t agentPid = agent.pid();
    // Every session id resolves to the wrapped agent's process, so the id selected later for
    // exclusive mode needs no real session behind it. The pid is captured by value and the closure
    // holds no reference to the agent.
    hooks.sessionResolver = [agentPid](const std::string& id) -> std::optional<HookSession> {
        HookSession s;
        s.id = id;
        s.pid = agentPid;
        s.phase = SessionPhase::waitingForInput();
        return s;
    };
    router.setHooks(hooks);
    voice.wireRecognitionRoad(&router, &keyboard);

    // The condition also drives the connection, one step per poll: scan while nothing is
    // discovered, then connect to the first device. The check for connecting keeps a poll from
    // starting a second attempt over one under way, and an attempt that fell back is started
    // again.
    ASSERT_TRUE(waitFor([&] {
        if (link.connectionState() == BLEConnectionState::connected) return true;
        if (link.discoveredDevices().empty()) {
            link.startScan();
        } else if (link.connectionState() != BLEConnectionState::connecting) {
            link.connect(link.discoveredDevices().front());
        }
        return false;
    })) << "the pad did not connect";
    // Being connected is not enough to stream: the characteristics must have been found and the
    // protocol version read as well.
    ASSERT_TRUE(waitFor([&] { return link.characteristicsReady() && link.deviceProtocolVersion() == 5; }));

    const auto out = work / "window.txt";
    QProcess window;
    window.setProgram(QString::fromUtf8(KH_TEXT_WINDOW));
    // The window process gets the path of the file that the test reads its text from, and shows
    // that it is up by creating the same path with .ready added.
    window.setArguments({QString::fromStdString(out.string())});
    window.start();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(out.string() + ".ready"); }));
    VoiceInputManager& manager = voice.manager();
    // The stand-in runtime loads on a worker: on a loaded machine that takes a while.
    ASSERT_TRUE(waitFor([&] { return manager.localASRAvailable(); }, 60s))
        << "the local recogniser never loaded";

    // Free mode: typed into the focused window.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size());
    // Forgets the frames written while connecting, so a finish frame found below must have been
    // sent after this point.
    sim->clearWrites();
    // The span only views wav, which therefore has to stay alive and unchanged until the second
    // streaming of the same bytes below.
    ASSERT_TRUE(sim->streamWav(kPad, bytes));
    EXPECT_TRUE(waitFor([&] { return readFile(out).find("350") != std::string::npos; }, 40s))
        << "window: " << readFile(out);
    // The first utterance must be over before the second is streamed, or the two would overlap in
    // the manager.
    EXPECT_TRUE(waitFor([&] { return manager.state().is(VoiceInputState::Kind::idle); }));
    // Looks through all control frames since clearWrites, because other frames may come before or
    // after the one sought. Only an exact two-byte match counts.
    const auto notified = [&] {
        for (const auto& f : sim->writtenFrames(kPad, std::string(MoorPanelBLE::controlCharUUID)))
            if (f == BleBytes{0x06, 0x01}) return true;
        return false;
    };
    EXPECT_TRUE(waitFor(notified)) << "the pad was not told the utterance finished";
    // An assertion that stops the test, since the next lines index the first record.
    ASSERT_FALSE(voice.history().records().empty());
    EXPECT_EQ(voice.history().records()[0].source, RecognitionSource::bleDevice);
    EXPECT_TRUE(voice.history().records()[0].hasWavData);

    // Exclusive mode: the same utterance written into the wrapped agent, then the pad's Enter.
    settings.set("exclusiveSelectedSessionId", "claude-session-1");
    // With a session selected, the text has to reach the agent's output file instead of the
    // focused window.
    ASSERT_TRUE(sim->streamWav(kPad, bytes));
    EXPECT_TRUE(waitFor([&] { return readFile(agent.output()).find("350") != std::string::npos; }, 40s))
        << "agent: " << readFile(agent.output());
    EXPECT_TRUE(waitFor([&] { return manager.state().is(VoiceInputState::Kind::idle); }));
    sim->sendControl(kPad, {0x10});
    // Enter reaches a terminal program as a carriage return, so the agent's output is searched for
    // \r and not for \n.
    EXPECT_TRUE(waitFor([&] { return readFile(agent.output()).find('\r') != std::string::npos; }));
    // Searches again just behind the first match: if 350 starts at byte 6, the second search
    // begins at 9. Finding nothing means that only the free mode utterance was typed there.
    EXPECT_EQ(readFile(out).find("350", readFile(out).find("350") + 3), std::string::npos)
        << "exclusive text also typed into the window";

    window.kill();
    window.waitForFinished(5000);
    DeviceEventLog::overridePathForTesting({});
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    // Set before any test runs, so the runtime is in place when the recogniser first loads. The
    // last argument replaces a value inherited from the shell.
    setenv(kh::kFunasrRuntimeEnv, KH_STANDIN_RUNTIME, 1);
    return kh::test::runTestsOnPrivateDisplay(argc, argv, kh::gDisplay);
}
