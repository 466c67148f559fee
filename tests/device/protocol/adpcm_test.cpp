// The ADPCM decoder and encoder against Python's audioop (nibbles swapped as the devices send
// them), on a spoken utterance and on byte streams that drive the step index and the sample to
// their limits.

#include <gtest/gtest.h>

#include <random>

#include "audioop_reference.h"
#include "device/protocol/adpcm.h"

namespace kh {
namespace {

std::vector<std::int16_t> decodeAll(ADPCMDecoder& decoder, std::span<const std::uint8_t> adpcm) {
    std::vector<std::int16_t> out;
    decoder.decodeInto(adpcm, out);
    return out;
}

TEST(ADPCMDecoder, LowNibbleFirstFromTheResetState) {
    ADPCMDecoder d;
    // 0x12: code 2 (diff 7>>3 + 7>>1 = 3), then code 1 (diff 7>>3 + 7>>2 = 1, from 3 to 4).
    EXPECT_EQ(decodeAll(d, std::vector<std::uint8_t>{0x12}), (std::vector<std::int16_t>{3, 4}));
    EXPECT_EQ(d.index, 0);
    EXPECT_EQ(d.prevSample, 4);
}

TEST(ADPCMDecoder, StateCarriesAcrossPacketsAndResets) {
    std::vector<std::uint8_t> bytes(300);
    std::mt19937 rng(7);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    ADPCMDecoder whole;
    const auto once = decodeAll(whole, bytes);
    ADPCMDecoder split;
    std::vector<std::int16_t> parts;
    for (std::size_t at = 0; at < bytes.size(); at += 37)
        split.decodeInto(std::span(bytes).subspan(at, std::min<std::size_t>(37, bytes.size() - at)), parts);
    EXPECT_EQ(parts, once);
    split.reset();
    EXPECT_EQ(decodeAll(split, bytes), once);
}

TEST(ADPCMAudioop, SpokenUtteranceIsBitExactBothWays) {
    const auto pcm = test::espeakUtterance("今天天气很好，我们去公园散步吧");
    if (!pcm) GTEST_SKIP() << "espeak-ng or sox missing";
    if (!test::audioopPython()) GTEST_SKIP() << "python3 with audioop missing";
    ASSERT_GT(pcm->size(), 16000u);
    std::vector<std::int16_t> even(pcm->begin(),
                                   pcm->begin() + static_cast<std::ptrdiff_t>(pcm->size() & ~1u));

    const auto reference = test::audioopEncode(even);
    ASSERT_TRUE(reference);
    ADPCMEncoder encoder;
    EXPECT_EQ(encoder.encode(even), *reference);

    const auto decoded = test::audioopDecode(*reference);
    ASSERT_TRUE(decoded);
    ADPCMDecoder decoder;
    const auto ours = decodeAll(decoder, *reference);
    ASSERT_EQ(ours.size(), even.size());
    EXPECT_EQ(ours, *decoded);
}

TEST(ADPCMAudioop, ExtremeCodesClampLikeAudioop) {
    if (!test::audioopPython()) GTEST_SKIP() << "python3 with audioop missing";
    std::vector<std::uint8_t> bytes;
    // Long runs of the largest codes push the index to 88 and the sample to both rails, then
    // random bytes, then every byte value.
    bytes.insert(bytes.end(), 200, 0x77);
    bytes.insert(bytes.end(), 200, 0xFF);
    bytes.insert(bytes.end(), 50, 0x00);
    std::mt19937 rng(42);
    for (int i = 0; i < 4000; ++i)
        bytes.push_back(static_cast<std::uint8_t>(rng()));
    for (int v = 0; v < 256; ++v)
        bytes.push_back(static_cast<std::uint8_t>(v));
    const auto decoded = test::audioopDecode(bytes);
    ASSERT_TRUE(decoded);
    ADPCMDecoder decoder;
    EXPECT_EQ(decodeAll(decoder, bytes), *decoded);
}

TEST(ADPCMEncoder, OddLastSampleIsLeftOut) {
    ADPCMEncoder e;
    EXPECT_EQ(e.encode(std::vector<std::int16_t>{100, 200, 300}).size(), 1u);
}

}  // namespace
}  // namespace kh
