/*
 * Builds WAV images, measures loudness and serialises samples, composing multi-byte values from
 * shifts or a guarded copy so that the byte order does not depend on the host.
 */
#include "voice/capture/pcm_audio.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kh {
namespace {

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

}  // namespace

std::string createWav(std::string_view pcm) {
    // kMaxWavPcmBytes is 4294967259, an odd number; clearing the lowest bit cuts at 4294967258, so
    // no sample is split.
    if (pcm.size() > kMaxWavPcmBytes) pcm = pcm.substr(0, kMaxWavPcmBytes & ~std::uint64_t{1});
    const auto count = static_cast<std::uint32_t>(pcm.size());
    std::string out;
    out.reserve(pcm.size() + kWavHeaderBytes);
    out.append("RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36, plus the PCM. The cut above
    // keeps this sum from wrapping.
    putU32(out, count + 36);
    out.append("WAVE");
    out.append("fmt ");
    putU32(out, 16);
    putU16(out, 1);      // linear PCM
    putU16(out, 1);      // channels
    putU32(out, 16000);  // sample rate
    putU32(out, 32000);  // byte rate
    putU16(out, 2);      // block align
    putU16(out, 16);     // bits per sample
    out.append("data");
    putU32(out, count);
    out.append(pcm);
    return out;
}

float pcmLevel(std::string_view pcm) {
    const std::size_t n = pcm.size() / 2;
    if (n == 0) return 0.0f;
    double sum = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(pcm.data());
    for (std::size_t i = 0; i < n; ++i) {
        // The cast through uint16_t restores the sign: bytes FF FF give 65535, then -1.
        const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
        sum += static_cast<double>(s) * s;
    }
    const double rms = std::sqrt(sum / static_cast<double>(n));
    // The factor 6 fills the meter at an rms of about 5461, a sixth of full scale.
    return static_cast<float>(std::min(rms / 32767.0 * 6.0, 1.0));
}

std::string pcmBytes(std::span<const std::int16_t> samples) {
    std::string out(samples.size() * 2, '\0');
    if constexpr (std::endian::native == std::endian::little) {
        // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
        if (!samples.empty()) std::memcpy(out.data(), samples.data(), out.size());
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto v = static_cast<std::uint16_t>(samples[i]);
            out[2 * i] = static_cast<char>(v & 0xFF);
            out[2 * i + 1] = static_cast<char>(v >> 8);
        }
    }
    return out;
}

}  // namespace kh
