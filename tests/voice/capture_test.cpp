// Capture core: the WAV image, the level, the pre-roll ring and push-to-talk, the recording road
// and the microphone-source resolver, over the in-process audio input double.

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <numeric>

#include "l10n/app_l10n.h"
#include "platform/fake/fake_audio_devices.h"
#include "platform/fake/fake_audio_input.h"
#include "voice/capture/audio_capture_manager.h"
#include "voice/capture/mic_source_resolver.h"
#include "voice/capture/pcm_audio.h"
#include "voice/capture/preroll_ring.h"

namespace kh {
namespace {

// Builds the value from the highest byte down, so the result does not depend on the host's byte
// order: 27 00 00 00 in hex reads as 39. The unsigned char cast keeps bytes from 0x80 up from
// being sign-extended.
std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// Counter-valued samples: sample n holds n (mod 2^15), so any byte range names its position.
std::vector<std::int16_t> counter(std::size_t from, std::size_t count) {
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<std::int16_t>((from + i) % 32768);
    return s;
}
// The same counter samples as raw PCM bytes, the form in which the manager hands out chunks and
// stores them in the WAV image.
std::string counterBytes(std::size_t from, std::size_t count) {
    return pcmBytes(counter(from, count));
}

// Recording state and levels reach the main thread through the event queue. Several passes also
// cover an event whose handler posts another one.
void drainCaptureEvents() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

TEST(WavImage, HeaderFieldByField) {
    const std::string pcm = "\x01\x02\x03";  // odd count written unchanged
    const std::string wav = createWav(pcm);
    // 44 header bytes plus 3 data bytes: no padding byte is added for the odd length.
    ASSERT_EQ(wav.size(), 47u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file, so it is the data length plus 44 - 8
    // = 36.
    EXPECT_EQ(le32(wav, 4), 3u + 36u);
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    EXPECT_EQ(wav.substr(12, 4), "fmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1);
    EXPECT_EQ(le16(wav, 22), 1);
    EXPECT_EQ(le32(wav, 24), 16000u);
    // Bytes per second: 16000 samples of one channel at 2 bytes each. The next field is the size
    // of one such frame, 2.
    EXPECT_EQ(le32(wav, 28), 32000u);
    EXPECT_EQ(le16(wav, 32), 2);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32(wav, 40), 3u);
    EXPECT_EQ(wav.substr(44), pcm);
}

TEST(WavImage, EmptyImageIs44Bytes) {
    const std::string wav = createWav({});
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 4), 36u);
    EXPECT_EQ(le32(wav, 40), 0u);
}

// The level is rms / 32767 * 6, capped at 1. An rms of 1000 gives about 0.183; 5462 gives 32772 /
// 32767, just over 1, and is capped. Empty input must give 0 rather than divide by a zero count.
TEST(PcmLevel, Table) {
    struct Case {
        std::vector<std::int16_t> samples;
        float level;
    };
    const std::vector<Case> cases = {
        {{}, 0.0f},
        {{0, 0, 0, 0}, 0.0f},
        {{5462, -5462}, 1.0f},  // rms at or above 32767 / 6 saturates
        {{32767, -32768}, 1.0f},
        {{1000, -1000}, static_cast<float>(1000.0 / 32767.0 * 6.0)},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(pcmLevel(pcmBytes(c.samples)), c.level);
    EXPECT_FLOAT_EQ(pcmLevel(std::string("\x10", 1)), 0.0f);  // fewer than two bytes
}

TEST(PrerollRing, KeepsExactlyTheNewestBytes) {
    PrerollRing ring;
    std::string all;
    for (std::size_t i = 0; i < 20; ++i) {
        // 1366 samples are 2732 bytes, which does not divide the ring's 12,800, so the wrap falls
        // at changing positions. The 20 chunks use counter values up to 27319, below the 32768
        // where they would repeat.
        const std::string chunk = counterBytes(i * 1366, 1366);
        ring.append(chunk);
        all += chunk;
        // 12,800 bytes are 6400 samples, or 400 ms at 16 kHz. The fifth chunk is the first to
        // overflow: 13,660 bytes have arrived and the oldest 860 must be gone.
        const std::size_t keep = std::min<std::size_t>(all.size(), 12'800);
        ASSERT_EQ(ring.contents(), all.substr(all.size() - keep)) << "after chunk " << i;
    }
    ring.append(std::string(20'000, 'x'));  // one chunk larger than the ring
    EXPECT_EQ(ring.contents(), std::string(12'800, 'x'));
}

// The cases fix the order of decisions. Device mode wins without looking at the list, then an
// empty list is unavailable. A preferred uid must be present, with no fallback to another
// microphone. Without one the default is taken if listed, otherwise the first device.
TEST(MicSourceResolver, Table) {
    const std::vector<AudioInputDevice> devices = {{7, "uid-a", "Built-in"}, {9, "uid-b", "USB"}};
    struct Case {
        const char* name;
        MicSourceMode mode;
        std::string preferred;
        std::vector<AudioInputDevice> devices;
        std::optional<std::uint32_t> defaultId;
        MicSourceResolution expected;
    };
    const std::vector<Case> cases = {
        {"device mode ignores the list", MicSourceMode::device, "uid-b", devices, 9,
         MicSourceResolution::useDevice()},
        {"device mode with no devices",
         MicSourceMode::device,
         "",
         {},
         std::nullopt,
         MicSourceResolution::useDevice()},
        {"no devices",
         MicSourceMode::system,
         "",
         {},
         std::nullopt,
         MicSourceResolution::unavailable(AppL10n::tr("无可用系统麦克风"))},
        {"preferred uid found", MicSourceMode::system, "uid-b", devices, 7,
         MicSourceResolution::useSystem(9, "USB")},
        {"preferred uid gone", MicSourceMode::system, "uid-x", devices, 7,
         MicSourceResolution::unavailable(AppL10n::tr("所选系统麦克风已不可用"))},
        {"default listed", MicSourceMode::system, "", devices, 9, MicSourceResolution::useSystem(9, "USB")},
        {"default not an input", MicSourceMode::system, "", devices, 42,
         MicSourceResolution::useSystem(7, "Built-in")},
        {"no default", MicSourceMode::system, "", devices, std::nullopt,
         MicSourceResolution::useSystem(7, "Built-in")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MicSourceResolver::resolve(c.mode, c.preferred, c.devices, c.defaultId), c.expected)
            << c.name;
}

// A manager over fake inputs; `inputs` holds every engine it made, newest last.
struct Rig {
    // Plain pointers to engines the manager owns. The first is the recording engine, made along
    // with the manager; arming the pre-roll appends another.
    std::vector<FakeAudioInput*> inputs;
    // Also owned by the manager; the address is taken before the unique_ptr is moved, so tests can
    // still plug devices.
    FakeAudioDevices* devices = nullptr;
    std::unique_ptr<AudioCaptureManager> manager;
    std::vector<std::string> chunks;

    explicit Rig(std::size_t chunkSamples = 1600, bool headless = false) {
        auto devs = std::make_unique<FakeAudioDevices>();
        devs->devices = {{3, "mic-uid", "Mic"}, {4, "usb-uid", "USB"}};
        // The default differs from the first device in the list, so a test can tell which of the
        // two the manager picked.
        devs->defaultId = 4;
        devices = devs.get();
        // The factory captures this, as the chunk callback does, so a Rig must stay where it was
        // constructed.
        manager = std::make_unique<AudioCaptureManager>(
            [this, chunkSamples] {
                auto in = std::make_unique<FakeAudioInput>();
                in->chunkSamples = chunkSamples;
                inputs.push_back(in.get());
                return in;
            },
            std::move(devs), headless);
        // The callback gets only a view, so the bytes are copied into a string that outlives the
        // call.
        manager->setOnPCMChunk([this](std::string_view pcm) { chunks.emplace_back(pcm); });
    }
    FakeAudioInput& newest() { return *inputs.back(); }
    // Joins the chunks so that a test can compare the streamed bytes whatever the chunk size was.
    std::string delivered() const { return std::accumulate(chunks.begin(), chunks.end(), std::string()); }
};

TEST(AudioCaptureManager, RecordingReturnsEverythingCapturedAsWav) {
    Rig rig;
    ASSERT_TRUE(rig.manager->startRecording().ok);
    drainCaptureEvents();
    EXPECT_TRUE(rig.manager->isRecording());
    ASSERT_TRUE(rig.inputs.front()->play(counter(0, 5000)));
    const std::string wav = rig.manager->stopRecording();
    drainCaptureEvents();
    EXPECT_FALSE(rig.manager->isRecording());
    EXPECT_EQ(wav, createWav(counterBytes(0, 5000)));
    EXPECT_EQ(rig.delivered(), counterBytes(0, 5000));
    EXPECT_EQ(rig.chunks.size(), 4u);  // 1600, 1600, 1600, 200
    // The buffer is emptied at start, not at stop.
    EXPECT_EQ(rig.manager->stopRecording(), wav);
    // This second start is what empties the buffer; the stop after it finds no samples and returns
    // the bare header.
    ASSERT_TRUE(rig.manager->startRecording().ok);
    EXPECT_EQ(rig.manager->stopRecording().size(), 44u);
}

TEST(AudioCaptureManager, StopRightAfterStartGivesTheEmptyImage) {
    Rig rig;
    ASSERT_TRUE(rig.manager->startRecording().ok);
    const std::string wav = rig.manager->stopRecording();
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 4), 36u);
    EXPECT_EQ(le32(wav, 40), 0u);
}

TEST(AudioCaptureManager, StartFailuresUseTheUserTexts) {
    struct Case {
        AudioStartFailure failure;
        std::string expected;
    };
    for (const auto& c :
         std::vector<Case>{{AudioStartFailure::badFormat, AppL10n::tr("无法创建目标音频格式")},
                           {AudioStartFailure::converterFailed, AppL10n::tr("无法创建音频转换器")},
                           {AudioStartFailure::noDevice, AppL10n::tr("无可用系统麦克风")},
                           {AudioStartFailure::permission, AppL10n::tr("麦克风权限未授权")},
                           // The input's own text ("device busy") goes to the log, not to the user.
                           {AudioStartFailure::deviceFailed, AppL10n::tr("系统麦克风不可用")}}) {
        class Failing final : public AudioInput {
        public:
            explicit Failing(AudioStartFailure f) : f_(f) {}
            MicPermission permission() const override { return MicPermission::granted; }
            QCoro::Task<bool> requestPermission() override { co_return true; }
            AudioStartResult start(std::uint32_t, PcmChunkHandler) override {
                // Each case returns the same text and differs only in the failure code, so the
                // expected message can come only from that code.
                return {false, "device busy", f_, 0, 0};
            }
            void stop() override {}
            bool isCapturing() const override { return false; }

        private:
            AudioStartFailure f_;
        };
        // A null device list is accepted: the manager can still try to start without one.
        AudioCaptureManager m([&] { return std::make_unique<Failing>(c.failure); }, nullptr);
        const auto r = m.startRecording();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.expected);
        drainCaptureEvents();
        EXPECT_FALSE(m.isRecording());
    }
}

TEST(AudioCaptureManager, DeviceLostMidRecordingIsReportedAndKeepsTheAudio) {
    // Keeps the handlers it is given so the test can deliver samples and report an error by hand.
    // isCapturing() stays true, so the loss is visible only through the error handler.
    class Dying final : public AudioInput {
    public:
        MicPermission permission() const override { return MicPermission::granted; }
        QCoro::Task<bool> requestPermission() override { co_return true; }
        AudioStartResult start(std::uint32_t, PcmChunkHandler h) override {
            h_ = std::move(h);
            return {true, {}, AudioStartFailure::none, 48000, 2};
        }
        void stop() override {}
        bool isCapturing() const override { return true; }
        void setOnError(CaptureErrorHandler e) override { e_ = std::move(e); }
        PcmChunkHandler h_;
        CaptureErrorHandler e_;
    };
    // Set by the factory and owned by the manager, so it may be used only while m is alive.
    Dying* input = nullptr;
    AudioCaptureManager m(
        [&] {
            auto d = std::make_unique<Dying>();
            input = d.get();
            return d;
        },
        nullptr);
    QString failure;
    QObject::connect(&m, &AudioCaptureManager::captureFailed, [&](const QString& s) { failure = s; });
    ASSERT_TRUE(m.startRecording().ok);
    const auto samples = counter(0, 800);
    input->h_(samples);
    input->e_("the input device stopped delivering audio");
    drainCaptureEvents();
    EXPECT_EQ(failure.toStdString(), "the input device stopped delivering audio");
    EXPECT_EQ(m.captureError(), "the input device stopped delivering audio");
    // The 800 samples delivered before the error are still returned; losing the device does not
    // empty the buffer.
    EXPECT_EQ(m.stopRecording(), createWav(counterBytes(0, 800)));
    // A new start clears the previous error, so captureError() speaks only of the latest
    // recording.
    ASSERT_TRUE(m.startRecording().ok);
    EXPECT_TRUE(m.captureError().empty());
}

TEST(AudioCaptureManager, DevicesAndSelection) {
    Rig rig;
    ASSERT_EQ(rig.manager->inputDevices().size(), 2u);
    EXPECT_EQ(rig.manager->selectedDeviceID(), 3u);  // first device when none was chosen
    // Until the user chooses, recordings open the default input (0).
    ASSERT_TRUE(rig.manager->startRecording().ok);
    EXPECT_EQ(rig.inputs.back()->startedDevices.back(), 0u);
    // Lets the recording state settle before selectDevice() is tried, because that state decides
    // whether the choice is ignored.
    drainCaptureEvents();
    rig.manager->selectDevice(4);  // ignored while recording
    EXPECT_EQ(rig.manager->selectedDeviceID(), 3u);
    rig.manager->stopRecording();
    drainCaptureEvents();
    rig.manager->selectDevice(4);
    EXPECT_EQ(rig.manager->selectedDeviceID(), 4u);
    ASSERT_TRUE(rig.manager->startRecording().ok);
    EXPECT_EQ(rig.inputs.back()->startedDevices.back(), 4u);
    rig.manager->stopRecording();
    // A hot-plug rebuilds the list; the selection stays even when its device left.
    rig.devices->plug({{5, "new-uid", "Headset"}}, 5);
    // The list is replaced, not merged: both earlier devices are gone and only the plugged one is
    // left.
    ASSERT_EQ(rig.manager->inputDevices().size(), 1u);
    EXPECT_EQ(rig.manager->inputDevices()[0].name, "Headset");
    EXPECT_EQ(rig.manager->selectedDeviceID(), 4u);
}

struct PrerollCase {
    const char* name;
    std::size_t chunkSamples;
    std::size_t beforePress;  // samples played into the armed engine before the press
};

class PrerollTable : public ::testing::TestWithParam<PrerollCase> {};

// Plays samples before and after a press and checks two outputs: the WAV holds the pre-roll and
// the new audio, the callback only the new audio.
TEST_P(PrerollTable, PressStartsWithTheNewest400ms) {
    const auto& c = GetParam();
    Rig rig(c.chunkSamples);
    rig.manager->armPreroll(std::nullopt);
    ASSERT_TRUE(rig.manager->isPrerollArmed());
    FakeAudioInput& engine = rig.newest();
    ASSERT_TRUE(engine.play(counter(0, c.beforePress)));
    ASSERT_TRUE(rig.manager->startSystemMicPTT(std::nullopt).ok);
    ASSERT_TRUE(engine.play(counter(c.beforePress, 3200)));
    const std::string wav = rig.manager->stopSystemMicPTT();

    // 6400 samples are 400 ms at 16 kHz. With 16000 played before the press, the WAV starts at
    // sample 9600 and runs to 19199; with none played, it holds just the 3200 that followed.
    const std::size_t preSamples = std::min<std::size_t>(c.beforePress, 6400);
    const std::string expected = counterBytes(c.beforePress - preSamples, preSamples + 3200);
    EXPECT_EQ(wav.substr(44), expected);
    // Only what came after the press went to the streaming callback.
    EXPECT_EQ(rig.delivered(), counterBytes(c.beforePress, 3200));
    EXPECT_EQ(rig.inputs.size(), 2u) << "the press must reuse the armed engine";
}

// The last argument turns each case name into part of the test name, so the names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Capture, PrerollTable,
                         ::testing::Values(PrerollCase{"after1s", 1600, 16000},
                                           PrerollCase{"after100ms", 1600, 1600},
                                           PrerollCase{"tapSizedChunks", 1366, 16000},
                                           PrerollCase{"exactly400ms", 1600, 6400},
                                           PrerollCase{"nothingYet", 1600, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first stop must leave the ring without earlier audio. Only the 800 samples played after it
// may open the second recording; a full 400 ms of history would start at sample 12000 and repeat
// part of the first.
TEST(AudioCaptureManager, QuickSecondPressDoesNotRepeatThePreviousPreroll) {
    Rig rig;
    rig.manager->armPreroll(std::nullopt);
    FakeAudioInput& engine = rig.newest();
    engine.play(counter(0, 16000));
    ASSERT_TRUE(rig.manager->startSystemMicPTT(std::nullopt).ok);
    engine.play(counter(16000, 1600));
    rig.manager->stopSystemMicPTT();
    engine.play(counter(17600, 800));  // 50 ms between the stop and the next press
    ASSERT_TRUE(rig.manager->startSystemMicPTT(std::nullopt).ok);
    const std::string wav = rig.manager->stopSystemMicPTT();
    EXPECT_EQ(wav.substr(44), counterBytes(17600, 800));
}

// Disarming drops both the pre-roll and the audio since the press. The later stop is still allowed
// and returns an empty image.
TEST(AudioCaptureManager, DisarmDuringCaptureDiscardsIt) {
    Rig rig;
    rig.manager->armPreroll(std::nullopt);
    FakeAudioInput& engine = rig.newest();
    engine.play(counter(0, 8000));
    ASSERT_TRUE(rig.manager->startSystemMicPTT(std::nullopt).ok);
    engine.play(counter(8000, 1600));
    rig.manager->disarmPreroll();
    EXPECT_FALSE(rig.manager->isPrerollArmed());
    EXPECT_EQ(rig.manager->stopSystemMicPTT().size(), 44u);
    drainCaptureEvents();
    EXPECT_FALSE(rig.manager->isRecording());
}

TEST(AudioCaptureManager, ArmingRules) {
    Rig rig;
    rig.manager->armPreroll(3);
    rig.manager->armPreroll(3);
    EXPECT_EQ(rig.inputs.size(), 2u) << "same device: nothing happens";
    // A single entry shows that the second call for the same device did not restart the engine
    // either.
    EXPECT_EQ(rig.newest().startedDevices, std::vector<std::uint32_t>{3});
    rig.manager->armPreroll(4);
    EXPECT_EQ(rig.inputs.size(), 3u);
    // A press for another device re-arms on it.
    ASSERT_TRUE(rig.manager->startSystemMicPTT(std::nullopt).ok);
    // The engine was armed on device 4, while nullopt asks for the default input, passed to the
    // engine as 0. The press therefore needs a new engine.
    EXPECT_EQ(rig.newest().startedDevices, std::vector<std::uint32_t>{0});
    rig.manager->stopSystemMicPTT();
}

TEST(AudioCaptureManager, PressFailsWhenNoEngineCanBeArmed) {
    AudioCaptureManager failing(
        [] {
            auto in = std::make_unique<FakeAudioInput>();
            // The engine is created but its start fails, so the press cannot arm it. The user gets
            // the general text, not this one.
            in->startError = "no microphone";
            return in;
        },
        nullptr);
    const auto r = failing.startSystemMicPTT(std::nullopt);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, AppL10n::tr("系统麦克风不可用"));
}

TEST(AudioCaptureManager, HeadlessModeNeverArms) {
    Rig rig(1600, /*headless=*/true);
    rig.manager->armPreroll(std::nullopt);
    EXPECT_FALSE(rig.manager->isPrerollArmed());
    EXPECT_EQ(rig.inputs.size(), 1u);  // only the recording engine
}

TEST(AudioCaptureManager, LevelIsPostedToTheMainThread) {
    Rig rig;
    std::vector<float> levels;
    // Each play() below fills exactly one 1600-sample chunk, so one level per call is expected: 0
    // for silence, and 6000 / 32767 * 6, about 1.1, capped at 1.
    rig.manager->setOnLevel([&](float l) { levels.push_back(l); });
    ASSERT_TRUE(rig.manager->startRecording().ok);
    rig.inputs.front()->play(std::vector<std::int16_t>(1600, 0));
    rig.inputs.front()->play(std::vector<std::int16_t>(1600, 6000));
    EXPECT_TRUE(levels.empty()) << "levels arrive through the event queue";
    drainCaptureEvents();
    EXPECT_EQ(levels, (std::vector<float>{0.0f, 1.0f}));
    rig.manager->stopRecording();
}

}  // namespace
}  // namespace kh
