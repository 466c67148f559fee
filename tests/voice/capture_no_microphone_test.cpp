// Capture on a sound server that runs but has no capture source (a machine without a
// microphone): the device list is empty and a start fails with the reason in the interface
// language, not with the audio input's own English text.

#include <gtest/gtest.h>
#include <QTest>

#include "base/settings.h"
#include "platform/audio_devices.h"
#include "platform/audio_input.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"
#include "voice/capture/audio_capture_manager.h"

namespace kh {
namespace {

test::PulseServer* gPulse = nullptr;

class NoMicrophone : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::PulseServer::installed()) return;
        test::PulseServer::Options options;
        options.microphone = false;
        gPulse = new test::PulseServer(options);
        // Before this process first talks to a sound server.
        if (gPulse->ok()) gPulse->exportToProcess();
    }
    static void TearDownTestSuite() {
        delete gPulse;
        gPulse = nullptr;
    }
    void SetUp() override {
        if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(gPulse && gPulse->ok()) << (gPulse ? gPulse->error() : "no server");
        SettingsStore::setStandard(&store);
    }
    void TearDown() override { SettingsStore::setStandard(nullptr); }

    test::TempHome home;
    SettingsStore store{std::filesystem::path{}};
};

TEST_F(NoMicrophone, StartFailsWithTheReasonInTheInterfaceLanguage) {
    std::string sources;
    ASSERT_EQ(gPulse->run({"pactl", "list", "short", "sources"}, &sources), 0);
    ASSERT_TRUE(sources.empty()) << "the server has a source: " << sources;
    AudioCaptureManager manager([] { return makeAudioInput(); }, makeAudioDevices());
    EXPECT_TRUE(manager.inputDevices().empty());
    const std::pair<const char*, const char*> cases[] = {
        {"zh-Hans", "无可用系统麦克风"},
        {"en", "No system microphone available"},
        {"zh-Hant", "無可用系統麥克風"},
    };
    for (const auto& [language, reason] : cases) {
        SCOPED_TRACE(language);
        store.set("appLanguageOverride", std::string(language));
        const CaptureStartResult r = manager.startRecording();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, reason);
    }
    QTest::qWait(50);
    EXPECT_FALSE(manager.isRecording());
    EXPECT_EQ(manager.stopRecording().size(), 44u);
}

}  // namespace
}  // namespace kh
