// The application binary on a private desktop with proofreading on, against a fast-LLM server of
// the test's own that trickles its answer (40 bytes a second), as a person meets it: a dictation
// started and stopped with the toggle command (the words spoken into a private sound server's
// microphone, recognised by the stand-in runtime) waits for the proofreading; a toggle meanwhile
// starts nothing and the person is told so (a desktop notification, received by a notification
// service of the test's own); once the time-out is over the text goes on as it was, and the next
// toggle starts a recording.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/desktop_app.h"
#include "support/fake_chat_server.h"
#include "support/fake_notification_service.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSentence = "我们用github提交代码然后打开 src/main.ts 看一下";

TEST(ProofreadingWaitApp, AToggleWhileATricklingServerHoldsTheTextSaysWhyAndTheTextGoesOn) {
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    for (const char* tool : {"espeak-ng", "sox"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    test::DesktopSession desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();

    const QString connection = QStringLiteral("kh-test-notification-service");
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(desktop.busAddress()), connection);
    ASSERT_TRUE(bus.isConnected());
    test::FakeNotificationService service;
    ASSERT_TRUE(
        bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));

    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    test::TempHome home;
    const QString homePath = QString::fromStdString(home.path().string());

    // The words, spoken by espeak-ng as 16 kHz mono 16-bit PCM.
    const fs::path raw = home.path() / "raw.wav", speech = home.path() / "speech.wav";
    int code = -1;
    test::runTurning(QStringLiteral("espeak-ng"),
                     {"-v", "cmn", "-w", QString::fromStdString(raw.string()), QString::fromUtf8(kSentence)},
                     desktop.environment(), &code);
    ASSERT_EQ(code, 0);
    test::runTurning(QStringLiteral("sox"),
                     {QString::fromStdString(raw.string()), "-r", "16000", "-c", "1", "-b", "16", "-e",
                      "signed-integer", QString::fromStdString(speech.string())},
                     desktop.environment(), &code);
    ASSERT_EQ(code, 0);
    // The stand-in runtime's checked offline set: its transcript table gives the sentence.
    test::runTurning(
        QStringLiteral(KH_STANDIN_MODELS_SCRIPT),
        {homePath + QStringLiteral("/.local/share/KestreliaHost/models"), QString::fromUtf8(kSentence)},
        desktop.environment(), &code);
    ASSERT_EQ(code, 0);

    // A good answer, which would take minutes to arrive whole.
    test::FakeChatServer llm;
    llm.script = {
        200, test::chatReply("我们用 GitHub 提交代码，然后打开 src/main.ts 看一下") + std::string(8000, ' ')};
    llm.script.bytesPerSecond = 40;
    ASSERT_TRUE(test::writeSettings(
        homePath,
        QByteArray::fromStdString(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "en",
            "asrEngine": "local", "deepseekPostprocessEnabled": true, "deepseekAPIKey": "sk-loopback",
            "deepseekModel": "deepseek-v4-flash", "deepseekTimeoutSeconds": 10, "deepseekBaseURL": ")" +
                                  llm.baseURL() + R"("})")));

    QProcessEnvironment extra;
    for (const std::string& assignment : pulse.clientEnvironment()) {
        const auto eq = assignment.find('=');
        extra.insert(QString::fromStdString(assignment.substr(0, eq)),
                     QString::fromStdString(assignment.substr(eq + 1)));
    }
    extra.insert(QStringLiteral("KH_FUNASR_RUNTIME"), QStringLiteral(KH_STANDIN_RUNTIME));
    test::DesktopApp app(desktop, homePath, {}, extra);
    const auto log = [&] { return test::readFile(home.path() / ".local/state/KestreliaHost/kestrelia.log"); };
    ASSERT_TRUE(
        test::waitUntil([&] { return log().find("[ASR local] model refresh") != std::string::npos; }, 2min))
        << log() << app.output().toStdString();

    // The toggle command, as a desktop shortcut runs it in this session.
    QProcessEnvironment commandEnv = desktop.environment();
    commandEnv.insert(QStringLiteral("HOME"), homePath);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        commandEnv.insert(QString::fromLatin1(name), QString::fromUtf8(std::getenv(name)));
    const auto toggle = [&] {
        int exit = -1;
        test::runTurning(QStringLiteral(KH_BINARY_DIR "/src/app/kestreliahost"), {"--toggle-recording"},
                         commandEnv, &exit);
        return exit;
    };
    const auto count = [&](const std::string& what) {
        const std::string text = log();
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            ++n;
        return n;
    };

    ASSERT_EQ(toggle(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return count("Recording started") == 1; }, 20s)) << log();
    ASSERT_TRUE(pulse.play(speech.string()));
    ASSERT_EQ(toggle(), 0);
    // The proofreading request is out, and its answer trickles in.
    ASSERT_TRUE(test::waitUntil([&] { return llm.received.size() == 1; }, 30s)) << log();

    // A toggle now (a new press: later than a held key's repeats would come) starts nothing, and
    // says why.
    test::waitUntil([] { return false; }, 2500ms);
    ASSERT_EQ(toggle(), 0);
    const QString why =
        QStringLiteral("The previous dictation is still being processed; no new recording was started");
    EXPECT_TRUE(test::waitUntil(
        [&] {
            for (const test::PostedNotification& p : service.posted)
                if (p.body == why) return true;
            return false;
        },
        10s))
        << log();
    EXPECT_NE(log().find("[toggleRecording] not started: the utterance before is still being processed"),
              std::string::npos)
        << log();
    EXPECT_EQ(count("Recording started"), 1u);

    // At the time-out the text goes on as it was: the record keeps the recognised words.
    const fs::path history = home.path() / ".local/share/KestreliaHost/history.json";
    EXPECT_TRUE(
        test::waitUntil([&] { return test::readFile(history).find("main.ts") != std::string::npos; }, 30s))
        << log();
    EXPECT_EQ(test::readFile(history).find("GitHub 提交代码，"), std::string::npos)
        << test::readFile(history);

    // The next toggle starts a recording again.
    EXPECT_TRUE(test::actUntil([&] { toggle(); }, [&] { return count("Recording started") == 2; }, 30s, 5s))
        << log();

    bus.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus(connection);
}

}  // namespace
}  // namespace kh
