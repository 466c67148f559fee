#pragma once
// Reference audio for the device tests: a spoken utterance from espeak-ng (resampled by sox to
// 16 kHz mono) and IMA ADPCM encoded and decoded by Python's audioop in the devices' nibble order.
// Each helper returns none when its tool is missing, so a test can skip.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kh::test {

// 16 kHz mono samples of the sentence spoken by espeak-ng.
std::optional<std::vector<std::int16_t>> espeakUtterance(const std::string& sentence);

// Python with audioop; none when there is none on this machine.
std::optional<std::string> audioopPython();

std::optional<std::vector<std::uint8_t>> audioopEncode(std::span<const std::int16_t> pcm);
std::optional<std::vector<std::int16_t>> audioopDecode(std::span<const std::uint8_t> adpcm);
// The decoded samples as a WAV file written by Python's wave module.
std::optional<std::vector<std::uint8_t>> audioopWav(std::span<const std::uint8_t> adpcm);

}  // namespace kh::test
