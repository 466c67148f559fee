/*
 * Extracts 16-bit samples from a WAV image held in memory by walking its RIFF chunks to the one
 * named data. pcm16WavToInt16 insists on the RIFF and WAVE marks and an intact chunk chain, while
 * readWavAudioLeniently always returns something and falls back to a fixed offset. Neither looks
 * at the format chunk, so the caller must know the sample rate and channel count.
 */
#include "asr/local/pcm_wav.h"

#include <cstring>

namespace kh {

namespace {

// Built byte by byte, so the result does not depend on the machine's byte order. The caller must
// make sure that four bytes exist at this position.
std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::vector<std::int16_t> samples(std::string_view b, std::size_t from, std::size_t to) {
    // Needs from <= to, or the unsigned difference wraps. An odd last byte is dropped: 44 to 49
    // gives two samples.
    std::vector<std::int16_t> out((to - from) / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto lo = static_cast<unsigned char>(b[from + 2 * i]);
        const auto hi = static_cast<unsigned char>(b[from + 2 * i + 1]);
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::int16_t>> pcm16WavToInt16(std::string_view wav) {
    if (wav.size() <= 44 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return std::nullopt;
    std::size_t pos = 12;
    for (;;) {
        // The first test keeps the subtraction in the second from wrapping.
        if (pos > wav.size() || wav.size() - pos < 8) return std::nullopt;
        const std::string_view id = wav.substr(pos, 4);
        const std::uint64_t size = le32(wav, pos + 4);
        const std::size_t body = pos + 8;
        if (id == "data") {
            const std::size_t end =
                static_cast<std::size_t>(std::min<std::uint64_t>(body + size, wav.size()));
            // A data chunk without content is valid and gives an empty list, unlike the nullopt
            // for a malformed image.
            if (end <= body) return std::vector<std::int16_t>{};
            return samples(wav, body, end);
        }
        // Chunks are padded to even length: a 5-byte body at 20 puts the next header at 26.
        const std::uint64_t next = body + size + (size & 1);
        if (next > wav.size()) return std::nullopt;
        pos = static_cast<std::size_t>(next);
    }
}

LenientWavAudio readWavAudioLeniently(std::string_view wav) {
    LenientWavAudio out;
    std::size_t pos = 12;
    // The data position behind a plain header: 12 bytes of RIFF, 24 of format chunk and 8 of data
    // header. It stays in force when no data chunk is found.
    std::size_t offset = 44;
    while (pos + 8 <= wav.size()) {
        const std::string_view id = wav.substr(pos, 4);
        const std::uint64_t size = le32(wav, pos + 4);
        if (id == "data") {
            offset = pos + 8;
            break;
        }
        // A chunk that overruns the image is clamped to one past its end, which stops the loop.
        pos = static_cast<std::size_t>(std::min<std::uint64_t>(pos + 8 + size + (size & 1), wav.size() + 1));
    }
    out.offset = offset;
    // The declared data size is not used here; everything up to the end of the image is read as
    // samples.
    if (offset < wav.size()) out.samples = samples(wav, offset, wav.size());
    return out;
}

}  // namespace kh
