// The capture converter: output sizes, every input sample format and channel count, state kept
// across buffers, and partial frames carried to the next buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/linux/pcm_converter.h"

namespace kh {
namespace {

// Expects the count at 16 kHz rounded up: 4096 * 16000 / 48000 = 1365.3 gives 1366, and at 44100
// it is 1486.1, so 1487. Equal rates add nothing, and a rate of 0 gives 0 instead of a division by
// zero.
TEST(PcmConverter, OutputCapacity) {
    EXPECT_EQ(PcmConverter::outputCapacity(48000, 4096), 1366u);
    EXPECT_EQ(PcmConverter::outputCapacity(44100, 4096), 1487u);
    EXPECT_EQ(PcmConverter::outputCapacity(16000, 4096), 4096u);
    EXPECT_EQ(PcmConverter::outputCapacity(0, 4096), 0u);
}

TEST(PcmConverter, RejectsUnusableFormats) {
    std::string error;
    EXPECT_FALSE(PcmConverter::create(0, 2, PcmSampleFormat::float32, &error));
    EXPECT_FALSE(error.empty());
    // Leaves the error pointer out: a caller may do so and still gets the refusal.
    EXPECT_FALSE(PcmConverter::create(48000, 0, PcmSampleFormat::int16));
}

// Interleaved bytes of a sine on every channel, in the given format.
std::vector<std::uint8_t> sine(double rate, int channels, PcmSampleFormat f, std::size_t frames, double hz,
                               double amp) {
    const int bytes = f == PcmSampleFormat::uint8 ? 1 : f == PcmSampleFormat::int16 ? 2 : 4;
    std::vector<std::uint8_t> out(frames * static_cast<std::size_t>(channels * bytes));
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = amp * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; ++c) {
            // Byte offset of one sample: in 16-bit stereo, frame 3, second channel, it is (3 * 2 +
            // 1) * 2 = 14.
            std::uint8_t* p =
                out.data() + (i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) *
                                 static_cast<std::size_t>(bytes);
            // Unsigned 8-bit samples are centred on 128, so 0.5 becomes 192 and -0.5 becomes 65.
            // The signed formats scale by their largest value, so that 1.0 still fits. memcpy is
            // used because `p` points into a byte buffer.
            switch (f) {
                case PcmSampleFormat::uint8:
                    *p = static_cast<std::uint8_t>(std::lround(128 + v * 127));
                    break;
                case PcmSampleFormat::int16: {
                    const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
                    std::memcpy(p, &s, 2);
                    break;
                }
                case PcmSampleFormat::int32: {
                    const auto s = static_cast<std::int32_t>(std::llround(v * 2147483647.0));
                    std::memcpy(p, &s, 4);
                    break;
                }
                case PcmSampleFormat::float32: {
                    const auto s = static_cast<float>(v);
                    std::memcpy(p, &s, 4);
                    break;
                }
            }
        }
    }
    return out;
}

// Amplitude of `hz` in the 16 kHz output (a single-bin DFT), skipping the filter's start-up.
double amplitudeAt(const std::vector<std::int16_t>& s, double hz) {
    // Correlating with both cosine and sine makes the result independent of phase. A tone of
    // amplitude A sums to about A * N / 2 over N samples, hence the factor 2 / N at the end;
    // dividing by 32768 turns 16384 into 0.5.
    double re = 0, im = 0;
    // 800 samples are 50 ms at 16 kHz. The input must be longer than this, since the divisor is
    // the size minus `from`.
    const std::size_t from = 800;
    for (std::size_t i = from; i < s.size(); ++i) {
        const double a = 2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0;
        re += s[i] * std::cos(a);
        im += s[i] * std::sin(a);
    }
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(s.size() - from) / 32768.0;
}

struct FormatCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    double rate;
    int channels;
    PcmSampleFormat format;
};

class PcmConverterFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PcmConverterFormats, KeepsATone) {
    const auto& c = GetParam();
    auto conv = PcmConverter::create(c.rate, c.channels, c.format);
    ASSERT_TRUE(conv);
    // As many frames as the rate makes one second of sound, so the output should be near 16000
    // samples in each case.
    const auto in = sine(c.rate, c.channels, c.format, static_cast<std::size_t>(c.rate), 440, 0.5);
    std::vector<std::int16_t> out;
    // Odd-sized pieces, cutting frames in half, as a sound server may deliver them.
    for (std::size_t at = 0; at < in.size(); at += 4099) {
        // With 8-byte frames (stereo float) a piece of 4099 bytes holds 512 frames and 3 bytes of
        // the next, which convert() must keep for the following call. The last piece is shorter.
        const std::size_t n = std::min<std::size_t>(4099, in.size() - at);
        ASSERT_TRUE(conv->convert({in.data() + at, n}, out));
    }
    // Counts the samples of all the calls together, since convert() adds to `out`. The margin of
    // 200 samples is 12.5 ms.
    EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 200.0);
    EXPECT_NEAR(amplitudeAt(out, 440), 0.5, 0.03) << c.name;
    // The input holds nothing at 1000 Hz, so a level there would point to distortion or to frames
    // lost or misaligned between pieces.
    EXPECT_LT(amplitudeAt(out, 1000), 0.01) << c.name;
}

// The rates cover whole and fractional reduction, raising from 8 kHz, and no change of rate with
// six channels to mix.
INSTANTIATE_TEST_SUITE_P(Capture, PcmConverterFormats,
                         ::testing::Values(FormatCase{"f32_48k_stereo", 48000, 2, PcmSampleFormat::float32},
                                           FormatCase{"s16_44k_mono", 44100, 1, PcmSampleFormat::int16},
                                           FormatCase{"s32_96k_stereo", 96000, 2, PcmSampleFormat::int32},
                                           FormatCase{"u8_8k_mono", 8000, 1, PcmSampleFormat::uint8},
                                           FormatCase{"s16_16k_6ch", 16000, 6, PcmSampleFormat::int16}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opposite channels average to 0, while taking just one of them would leave 16000 or -16000 and
// fail.
TEST(PcmConverter, StereoIsAveraged) {
    auto conv = PcmConverter::create(16000, 2, PcmSampleFormat::int16);
    ASSERT_TRUE(conv);
    std::vector<std::int16_t> frames;
    for (int i = 0; i < 4000; ++i) {
        frames.push_back(16000);
        frames.push_back(-16000);
    }
    std::vector<std::int16_t> out;
    ASSERT_TRUE(
        conv->convert({reinterpret_cast<const std::uint8_t*>(frames.data()), frames.size() * 2}, out));
    // Makes sure the loop below has samples to check; it skips the first 500 as start-up and
    // allows 1 for rounding.
    ASSERT_GT(out.size(), 1000u);
    for (std::size_t i = 500; i < out.size(); ++i)
        ASSERT_LE(std::abs(out[i]), 1) << i;
}

}  // namespace
}  // namespace kh
