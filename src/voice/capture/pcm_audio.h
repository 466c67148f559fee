#pragma once
// The system's audio form (16 kHz, mono, signed 16-bit little-endian PCM): the WAV image that
// wraps an utterance and the loudness level shown while recording.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kh {

inline constexpr std::size_t kWavHeaderBytes = 44;
// Largest PCM byte count whose image still fits the 32-bit size fields.
inline constexpr std::uint64_t kMaxWavPcmBytes = 0xFFFFFFFFull - 36;

// 44-byte header ("RIFF", size + 36, "WAVE", "fmt " 16, PCM, 1 channel, 16000 Hz, 32000 B/s,
// block align 2, 16 bits, "data", size) followed by the bytes unchanged. The header looks at the
// PCM only for its length, so an odd byte count is written as it is. A PCM longer than
// kMaxWavPcmBytes is cut to that length (whole samples) so the size fields stay true.
std::string createWav(std::string_view pcm);

// min(rms / 32767 * 6, 1) over the little-endian samples; 0 for fewer than two bytes.
float pcmLevel(std::string_view pcm);

// Host-order samples as little-endian bytes.
std::string pcmBytes(std::span<const std::int16_t> samples);

}  // namespace kh
