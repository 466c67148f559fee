/*
 * Converts 16-bit PCM to 4-bit IMA ADPCM codes and back. Decoder and encoder each carry a previous
 * sample and a step index from one code to the next, and update them by the same rule, so both
 * stay in step when they start from equal state. Codes must therefore be processed in stream
 * order, without gaps. Two codes share a byte, the earlier one in the low half.
 */
#include "device/protocol/adpcm.h"

#include <algorithm>
#include <array>

namespace kh {
namespace {

constexpr std::array<std::int32_t, 89> kStepTable{
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the code's three magnitude bits: small differences lower the step index by one, large
// ones raise it by up to eight.
constexpr std::array<std::int32_t, 8> kIndexTable{-1, -1, -1, -1, 2, 4, 6, 8};

inline std::uint8_t nextIndex(std::uint8_t index, std::uint8_t code) {
    // The mask removes the sign bit, and the clamp keeps the index inside the step table: 87 + 8
    // becomes 88.
    return static_cast<std::uint8_t>(std::clamp<std::int32_t>(index + kIndexTable[code & 7], 0, 88));
}

}  // namespace

std::int16_t ADPCMDecoder::decodeCode(std::uint8_t code) {
    const std::int32_t step = kStepTable[std::min<std::uint8_t>(index, 88)];
    // Rebuilds the difference from the code's bits. With step 7 and code 7 the sum is 0 + 7 + 3 +
    // 1 = 11; code 15 gives -11.
    std::int32_t diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    const std::int32_t sample = (code & 8) ? prevSample - diff : prevSample + diff;
    prevSample = static_cast<std::int16_t>(std::clamp<std::int32_t>(sample, -32768, 32767));
    index = nextIndex(index, code);
    return prevSample;
}

void ADPCMDecoder::decodeInto(std::span<const std::uint8_t> adpcm, std::vector<std::int16_t>& out) {
    // Output is appended, so successive packets can be collected in one vector.
    out.reserve(out.size() + adpcm.size() * 2);
    for (const std::uint8_t byte : adpcm) {
        out.push_back(decodeCode(byte & 0x0F));
        out.push_back(decodeCode(byte >> 4));
    }
}

// Finds the code by trying the step, its half and its quarter in turn. From a fresh state (sample
// 0, index 0, step 7), value 10 takes 7, then 3, leaving 0: the code is 6, the prediction 10 and
// the new index 6.
std::uint8_t ADPCMEncoder::encodeSample(std::int16_t value) {
    std::int32_t step = kStepTable[std::min<std::uint8_t>(index, 88)];
    std::int32_t diff = static_cast<std::int32_t>(value) - prevSample;
    std::uint8_t sign = 0;
    if (diff < 0) {
        sign = 8;
        diff = -diff;
    }
    std::uint8_t code = 0;
    std::int32_t vpdiff = step >> 3;
    if (diff >= step) {
        code = 4;
        diff -= step;
        vpdiff += step;
    }
    step >>= 1;
    if (diff >= step) {
        code |= 2;
        diff -= step;
        vpdiff += step;
    }
    step >>= 1;
    if (diff >= step) {
        code |= 1;
        vpdiff += step;
    }
    // Predicts from the quantised difference, not the true value, so the encoder tracks what the
    // decoder will produce and rounding errors do not build up.
    const std::int32_t predicted = sign ? prevSample - vpdiff : prevSample + vpdiff;
    prevSample = static_cast<std::int16_t>(std::clamp<std::int32_t>(predicted, -32768, 32767));
    code |= sign;
    index = nextIndex(index, code);
    return code;
}

std::vector<std::uint8_t> ADPCMEncoder::encode(std::span<const std::int16_t> pcm) {
    std::vector<std::uint8_t> out;
    out.reserve(pcm.size() / 2);
    // Samples are taken in pairs, so a last unpaired sample is not encoded. The two calls are
    // separate statements because each one changes the state the next depends on.
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const std::uint8_t low = encodeSample(pcm[i]);
        const std::uint8_t high = encodeSample(pcm[i + 1]);
        out.push_back(static_cast<std::uint8_t>(low | (high << 4)));
    }
    return out;
}

}  // namespace kh
