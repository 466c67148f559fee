// The hotkey road from end to end on a private X server: the voice road as the composition root
// builds it, with the real global hotkey (pressed with xdotool), the file-backed microphone
// playing a spoken Mandarin sentence made with espeak-ng, the stand-in local runtime (its
// transcript table gives the sentence), the post-processing chain, and the router typing into a
// Qt text window in another process over XTest. Spoken 三百五十 arrives as 350.

#include "app/voice_composition.h"
#include "asr/local/funasr_runtime.h"
#include "asr/models/asr_model_manager.h"
#include "base/app_paths.h"
#include "base/clock.h"
#include "base/process_runner.h"
#include "base/settings.h"
#include "platform/clipboard.h"
#include "platform/fake/fake_http_client.h"
#include "platform/fake/wav_file_audio_input.h"
#include "platform/input_session.h"
#include "platform/synthetic_input.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "routing/pty_injector.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "support/xvfb_display.h"
#include "support/xvfb_test_main.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/voice_input_manager.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <filesystem>
#include <functional>

namespace kh {
namespace {

using namespace std::chrono_literals;

test::XvfbDisplay* gDisplay = nullptr;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return test::waitUntil(done, limit);
}

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST(HotkeyRoadOnX, ASpokenSentenceIsTypedIntoTheFocusedWindowWithDigits) {
    if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
    ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
    for (const char* tool : {"espeak-ng", "sox", "xdotool"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";

    // The utterance: a Mandarin sentence spoken by espeak-ng, as 16 kHz mono 16-bit PCM.
    const std::filesystem::path work = AppPaths::home() / "work";
    std::filesystem::create_directories(work);
    const auto raw = work / "raw.wav", speech = work / "speech.wav";
    ASSERT_TRUE(
        run("espeak-ng", {"-v", "cmn", "-w", QString::fromStdString(raw.string()), "我要三百五十个"}));
    ASSERT_TRUE(run("sox", {QString::fromStdString(raw.string()), "-r", "16000", "-c", "1", "-b", "16", "-e",
                            "signed-integer", QString::fromStdString(speech.string())}));

    // A checked offline set for the stand-in runtime: its transcript table gives the sentence.
    ASSERT_TRUE(run(QString::fromUtf8(KH_STANDIN_MODELS_SCRIPT),
                    {QString::fromStdString(AppPaths::modelsDir().string()), "我要三百五十个。"}));
    FakeHttpClient http;
    ASRModelManager store(http);
    QCoro::waitFor(store.checkLocalState());
    ASSERT_TRUE(store.currentVersionDir()) << "the stand-in set did not pass the store's check";

    SettingsStore settings(AppPaths::home() / "settings.json");
    registerStandardDefaults(settings);
    settings.set("asrEngine", "local");

    VoicePorts ports;
    ports.makeAudioInput = [speech] {
        return std::unique_ptr<AudioInput>(
            std::make_unique<WavFileAudioInput>(speech, WavFileAudioInput::Options{0, 1600}));
    };
    VoiceComposition voice(settings, Clock::instance(), nullptr, false, ports);
    voice.wireHotkey();
    voice.wireCollaborators();
    voice.wireLocalRecogniser(store);
    voice.refreshLocalRecognition();
    voice.wireOverlayCallbacks();

    auto synthetic = makeSessionSyntheticInput({});
    auto clipboard = makeClipboard();
    ASSERT_TRUE(synthetic->available());
    KeyboardSimulator keyboard(*synthetic, *clipboard, settings);
    PtyInjector injector;
    InputRouter router(keyboard, injector, settings);
    voice.wireRecognitionRoad(&router, &keyboard);

    const auto out = work / "window.txt";
    QProcess window;
    window.setProgram(QString::fromUtf8(KH_TEXT_WINDOW));
    window.setArguments({QString::fromStdString(out.string())});
    window.start();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(out.string() + ".ready"); }))
        << "the text window did not become active";
    waitFor([] { return false; }, 500ms);  // the hotkey grab and the local state settle

    VoiceInputManager& manager = voice.manager();
    ASSERT_TRUE(run("xdotool", {"key", "alt+1"}));
    ASSERT_TRUE(waitFor([&] { return manager.state().is(VoiceInputState::Kind::recording); }))
        << "the hotkey did not start a recording";
    waitFor([] { return false; }, 1500ms);  // the file plays into the capture
    ASSERT_TRUE(run("xdotool", {"key", "alt+1"}));

    EXPECT_TRUE(waitFor([&] { return test::readFile(out).find("350") != std::string::npos; }, 30s))
        << "window: " << test::readFile(out) << " state: " << static_cast<int>(manager.state().kind);
    EXPECT_EQ(test::readFile(out).find("三百五十"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return manager.state().is(VoiceInputState::Kind::idle); }));

    // The history record was written (to disk) before the text was routed.
    const auto& records = voice.history().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].isSuccess);
    EXPECT_EQ(records[0].rawText, std::optional<std::string>("我要三百五十个。"));
    EXPECT_NE(records[0].text.find("350"), std::string::npos) << records[0].text;
    EXPECT_NE(test::readFile(voice.history().fileURL()).find("350"), std::string::npos);

    window.kill();
    window.waitForFinished(5000);
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    setenv(kh::kFunasrRuntimeEnv, KH_STANDIN_RUNTIME, 1);
    return kh::test::runTestsOnPrivateDisplay(argc, argv, kh::gDisplay);
}
