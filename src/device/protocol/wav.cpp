/*
 * Writes and parses RIFF/WAVE images in memory, one byte at a time through small little-endian
 * helpers, so the result does not depend on the byte order of the host. Writing is a single pass:
 * a fixed 44-byte header whose sizes come from the sample count, then the samples. Reading walks
 * the chunks from offset 12, skips those it does not use, needs the format chunk before the data
 * chunk and returns at the first data chunk. The helpers that read do no bounds checks; the reader
 * makes them first.
 */
#include "device/protocol/wav.h"

#include <algorithm>
#include <cstring>

namespace kh {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putTag(std::vector<std::uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
bool tagIs(std::span<const std::uint8_t> b, std::size_t at, const char* tag) {
    return std::memcmp(b.data() + at, tag, 4) == 0;
}
std::optional<PcmWav> fail(std::string* error, const char* why) {
    if (error) *error = why;
    return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> createWAV(std::span<const std::int16_t> samples) {
    // The cap keeps dataSize + 36 inside 32 bits: 2147483629 samples give 4294967258 data bytes
    // and a RIFF size of 4294967294.
    const std::size_t count = std::min(samples.size(), kMaxWavSamples);
    const auto dataSize = static_cast<std::uint32_t>(count * 2);
    std::vector<std::uint8_t> out;
    out.reserve(kWavHeaderSize + count * 2);
    putTag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field, so 8 of the 44 header bytes are not
    // counted: 480 samples make 960 data bytes and a size of 996.
    put32(out, dataSize + 36);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, kDeviceSampleRate);
    put32(out, kDeviceSampleRate * 2);
    put16(out, 2);
    put16(out, 16);
    putTag(out, "data");
    put32(out, dataSize);
    for (std::size_t i = 0; i < count; ++i)
        put16(out, static_cast<std::uint16_t>(samples[i]));
    return out;
}

std::optional<PcmWav> readPcmWav(std::span<const std::uint8_t> bytes, std::string* error) {
    if (bytes.size() < 12 || !tagIs(bytes, 0, "RIFF") || !tagIs(bytes, 8, "WAVE"))
        return fail(error, "not a RIFF/WAVE file");
    PcmWav wav;
    bool haveFormat = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::size_t size = get32(bytes, at + 4);
        const std::size_t body = at + 8;
        // The loop condition keeps body within the input, so this subtraction cannot wrap.
        const std::size_t available = bytes.size() - body;
        if (tagIs(bytes, at, "fmt ")) {
            if (size < 16 || available < 16) return fail(error, "short fmt chunk");
            const std::uint16_t format = get16(bytes, body);
            wav.channels = get16(bytes, body + 2);
            wav.sampleRate = static_cast<int>(get32(bytes, body + 4));
            const std::uint16_t bits = get16(bytes, body + 14);
            const bool extensible = format == 0xFFFE;
            if ((format != 1 && !extensible) || bits != 16) return fail(error, "not 16-bit PCM");
            // A stored rate above 2147483647 turns negative in the cast to int and is refused here
            // along with zero.
            if (wav.channels < 1 || wav.sampleRate <= 0) return fail(error, "bad fmt chunk");
            haveFormat = true;
        } else if (tagIs(bytes, at, "data")) {
            if (!haveFormat) return fail(error, "data before fmt");
            // A declared size beyond the input is cut to what is there, and an odd last byte is
            // dropped: 7 bytes present give 3 samples.
            const std::size_t take = std::min(size, available) / 2;
            wav.samples.resize(take);
            for (std::size_t i = 0; i < take; ++i)
                wav.samples[i] = static_cast<std::int16_t>(get16(bytes, body + 2 * i));
            return wav;
        }
        if (size > available) break;
        // Chunks start at even offsets, so a 5-byte chunk advances by 8 + 5 + 1 = 14 bytes.
        at = body + size + (size & 1);
    }
    return fail(error, haveFormat ? "no data chunk" : "no fmt chunk");
}

}  // namespace kh
