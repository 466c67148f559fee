#pragma once
// Key codes and modifier masks as stored documents number them (virtual key codes and event
// flag masks of the system the documents come from). Adapters translate them when they grab or
// post a key.

#include <cstdint>

namespace kh {

namespace KeyModifier {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
}  // namespace KeyModifier

enum class MediaKey { playPause, next, previous, volumeUp, volumeDown, mute };

}  // namespace kh
