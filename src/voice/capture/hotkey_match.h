#pragma once
// The dictation hotkey's rules as pure functions over the stored key-code numbering.

#include <cstdint>
#include <string>

namespace kh {

// Command, Option, Control, Shift and the left-Option device bit are looked at; the result must
// be Option with the left-Option bit. Caps Lock, Fn and the right-Option bit are not looked at.
inline constexpr std::uint64_t kHotkeyFlagMask = 0x1E0020;
inline constexpr std::uint64_t kHotkeyFlagValue = 0x80020;
inline constexpr std::uint16_t kDefaultHotkeyKeyCode = 18;  // the "1" key

constexpr bool hotkeyMatches(std::uint16_t keyCode, std::uint64_t flags, std::int64_t hotkeyKeyCode) {
    return keyCode == hotkeyKeyCode && (flags & kHotkeyFlagMask) == kHotkeyFlagValue;
}

// Display name of a key code ("1", "Space", "Key(36)").
std::string keyCodeToString(std::int64_t keyCode);

}  // namespace kh
