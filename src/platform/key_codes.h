#pragma once
// Key codes and modifier masks as stored documents number them (virtual key codes and event
// flag masks of the system the documents come from). Adapters translate them when they grab or
// post a key.

#include <cstdint>
#include <optional>

namespace kh {

namespace KeyModifier {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
inline constexpr std::uint64_t capsLock = 0x10000;
// Device bits: which of the two keys of a pair is held.
inline constexpr std::uint64_t leftOption = 0x20;
inline constexpr std::uint64_t rightOption = 0x40;
}  // namespace KeyModifier

enum class MediaKey { playPause, next, previous, volumeUp, volumeDown, mute };

// The key-code map: stored key codes to X11 keysyms and back (US layout). Absent for codes with
// no key here.
std::optional<std::uint32_t> keysymForKeyCode(std::uint16_t keyCode);
// The XF86 audio keysym of a media key.
std::uint32_t keysymForMediaKey(MediaKey key);
std::optional<std::uint16_t> keyCodeForKeysym(std::uint32_t keysym);

}  // namespace kh
