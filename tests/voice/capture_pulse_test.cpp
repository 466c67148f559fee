// The real capture path on a private PulseAudio daemon: an espeak-ng sentence played into a null
// sink is captured from its monitor (through a remapped source) by the Linux audio input and the capture
// manager, and compared with a sox-resampled reference. Also: the device list, an unknown device, a stop
// right after start, and a device that disappears mid-recording.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/atomic_file.h"
#include "base/process_runner.h"
#include "platform/audio_devices.h"
#include "platform/audio_input.h"
#include "platform/fake/wav_file_audio_input.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"
#include "voice/capture/audio_capture_manager.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

// One daemon serves the whole suite. The pointer stays null when PulseAudio is not installed, and
// SetUp then skips the test before its body can dereference it.
test::PulseServer* gPulse = nullptr;

class PulseCapture : public ::testing::Test {
protected:
    // A server that failed to start is kept rather than deleted, so that SetUp can print its
    // error() for the test that could not run.
    static void SetUpTestSuite() {
        if (!test::PulseServer::installed()) return;
        gPulse = new test::PulseServer();
        // Before this process first talks to a sound server.
        if (gPulse->ok()) gPulse->exportToProcess();
    }
    static void TearDownTestSuite() {
        delete gPulse;
        gPulse = nullptr;
    }
    // A skip or a fatal assertion here keeps the test body from running, which is why the bodies
    // use gPulse without a check.
    void SetUp() override {
        if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(gPulse && gPulse->ok()) << (gPulse ? gPulse->error() : "no server");
    }

    // Returns standard output untouched, trailing newline included, so callers compare with
    // "16000\n". A failing tool marks the test failed but does not stop it.
    static std::string sh(const std::vector<std::string>& argv) {
        const auto r = runProcess(argv, {std::chrono::seconds(60)});
        EXPECT_TRUE(r.ok()) << argv[0] << ": " << r.err;
        return r.out;
    }

    test::TempDir dir;
};

// Widening to double lets the later sums of products run without integer overflow. The scale does
// not matter: extent() is relative to the peak and correlationAt() is normalised.
std::vector<double> samplesOf(const fs::path& wav) {
    std::string error;
    const auto s = WavFileAudioInput::readWav(wav, &error);
    EXPECT_TRUE(error.empty()) << error;
    return {s.begin(), s.end()};
}

// First and last sample louder than 5 % of the peak.
std::pair<std::size_t, std::size_t> extent(const std::vector<double>& s) {
    double peak = 0;
    for (double v : s)
        peak = std::max(peak, std::abs(v));
    // For silence the peak is 0 and the strict comparison matches nothing, so the result is {size,
    // 0}. A caller must rule that out before subtracting, because last - first would wrap.
    std::size_t first = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs(s[i]) > peak * 0.05) {
            first = std::min(first, i);
            last = i;
        }
    return {first, last};
}

// Normalised correlation of ref[i] with cap[i + lag]; a positive lag means the sound comes later
// in cap. For ref {1, 2} and cap {0, 1, 2}, lag 1 gives 5 / sqrt(5 * 5) = 1, while lag 0 gives 2 /
// sqrt(5 * 1), about 0.89. Positions outside cap count as 0, so a partial overlap scores lower.
double correlationAt(const std::vector<double>& ref, const std::vector<double>& cap, long lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        // Signed on purpose: a negative lag would wrap around in size_t arithmetic.
        const long j = static_cast<long>(i) + lag;
        const double y =
            (j >= 0 && j < static_cast<long>(cap.size())) ? cap[static_cast<std::size_t>(j)] : 0.0;
        xy += ref[i] * y;
        xx += ref[i] * ref[i];
        yy += y * y;
    }
    return (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0.0;
}

// Runs the event loop while polling, so queued signals and device updates can arrive. A timeout
// returns silently; callers have to check the condition again afterwards.
void waitFor(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(20);
}

TEST_F(PulseCapture, SpokenSentenceRoundTrip) {
    const fs::path said = dir.path() / "said.wav", played = dir.path() / "played.wav",
                   ref = dir.path() / "ref.wav", captured = dir.path() / "captured.wav";
    sh({"espeak-ng", "-w", said.string(),
        "The quick brown fox jumps over the lazy dog near the river bank."});
    sh({"sox", said.string(), "-r", "48000", "-c", "2", "-b", "16", played.string()});
    // The reference is made from the played file, not from the espeak-ng output, so both sides of
    // the comparison start from the same samples.
    sh({"sox", played.string(), "-r", "16000", "-c", "1", "-b", "16", ref.string()});

    AudioCaptureManager manager([] { return makeAudioInput(); }, makeAudioDevices());
    ASSERT_TRUE(manager.startRecording().ok);
    waitFor([&] { return manager.isRecording(); }, 5000);
    ASSERT_TRUE(manager.isRecording());
    QTest::qWait(300);
    std::atomic<bool> playedOk{false}, playDone{false};
    // Playing on a second thread leaves this one free to run the event loop. playedOk is stored
    // before playDone, and join() still waits for play() if the 60 s poll runs out.
    std::thread player([&] {
        playedOk = gPulse->play(played.string());
        playDone = true;
    });
    waitFor([&] { return playDone.load(); }, 60000);
    player.join();
    ASSERT_TRUE(playedOk);
    // Leaves time for the last of the sound to pass through the server before the recording is
    // closed.
    QTest::qWait(400);
    const std::string wav = manager.stopRecording();
    EXPECT_TRUE(manager.captureError().empty()) << manager.captureError();
    ASSERT_TRUE(writeFileAtomically(captured, wav).ok);

    EXPECT_EQ(sh({"soxi", "-r", captured.string()}), "16000\n");
    EXPECT_EQ(sh({"soxi", "-c", captured.string()}), "1\n");
    EXPECT_EQ(sh({"soxi", "-b", captured.string()}), "16\n");

    const auto refS = samplesOf(ref);
    const auto capS = samplesOf(captured);
    ASSERT_GT(capS.size(), refS.size() / 2);
    const auto [rf, rl] = extent(refS);
    const auto [cf, cl] = extent(capS);
    // Fails for a silent capture, where extent() returns the size as the first index, before cl -
    // cf is computed.
    ASSERT_LT(cf, capS.size());
    const double refSeconds = static_cast<double>(rl - rf) / 16000.0;
    const double capSeconds = static_cast<double>(cl - cf) / 16000.0;
    EXPECT_NEAR(capSeconds, refSeconds, 0.1)
        << "sound lasts " << capSeconds << " s, played " << refSeconds << " s";

    // The sink's monitor delivers only while something plays, and the stream may start a little
    // late: find the lag on 10 ms loudness envelopes, then refine sample by sample.
    const auto envelope = [](const std::vector<double>& x) {
        // 160 samples are 10 ms at 16 kHz. The division drops an incomplete last block: 400
        // samples give 2 blocks and the final 80 are ignored.
        std::vector<double> e(x.size() / 160);
        for (std::size_t b = 0; b < e.size(); ++b)
            for (std::size_t i = 0; i < 160; ++i)
                e[b] += std::abs(x[b * 160 + i]);
        return e;
    };
    const auto refE = envelope(refS), capE = envelope(capS);
    long coarse = 0;
    double coarseBest = -1;
    // Covers every overlap, from the reference lying wholly before the capture to only its first
    // block meeting the capture's last one.
    for (long lag = -static_cast<long>(refE.size()); lag < static_cast<long>(capE.size()); ++lag) {
        const double c = correlationAt(refE, capE, lag);
        if (c > coarseBest) coarseBest = c, coarse = lag;
    }
    double best = 0;
    // One envelope step is 160 samples, so a coarse lag of 30 becomes 4800 and the search runs
    // from 4480 to 5120, two blocks either way.
    for (long lag = coarse * 160 - 320; lag <= coarse * 160 + 320; ++lag)
        best = std::max(best, correlationAt(refS, capS, lag));
    EXPECT_GE(best, 0.9);
}

TEST_F(PulseCapture, StopRightAfterStartGivesTheEmptyImage) {
    AudioCaptureManager manager([] { return makeAudioInput(); }, makeAudioDevices());
    ASSERT_TRUE(manager.startRecording().ok);
    const std::string wav = manager.stopRecording();
    EXPECT_EQ(wav.size(), 44u);
    // The tag at offset 36 and its four-byte length end the 44-byte header, so this image holds no
    // samples.
    EXPECT_EQ(wav.substr(36, 4), "data");
}

TEST_F(PulseCapture, DeviceListAndUnknownDevice) {
    auto devices = makeAudioDevices();
    const auto list = devices->inputDevices();
    const auto it = std::find_if(list.begin(), list.end(),
                                 [](const AudioDeviceInfo& d) { return d.uid == gPulse->captureSource(); });
    std::string names;
    for (const auto& d : list)
        names += d.uid + " (" + d.name + "); ";
    ASSERT_NE(it, list.end()) << "inputs: " << names;
    // Id 0 asks start() for the default input, so a listed device must not use it.
    EXPECT_NE(it->id, 0u);
    EXPECT_EQ(devices->defaultInputId(), it->id);
    EXPECT_EQ(makeAudioDevices()->inputDevices().front().id, list.front().id) << "ids are stable";

    auto input = makeAudioInput();
    const auto r = input->start(999'999, [](std::span<const std::int16_t>) {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, AudioStartFailure::noDevice);
    EXPECT_NE(r.error.find("not available"), std::string::npos);

    // The chosen device is opened directly.
    std::atomic<std::size_t> got{0};
    const auto opened = input->start(it->id, [&](std::span<const std::int16_t> s) { got += s.size(); });
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_GT(opened.hardwareSampleRate, 0);
    // 1600 samples are 0.1 s at 16 kHz, enough to show that the stream keeps delivering.
    waitFor([&] { return got.load() > 1600; }, 5000);
    input->stop();
    EXPECT_GT(got.load(), 1600u);
    // A stream still running would add about 3200 samples during the 200 ms wait, so an unchanged
    // count shows that stop() ended delivery.
    const std::size_t after = got;
    QTest::qWait(200);
    EXPECT_EQ(got.load(), after) << "no chunk after stop()";
}

TEST_F(PulseCapture, DeviceRemovedMidRecordingIsAnError) {
    std::string sink, index;
    ASSERT_EQ(gPulse->run({"pactl", "load-module", "module-null-sink", "sink_name=kh_unplug"}, &sink), 0);
    ASSERT_EQ(gPulse->run({"pactl", "load-module", "module-remap-source", "master=kh_unplug.monitor",
                           "source_name=kh_unplug_mic"},
                          &index),
              0);
    // pactl prints the new module's index followed by a newline; the bare number is what
    // unload-module takes below.
    while (!index.empty() && (index.back() == '\n'))
        index.pop_back();
    QTest::qWait(300);
    AudioCaptureManager manager([] { return makeAudioInput(); }, makeAudioDevices());
    waitFor(
        [&] {
            // begin() and end() come from two separate calls, which works only because
            // inputDevices() returns a reference to the manager's own list.
            return std::any_of(manager.inputDevices().begin(), manager.inputDevices().end(),
                               [](const auto& d) { return d.uid == "kh_unplug_mic"; });
        },
        5000);
    const auto& devs = manager.inputDevices();
    const auto it =
        std::find_if(devs.begin(), devs.end(), [](const auto& d) { return d.uid == "kh_unplug_mic"; });
    ASSERT_NE(it, devs.end());
    // The choice has to come before the start, since the manager ignores selectDevice() while
    // recording.
    manager.selectDevice(it->id);
    QString failure;
    QObject::connect(&manager, &AudioCaptureManager::captureFailed, [&](const QString& m) { failure = m; });
    ASSERT_TRUE(manager.startRecording().ok);
    QTest::qWait(300);
    // Removes only the remapped source being recorded; the null sink behind it stays loaded until
    // the end of the test.
    ASSERT_EQ(gPulse->run({"pactl", "unload-module", index}), 0);
    waitFor([&] { return !failure.isEmpty(); }, 10000);
    EXPECT_FALSE(failure.isEmpty()) << "a vanished device must be reported";
    EXPECT_FALSE(manager.captureError().empty());
    EXPECT_TRUE(std::none_of(manager.inputDevices().begin(), manager.inputDevices().end(), [](const auto& d) {
        return d.uid == "kh_unplug_mic";
    })) << "the failure refreshes the device list";
    const std::string wav = manager.stopRecording();
    EXPECT_GE(wav.size(), 44u);
    // The sink goes last because the remapped source was built on its monitor. The lambda strips
    // the newline from the index, as was done for the source.
    gPulse->run({"pactl", "unload-module", [&] {
                     while (!sink.empty() && sink.back() == '\n')
                         sink.pop_back();
                     return sink;
                 }()});
}

}  // namespace
}  // namespace kh
