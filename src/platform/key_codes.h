#pragma once
// Key codes and modifier masks as stored documents number them (virtual key codes and event
// flag masks of the system the documents come from). Adapters translate them when they grab or
// post a key.

#include <array>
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

// The four stored modifiers on this system's keys, one way for posting, grabbing and reading
// keys: Command is Control (the key that copies and pastes here), Control is Super, Option is
// Alt. Keysyms are X11 keysymdef.h values; the key codes are the stored codes of the left and
// right modifier keys; `portalName` is the modifier as the desktop portal writes shortcuts. Chords
// press them in this order.
struct ModifierKey {
    std::uint64_t bit;
    std::uint32_t leftKeysym;
    std::uint32_t rightKeysym;
    std::uint16_t leftCode;
    std::uint16_t rightCode;
    const char* portalName;
};

inline constexpr std::array<ModifierKey, 4> kModifierKeys{{
    {KeyModifier::command, 0xffe3, 0xffe4, 55, 54, "CTRL"},  // Control_L, Control_R
    {KeyModifier::shift, 0xffe1, 0xffe2, 56, 60, "SHIFT"},   // Shift_L, Shift_R
    {KeyModifier::option, 0xffe9, 0xffea, 58, 61, "ALT"},    // Alt_L, Alt_R
    {KeyModifier::control, 0xffeb, 0xffec, 59, 62, "LOGO"},  // Super_L, Super_R
}};

// The stored modifier a key carries (0 for a key that is not one of the four).
std::uint64_t modifierBitForKeysym(std::uint32_t keysym);

enum class MediaKey { playPause, next, previous, volumeUp, volumeDown, mute };

// The key-code map: stored key codes to X11 keysyms and back (US layout), the modifier keys
// included. Absent for codes with no key here.
std::optional<std::uint32_t> keysymForKeyCode(std::uint16_t keyCode);
// The XF86 audio keysym of a media key.
std::uint32_t keysymForMediaKey(MediaKey key);
std::optional<std::uint16_t> keyCodeForKeysym(std::uint32_t keysym);

}  // namespace kh
