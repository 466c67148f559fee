#pragma once
// IMA ADPCM as the devices send it: 4-bit codes, two per byte, low nibble first, no block headers;
// the state starts at (0, 0) for every stream. The encoder is the exact inverse used by the
// simulated devices and the test fixtures.

#include <cstdint>
#include <span>
#include <vector>

namespace kh {

struct ADPCMDecoder {
    std::int16_t prevSample = 0;  // the predictor: the last decoded sample
    std::uint8_t index = 0;       // step index, 0 to 88

    void reset() {
        prevSample = 0;
        index = 0;
    }
    // One code (0 to 15) to one sample.
    std::int16_t decodeCode(std::uint8_t code);
    // Two samples per byte, low nibble first, appended to `out` (reserving room for them first).
    void decodeInto(std::span<const std::uint8_t> adpcm, std::vector<std::int16_t>& out);
};

struct ADPCMEncoder {
    std::int16_t prevSample = 0;
    std::uint8_t index = 0;

    std::uint8_t encodeSample(std::int16_t sample);
    // Two samples per byte, the first in the low nibble; an odd last sample is left out.
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm);
};

}  // namespace kh
