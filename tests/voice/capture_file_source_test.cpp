// The file-backed microphone: plays a WAV into a capture at real-time pace or as fast as asked,
// refuses other formats, and stops delivering at stop().

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <atomic>
#include <mutex>

#include "base/atomic_file.h"
#include "platform/fake/wav_file_audio_input.h"
#include "support/temp_home.h"
#include "voice/capture/audio_capture_manager.h"
#include "voice/capture/pcm_audio.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// The values rise by one, so a lost, repeated or swapped chunk shows up in a comparison. The wrap
// at 30000 keeps them within 16 bits.
std::vector<std::int16_t> ramp(std::size_t n) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(i % 30000);
    return s;
}

class WavFileSource : public ::testing::Test {
protected:
    // The name is fixed, so a second call in one test replaces the first file. EXPECT is used
    // because ASSERT cannot leave a function that returns a value.
    std::filesystem::path writeWav(const std::vector<std::int16_t>& samples) {
        const auto path = dir.path() / "speech.wav";
        EXPECT_TRUE(writeFileAtomically(path, createWav(pcmBytes(samples))).ok);
        return path;
    }
    test::TempDir dir;
};

TEST_F(WavFileSource, AsFastAsAskedDeliversTheWholeFileInOrder) {
    const auto samples = ramp(16000 + 123);
    // A pace of 0.0 means no waiting between chunks, and 1600 is the chunk size in samples.
    WavFileAudioInput input(writeWav(samples), {0.0, 1600});
    // The samples may arrive on another thread, so the callback and the final checks take the same
    // lock.
    std::mutex m;
    std::vector<std::int16_t> got;
    std::vector<std::size_t> sizes;
    ASSERT_TRUE(input
                    .start(0,
                           [&](std::span<const std::int16_t> s) {
                               std::lock_guard lock(m);
                               got.insert(got.end(), s.begin(), s.end());
                               sizes.push_back(s.size());
                           })
                    .ok);
    ASSERT_TRUE(input.waitUntilFinished(10s));
    EXPECT_TRUE(input.isCapturing()) << "a finished file is a quiet microphone, not a stopped one";
    input.stop();
    std::lock_guard lock(m);
    EXPECT_EQ(got, samples);
    // 16123 samples make ten chunks of 1600 and a last one of 123, which is delivered short and
    // not padded.
    ASSERT_EQ(sizes.size(), 11u);
    EXPECT_EQ(sizes.back(), 123u);
}

TEST_F(WavFileSource, RealTimePaceTakesAboutTheFilesLength) {
    WavFileAudioInput input(writeWav(ramp(8000)));  // 0.5 s
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(input.start(0, [](std::span<const std::int16_t>) {}).ok);
    ASSERT_TRUE(input.waitUntilFinished(10s));
    // Only a lower bound is checked, with 50 ms of slack, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 450ms);
}

TEST_F(WavFileSource, StopEndsDeliveryAtOnce) {
    WavFileAudioInput input(writeWav(ramp(160000)));  // 10 s at real time
    std::atomic<int> chunks{0};
    ASSERT_TRUE(input.start(0, [&](std::span<const std::int16_t>) { ++chunks; }).ok);
    // Waits for the first chunk, so that stop() meets a delivery that is really under way. The 10
    // s file cannot run out during the test.
    while (chunks == 0)
        std::this_thread::sleep_for(5ms);
    input.stop();
    // The count is taken after stop() has returned. At real-time pace 300 ms would bring further
    // audio if delivery went on.
    const int after = chunks;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(chunks, after);
    EXPECT_FALSE(input.isCapturing());
    EXPECT_FALSE(input.finished());
}

TEST_F(WavFileSource, OtherFormatsAndMissingFilesAreRefused) {
    const auto stereo = dir.path() / "stereo.wav";
    std::string wav = createWav(std::string(400, '\0'));
    // Byte 22 of a standard WAV header is the low byte of the channel count, so this turns a valid
    // mono file into a stereo one. The refusal reports the count it found.
    wav[22] = 2;  // channels
    ASSERT_TRUE(writeFileAtomically(stereo, wav).ok);
    WavFileAudioInput a(stereo);
    const auto r = a.start(0, [](std::span<const std::int16_t>) {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, AudioStartFailure::badFormat);
    EXPECT_EQ(r.hardwareChannels, 2);

    WavFileAudioInput b(dir.path() / "missing.wav");
    EXPECT_EQ(b.start(0, [](std::span<const std::int16_t>) {}).failure, AudioStartFailure::noDevice);
}

TEST_F(WavFileSource, DrivesTheCaptureManagerEndToEnd) {
    const auto samples = ramp(24000);
    const auto path = writeWav(samples);
    // The manager owns the input. This pointer is set when the factory runs and is usable only
    // while the manager keeps that object.
    WavFileAudioInput* source = nullptr;
    AudioCaptureManager manager(
        [&] {
            // 1366 does not divide 24000, so the recording ends with a partial chunk of 778
            // samples that must not be lost.
            auto in = std::make_unique<WavFileAudioInput>(path, WavFileAudioInput::Options{0.0, 1366});
            source = in.get();
            return in;
        },
        nullptr);
    std::atomic<std::size_t> streamed{0};
    manager.setOnPCMChunk([&](std::string_view pcm) { streamed += pcm.size(); });
    ASSERT_TRUE(manager.startRecording().ok);
    // Stopping earlier would cut the recording, and the comparison with the whole file would fail.
    ASSERT_TRUE(source->waitUntilFinished(10s));
    EXPECT_EQ(manager.stopRecording(), createWav(pcmBytes(samples)));
    // Each sample is two bytes, so 24000 samples stream as 48000 bytes.
    EXPECT_EQ(streamed.load(), samples.size() * 2);
}

}  // namespace
}  // namespace kh
