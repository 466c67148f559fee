#pragma once
// Reading the samples of a 16 kHz mono 16-bit PCM WAV image. Two readers: the strict one of the
// offline recogniser and the lenient one of the two-pass self-test.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kh {

// Strict: more than 44 bytes, "RIFF" at 0 and "WAVE" at 8, chunks walked from byte 12 (an odd
// size is followed by a pad byte) up to "data", whose samples are cut at the end of the image.
// None when the image is not of that form; an empty list for an empty "data" chunk. The format
// chunk is not read.
std::optional<std::vector<std::int16_t>> pcm16WavToInt16(std::string_view wav);

// Lenient: the audio starts after the header of the first "data" chunk (byte 44 when a chunk
// header would pass the end) and runs to the end of the file; no marks are checked.
struct LenientWavAudio {
    std::size_t offset = 44;
    std::vector<std::int16_t> samples;
};
LenientWavAudio readWavAudioLeniently(std::string_view wav);

}  // namespace kh
