#pragma once
// The device configuration frame 0x53 (host to device): voice mode, up to eight prompt titles,
// microphone source, display language and the laboratory flags. Pure: no input or output.

#include "device/device_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

// One string field of the scene frames: a length byte, then the UTF-8 bytes of the whole
// characters (grapheme clusters) taken from the start while the count stays within maxBytes.
void appendUTF8Field(std::string_view text, std::size_t maxBytes, std::vector<std::uint8_t>& out);

namespace DeviceConfigurationFrameEncoder {

inline constexpr std::uint8_t kOpcode = 0x53;
inline constexpr std::size_t kMaxTitles = 8;
inline constexpr std::size_t kMaxTitleBytes = 24;
inline constexpr std::uint8_t kLaboratoryMask = 0x03;

// 0x53, voice mode, title count, the first eight titles (24 bytes each at most), microphone
// source (0 the device's, 1 a computer microphone), language number, flags masked to 0x03.
std::vector<std::uint8_t> encode(std::uint8_t voiceMode, const std::vector<std::string>& promptTitles,
                                 std::uint8_t micSource, DeviceDisplayLanguage language,
                                 std::uint8_t laboratoryFeatures);

}  // namespace DeviceConfigurationFrameEncoder

}  // namespace kh
