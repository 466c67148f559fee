#pragma once
// The WAV image of one device utterance (44-byte header, 16 kHz mono signed 16-bit little-endian)
// and a strict reader of such files for the simulated devices and tests.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kh {

inline constexpr int kDeviceSampleRate = 16000;
inline constexpr std::size_t kWavHeaderSize = 44;
// The most samples a WAV image can hold: the RIFF size field is data size + 36 in 32 bits.
inline constexpr std::size_t kMaxWavSamples = (0xFFFFFFFFull - 36) / 2;

// Header plus samples; exactly 44 + 2 x samples bytes (samples beyond kMaxWavSamples are left out).
std::vector<std::uint8_t> createWAV(std::span<const std::int16_t> samples);

struct PcmWav {
    int sampleRate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;  // interleaved when channels > 1
};

// Reads a RIFF/WAVE file of 16-bit PCM. Chunks are walked with every length checked against what
// is there; a truncated data chunk gives the whole samples present. None with `error` set otherwise.
std::optional<PcmWav> readPcmWav(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

}  // namespace kh
