// The pad's two assistant screens as the application assembles them (AssistantServices), with a
// simulated pad behind the real device link, on a private X server with openbox:
// - a prompt picked on the pad is typed by the router into a Qt text window, in the current
//   language;
// - an instruction spoken into Button A (an espeak-ng WAV through the stand-in local recogniser)
//   goes to the input assistant instead of being typed, and its answer from a loopback fast LLM
//   replaces the field; a silent press gives "nothing recognised" on the application's failure
//   panel under the field and keeps the request open.

#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <filesystem>

#include "app/assistant_services.h"
#include "app/voice_composition.h"
#include "asr/local/funasr_runtime.h"
#include "asr/models/asr_model_manager.h"
#include "assist/focused_text_service.h"
#include "assist/input_assistant_coordinator.h"
#include "assist/prompt_recommendation_controller.h"
#include "assist/prompt_template_store.h"
#include "base/app_paths.h"
#include "base/clock.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/protocol/gatt_profile.h"
#include "device/sim/device_simulator.h"
#include "platform/clipboard.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_audio_input.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_http_client.h"
#include "platform/http_client.h"
#include "platform/input_session.h"
#include "platform/synthetic_input.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "routing/pty_injector.h"
#include "support/fake_chat_server.h"
#include "support/wait_until.h"
#include "support/xvfb_test_main.h"
#include "ui/assist/failure_panel_window.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// Set from `main` through a reference before the tests run. It stays null when the display
// programs are not installed, and the fixture then skips.
test::XvfbDisplay* gDisplay = nullptr;
const std::string kPad = "5E1D0A77-3C2B-4F61-9B0E-8A4D2C6F1E78";

// A file that cannot be opened reads as empty, so polling loops may call this before the window
// has written anything.
std::string readFile(const std::filesystem::path& p) {
    QFile f(QString::fromStdString(p.string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// True only when the program started, ended by itself within 30 seconds and returned 0. A crash, a
// timeout and a missing program all give false.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return test::waitUntil(done, limit);
}

// Builds the chain from simulated pad to typed text: simulator, link, keyboard, router. Tests then
// add the assistant services and, where needed, the voice part, and connect the pad only after the
// wiring is done.
class AssistantPadOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
        ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
        DeviceEventLog::overridePathForTesting(AppPaths::home() / "ble-events.log");
        // Defaults are registered before the store becomes the process-wide one, so code that
        // reads the standard store finds them.
        registerStandardDefaults(settings);
        SettingsStore::setStandard(&settings);
        auto central = std::make_unique<DeviceSimulator>(Clock::instance());
        // The link takes ownership of the simulator in a moment. This plain pointer is kept to
        // play the pad and is valid only while the link lives.
        sim = central.get();
        sim->addAdvertiser(SimulatedDevice::dialixPad(kPad));
        link = std::make_unique<BLEManager>(std::move(central), settings, Clock::instance(),
                                            BLEManager::Options{});
        synthetic = makeSessionSyntheticInput({});
        clipboard = makeClipboard();
        ASSERT_TRUE(synthetic->available());
        keyboard = std::make_unique<KeyboardSimulator>(*synthetic, *clipboard, settings);
        router = std::make_unique<InputRouter>(*keyboard, injector, settings);
    }
    // gtest runs this after a skipped or failed set-up too, so each pointer may still be null and
    // the window may never have started.
    void TearDown() override {
        // Waits for typing to finish while the target window still exists, and only then is the
        // window killed.
        if (keyboard) keyboard->waitIdle();
        if (window.state() != QProcess::NotRunning) {
            window.kill();
            window.waitForFinished(5000);
        }
        // Users go before what they use: the services and the voice part hold the router, keyboard
        // and link, and the router holds the keyboard.
        services.reset();
        voice.reset();
        router.reset();
        keyboard.reset();
        link.reset();
        // The settings object is a member of this fixture, so the process-wide pointer to it must
        // be cleared before it is destroyed.
        SettingsStore::setStandard(nullptr);
        DeviceEventLog::overridePathForTesting({});
    }

    void connectPad() {
        // Each poll takes at most one step: scan while nothing has been found, otherwise connect
        // to the first device unless an attempt is already running. Repeating the step also
        // restarts an attempt that ended without a connection.
        ASSERT_TRUE(waitFor([&] {
            if (link->connectionState() == BLEConnectionState::connected) return true;
            if (link->discoveredDevices().empty())
                link->startScan();
            else if (link->connectionState() != BLEConnectionState::connecting)
                link->connect(link->discoveredDevices().front());
            return false;
        })) << "the pad did not connect";
        ASSERT_TRUE(waitFor([&] { return link->characteristicsReady(); }));
        sim->sendControl(kPad, {0x3B, 60, 80, 13, 0x0E});  // preferences: both assistant screens
        // Both bits of 0x06 must be set. With 0x02 alone the mask gives 0x02, which is not equal,
        // and the wait goes on.
        ASSERT_TRUE(waitFor([&] { return (link->deviceCapabilities() & 0x06) == 0x06; }));
    }

    // `accessibility` may be null, as in the prompt test. The link and router are handed over as
    // functions, so they are looked up at the time of use. The services keep pointers into this
    // fixture and are therefore reset first in the tear-down.
    void makeServices(Accessibility* accessibility) {
        AssistantServicesDeps d;
        d.settings = &settings;
        d.deviceLink = [this] { return link.get(); };
        d.router = [this] { return router.get(); };
        d.accessibility = accessibility;
        d.keyboard = keyboard.get();
        d.makeCredentials = [] {
            auto store = std::make_unique<FakeCredentialStore>();
            // The fake store already holds a key for the fast LLM, so the assistant can send its
            // request without touching a real credential store.
            store->secrets[CredentialAccounts::fastLLMApiKey] = "test-key";
            return std::unique_ptr<CredentialStore>(std::move(store));
        };
        services = std::make_unique<AssistantServices>(std::move(d));
    }

    void openTextWindow() {
        windowFile = AppPaths::home() / "window.txt";
        window.setProgram(QString::fromUtf8(KH_TEXT_WINDOW));
        window.setArguments({QString::fromStdString(windowFile.string())});
        window.start();
        // The program gets the path of the file that mirrors its text, and a second file ending in
        // ".ready" shows that it is up. Typing before that could miss the window.
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(windowFile.string() + ".ready"); }));
    }

    // The frames of one type the pad received, in order.
    std::vector<BleBytes> frames(std::uint8_t type) const {
        std::vector<BleBytes> out;
        // The first byte of a frame is its type. Empty frames are passed over before that byte is
        // read.
        for (const auto& f : sim->writtenFrames(kPad, std::string(MoorPanelBLE::claudeStatusCharUUID)))
            if (!f.empty() && f[0] == type) out.push_back(f);
        return out;
    }
    // Looks for an exact match anywhere since the last `clearWrites`, not just in the newest
    // frame. `frame` must not be empty, because its first byte selects the type.
    bool received(const BleBytes& frame) const {
        for (const auto& f : frames(frame.at(0)))
            if (f == frame) return true;
        return false;
    }

    SettingsStore settings{AppPaths::home() / "settings.json"};
    // Not owned; it points into the link.
    DeviceSimulator* sim = nullptr;
    std::unique_ptr<BLEManager> link;
    std::unique_ptr<SyntheticInput> synthetic;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<KeyboardSimulator> keyboard;
    PtyInjector injector;
    std::unique_ptr<InputRouter> router;
    std::unique_ptr<VoiceComposition> voice;
    std::unique_ptr<AssistantServices> services;
    QProcess window;
    std::filesystem::path windowFile;
};

TEST_F(AssistantPadOnX, APromptPickedOnThePadIsTypedIntoTheWindowInTheCurrentLanguage) {
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
    // The feature switch and the language are set before the services are made. "zh-Hant" is why
    // the Traditional Chinese body is expected further down.
    settings.set(PromptRecommendationController::kEnabledKey, true);
    settings.set("appLanguageOverride", std::string("zh-Hant"));
    makeServices(nullptr);
    services->wirePromptRecommendations();
    connectPad();
    openTextWindow();

    // Forgets the frames from connecting, so index 0 below is the first answer to this request.
    sim->clearWrites();
    // The last byte, 7, is the request's number. The answers carry it in their second byte, and
    // the pick below sends it back.
    sim->sendControl(kPad, {0x34, 0x02, 7});
    ASSERT_TRUE(waitFor([&] { return frames(0x58).size() >= 2; })) << "no ready frame";
    // Two frames answer the request: first 7 with 0x00, then 7 with 0x01 once the prompts are
    // ready. Only the leading bytes of the second are compared, since it may carry more.
    EXPECT_EQ(frames(0x58)[0], (BleBytes{0x58, 7, 0x00}));
    EXPECT_EQ(frames(0x58)[1].at(1), 7);
    EXPECT_EQ(frames(0x58)[1].at(2), 0x01);
    const auto& items = services->prompts()->activeItems();
    ASSERT_FALSE(items.empty());
    // Taken before the pick, because the pick closes the request. It is checked for emptiness as
    // an empty window would otherwise match at once.
    const std::string body = items[0].body.text(DeviceDisplayLanguage::traditionalChinese);
    ASSERT_FALSE(body.empty());

    // Request 7, entry 0, which is `items[0]` above.
    sim->sendControl(kPad, {0x30, 7, 0});
    // The whole file is compared, so text that is cut short, doubled or in another language keeps
    // the wait going until it fails.
    EXPECT_TRUE(waitFor([&] { return readFile(windowFile) == body; }, 30s))
        << "window: " << readFile(windowFile) << "\nexpected: " << body;
    EXPECT_FALSE(services->prompts()->activeRequestID()) << "the pick closes the request";
}

TEST_F(AssistantPadOnX, AnInstructionSpokenIntoButtonARewritesTheFieldInsteadOfBeingTyped) {
    for (const char* tool : {"espeak-ng", "sox"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    const std::filesystem::path work = AppPaths::home() / "work";
    std::filesystem::create_directories(work);
    const auto raw = work / "raw.wav", speech = work / "speech.wav";
    ASSERT_TRUE(run("espeak-ng", {"-v", "cmn", "-w", QString::fromStdString(raw.string()), "翻译成英文"}));
    // Converted to 16 kHz, mono, signed 16-bit samples before it is streamed from the pad.
    ASSERT_TRUE(run("sox", {QString::fromStdString(raw.string()), "-r", "16000", "-c", "1", "-b", "16", "-e",
                            "signed-integer", QString::fromStdString(speech.string())}));
    const std::string wav = readFile(speech);
    // At 16,000 two-byte samples a second this bound is about half a second of sound, so an almost
    // empty recording stops the test here and not later as a puzzling recognition failure.
    ASSERT_GT(wav.size(), 16044u);
    ASSERT_TRUE(run(QString::fromUtf8(KH_STANDIN_MODELS_SCRIPT),
                    {QString::fromStdString(AppPaths::modelsDir().string()), "翻译成英文。"}));
    FakeHttpClient modelHttp;
    ASRModelManager models(modelHttp);
    QCoro::waitFor(models.checkLocalState());
    ASSERT_TRUE(models.currentVersionDir());
    settings.set("asrEngine", "local");

    test::FakeChatServer llm;
    // The reply and the base address are in place before the assistant is wired, so its request
    // goes to the loopback server.
    llm.script.body = test::chatReply("Hello, world");
    settings.set("deepseekBaseURL", llm.baseURL());
    settings.set(InputAssistantCoordinator::kEnabledKey, true);

    VoicePorts ports;
    // No microphone is opened: the sound in this test comes from the pad's stream.
    ports.makeAudioInput = [] { return std::unique_ptr<AudioInput>(std::make_unique<FakeAudioInput>()); };
    // The voice part is wired to the link, the recogniser and the router before its manager is
    // handed to the assistant services below.
    voice = std::make_unique<VoiceComposition>(settings, Clock::instance(), nullptr, false, ports);
    voice->wireCollaborators();
    voice->setupBLEAudioHandler(link.get());
    voice->setupBLEControlHandler(link.get());
    voice->wireLocalRecogniser(models);
    voice->refreshLocalRecognition();
    voice->wireRecognitionRoad(router.get(), keyboard.get());

    // The field the assistant works on: scripted, so the test sees exactly what is written.
    FakeAccessibility ax;
    ax.app = FocusedApplication{4242, "org.example.Editor", "Editor"};
    ax.element = AccessibleElement{7, 4242, "AXTextArea", "", ":1.5/7"};
    ax.fieldValue = "你好，世界";
    // The field holds five characters, so 0 and 5 span all of it. The unit is characters: the same
    // text is 15 bytes in UTF-8.
    ax.selection = {0, 5};
    makeServices(&ax);
    services->wirePromptRecommendations();
    services->wireInputAssistant(&voice->manager());
    connectPad();
    openTextWindow();
    VoiceInputManager& manager = voice->manager();
    // The stand-in runtime loads on a worker: on a loaded machine that takes a while.
    ASSERT_TRUE(waitFor([&] { return manager.localASRAvailable(); }, 60s))
        << "the local recogniser never loaded";

    sim->clearWrites();
    // Opens a request numbered 9, and each 0x59 frame checked below carries that number.
    sim->sendControl(kPad, {0x34, 0x05, 9});
    ASSERT_TRUE(waitFor([&] { return frames(0x59).size() >= 2; })) << "no ready frame";
    EXPECT_EQ(frames(0x59)[0], (BleBytes{0x59, 9, 0x00}));
    EXPECT_EQ(frames(0x59)[1].at(2), 0x01);
    // From here on, recognised speech belongs to the assistant. Without this state the same words
    // would take the ordinary road and be typed.
    ASSERT_TRUE(services->assistant()->isAwaitingVoiceInstruction());

    // Nothing recognised: the request stays open for another try.
    const std::vector<std::int16_t> silence(16000, 0);
    // 16,000 zero samples are one second of silence at 16 kHz.
    sim->streamPcm(kPad, silence);
    ASSERT_TRUE(waitFor([&] { return received({0x59, 9, 0x03}); })) << "no failed frame for silence";
    EXPECT_TRUE(services->assistant()->isAwaitingVoiceInstruction());
    // The application's own failure panel says so, under the field.
    FailurePanelWindow* panel = services->failurePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->model().shown());
    EXPECT_EQ(panel->model().message().toStdString(),
              InputAssistantFailure(InputAssistantFailureKind::voiceEmpty).description());
    // The panel sits 8 below the field's lower edge: a field at y 100 with height 20 would put it
    // at 128.
    EXPECT_EQ(panel->model().frame().y(), ax.fieldFrame->y + ax.fieldFrame->height + 8);
    EXPECT_TRUE(panel->window()->isVisible());
    // The first press has to be over before the second begins, otherwise the new audio would meet
    // a manager that is still busy.
    EXPECT_TRUE(waitFor([&] { return manager.state().is(VoiceInputState::Kind::idle); }));

    // The spoken instruction.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size());
    // The span only views `wav`, so that string must stay alive and unchanged while it is
    // streamed.
    ASSERT_TRUE(sim->streamWav(kPad, bytes));
    EXPECT_TRUE(waitFor([&] { return received({0x59, 9, 0x05}); }, 40s)) << "the rewrite never finished";
    // This frame comes before the final 0x05. As the search covers all frames since the clearing,
    // it can be checked afterwards without a wait.
    EXPECT_TRUE(received({0x59, 9, 0x02}));
    EXPECT_EQ(ax.fieldValue, "Hello, world");
    // Exactly one request in the whole test shows that the silent press did not reach the LLM.
    ASSERT_EQ(llm.received.size(), 1u);
    const auto request = nlohmann::json::parse(llm.received[0].body);
    const std::string user = request["messages"].back()["content"].get<std::string>();
    // The search stops before any punctuation, so it holds whether or not the recogniser's closing
    // full stop is kept.
    EXPECT_NE(user.find("处理指令：翻译成英文"), std::string::npos) << user;
    // The field's original text must be sent as the source, set apart from the instruction.
    EXPECT_NE(user.find("<source>\n你好，世界\n</source>"), std::string::npos) << user;
    EXPECT_TRUE(waitFor([&] { return manager.state().is(VoiceInputState::Kind::idle); }));
    // The real text window is open on the same display and would have received the words had the
    // router typed them. It is read once the manager is idle again.
    EXPECT_EQ(readFile(windowFile).find("翻译"), std::string::npos) << "the instruction was typed as text";
    EXPECT_FALSE(services->assistant()->isAwaitingVoiceInstruction());
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    setenv(kh::kFunasrRuntimeEnv, KH_STANDIN_RUNTIME, 1);
    return kh::test::runTestsOnPrivateDisplay(argc, argv, kh::gDisplay);
}
