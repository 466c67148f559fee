// Audio packet layouts by protocol, the provisional header, and the WAV image and reader.

#include <gtest/gtest.h>

#include <random>

#include "device/protocol/audio_packet.h"
#include "device/protocol/wav.h"

namespace kh {
namespace {

using B = std::vector<std::uint8_t>;

// Versions 0 and 1 put the little-endian sequence number straight after AA 55 and imply button 1;
// versions 2 and 5 put a button byte before it. So 07 01 reads as 0x0107 in both layouts, one byte
// further along in the second.
TEST(AudioPacket, LayoutsByProtocol) {
    const B v1{0xAA, 0x55, 0x07, 0x01, 0x12, 0x34};
    auto p = parseAudioPacket(v1, 1);
    ASSERT_EQ(p.error, AudioPacketError::none);
    EXPECT_EQ(p.packet.buttonId, 1);
    EXPECT_EQ(p.packet.seq, 0x0107);
    EXPECT_EQ(B(p.packet.adpcm.begin(), p.packet.adpcm.end()), (B{0x12, 0x34}));

    const B v2{0xAA, 0x55, 0x02, 0x07, 0x01, 0x12};
    p = parseAudioPacket(v2, 5);
    ASSERT_EQ(p.error, AudioPacketError::none);
    EXPECT_EQ(p.packet.buttonId, 2);
    EXPECT_EQ(p.packet.seq, 0x0107);
    EXPECT_EQ(p.packet.adpcm.size(), 1u);
    EXPECT_EQ(buildAudioPacket(5, 2, 0x0107, B{0x12}), v2);
    // The version 0 layout has no place for a button, so button 9 is dropped and the bytes equal
    // the version 1 packet.
    EXPECT_EQ(buildAudioPacket(0, 9, 0x0107, B{0x12, 0x34}), v1);
}

// The smallest accepted packet carries one ADPCM byte: 5 bytes on version 1, 6 on version 2. The
// same 5 bytes AA 55 01 00 00 therefore pass on version 1 and are too short on version 2.
TEST(AudioPacket, BadPackets) {
    struct Row {
        B data;
        std::uint8_t version;
        AudioPacketError error;
    } rows[] = {
        {{}, 0, AudioPacketError::invalid},
        {{0xAA, 0x55, 0, 0}, 0, AudioPacketError::invalid},
        {{0xAA, 0x54, 0, 0, 1}, 0, AudioPacketError::invalid},
        {{0x55, 0xAA, 0, 0, 1, 2}, 5, AudioPacketError::invalid},
        {{0xAA, 0x55, 1, 0, 0}, 2, AudioPacketError::tooShortForV2},
        {{0xAA, 0x55, 1, 0, 0}, 1, AudioPacketError::none},  // v1: one ADPCM byte
        {{0xAA, 0x55, 1, 0, 0, 7}, 2, AudioPacketError::none},
    };
    for (const auto& r : rows)
        EXPECT_EQ(parseAudioPacket(r.data, r.version).error, r.error);
}

TEST(AudioPacket, ProvisionalHeader) {
    // A 5-byte packet on protocol 2 reads as version 1 (button 1) before it is rejected.
    auto h = provisionalAudioHeader(B{0xAA, 0x55, 3, 0x02, 0x00}, 2);
    EXPECT_EQ(h.buttonId, 1);
    EXPECT_EQ(h.seq, 0x0203);
    h = provisionalAudioHeader(B{0xAA, 0x55, 3, 0x02, 0x00, 9}, 2);
    EXPECT_EQ(h.buttonId, 3);
    EXPECT_EQ(h.seq, 2);
    // Bytes too short to hold a header fall back to button 1 and sequence 0.
    h = provisionalAudioHeader(B{1, 2, 3}, 5);
    EXPECT_EQ(h.buttonId, 1);
    EXPECT_EQ(h.seq, 0);
}

TEST(Wav, HeaderFieldsAndRoundTrip) {
    const std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768};
    const auto wav = createWAV(samples);
    ASSERT_EQ(wav.size(), 44u + 10u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(wav[4], 46);  // 10 + 36
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16), 16000);
    // Byte rate is 16000 samples of 2 bytes on one channel. The field is little-endian, and its
    // low three bytes are enough for this value.
    EXPECT_EQ(wav[28] | (wav[29] << 8) | (wav[30] << 16), 32000);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(wav[40], 10);
    const auto back = readPcmWav(wav);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->samples, samples);
    EXPECT_EQ(createWAV({}).size(), 44u);
}

TEST(Wav, ReaderRejectsOrBoundsBadFiles) {
    auto wav = createWAV(std::vector<std::int16_t>(100, 5));
    std::string error;
    // Eleven bytes cut the 12-byte RIFF/WAVE preamble short by one.
    EXPECT_FALSE(readPcmWav(B(wav.begin(), wav.begin() + 11), &error));
    B notPcm = wav;
    notPcm[20] = 3;  // float format
    EXPECT_FALSE(readPcmWav(notPcm, &error));
    EXPECT_EQ(error, "not 16-bit PCM");
    B huge = wav;
    huge[40] = huge[41] = huge[42] = huge[43] = 0xFF;  // data chunk claims 4 GiB
    // The claimed size is bounded by the bytes present: 200 bytes after the 44-byte header, so 100
    // samples.
    const auto cut = readPcmWav(huge);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->samples.size(), 100u);
    B hugeFmt = wav;
    // Bytes 16 to 19 hold the fmt chunk's size; unlike an oversized data chunk, this one is
    // refused.
    hugeFmt[16] = hugeFmt[17] = hugeFmt[18] = hugeFmt[19] = 0xFF;
    EXPECT_FALSE(readPcmWav(hugeFmt));
    std::mt19937 rng(9);
    for (int i = 0; i < 5000; ++i) {  // random damage never reads out of bounds (sanitizers)
        B damaged = wav;
        // Offsets 0 to 47 cover the 44-byte header and the first two samples, so the damage falls
        // mostly on sizes and tags.
        for (int k = 0; k < 4; ++k)
            damaged[rng() % 48] = static_cast<std::uint8_t>(rng());
        damaged.resize(rng() % damaged.size());
        (void)readPcmWav(damaged);
    }
}

}  // namespace
}  // namespace kh
