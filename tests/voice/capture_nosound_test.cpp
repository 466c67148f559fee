// Capture with no sound server at all: the device list is empty and a start fails with a clear
// error instead of recording silence.

#include <gtest/gtest.h>
#include <QTest>

#include "platform/audio_devices.h"
#include "platform/audio_input.h"
#include "voice/capture/audio_capture_manager.h"

namespace kh {
namespace {

TEST(NoSoundServer, StartFailsClearly) {
    // Before this process first talks to a sound server: point it at nothing.
    setenv("PULSE_SERVER", "unix:/nonexistent/kh-no-pulse", 1);
    AudioCaptureManager manager([] { return makeAudioInput(); }, makeAudioDevices());
    EXPECT_TRUE(manager.inputDevices().empty());
    const auto r = manager.startRecording();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    QTest::qWait(50);
    EXPECT_FALSE(manager.isRecording());
    EXPECT_EQ(manager.stopRecording().size(), 44u);
}

}  // namespace
}  // namespace kh
