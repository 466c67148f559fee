#pragma once
// The keymap of our virtual keyboard on Wayland: one key per keysym, one level each, so any
// character is typed by pressing its own key with no modifier. A fixed part holds the modifier
// keys, the named keys (Return, Tab, arrows, media keys) and every printable ASCII character; the
// rest of the key codes are slots for other characters, given out as texts need them. Pure: the
// text keymap and the key lookups, no Wayland calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kh::wayland {

// Real modifier masks of an XKB keymap (their indices are fixed by XKB).
inline constexpr std::uint32_t kModShift = 1u << 0;
inline constexpr std::uint32_t kModControl = 1u << 2;
inline constexpr std::uint32_t kModAlt = 1u << 3;    // Mod1
inline constexpr std::uint32_t kModSuper = 1u << 6;  // Mod4

class VirtualKeymap {
public:
    // Highest XKB key code used: clients on Xwayland cannot see codes above 255.
    static constexpr std::uint32_t kMaxKeycode = 255;

    VirtualKeymap();

    // The keysym of one Unicode code point (0 for none: control characters other than newline
    // and tab, surrogates, values past Unicode).
    static std::uint32_t keysymForCodePoint(char32_t cp);

    // Makes sure every keysym has a key, giving slots to those without one. Returns false when
    // they cannot all have keys at once (more distinct keysyms than slots): nothing changes then.
    // `changed` tells whether the keymap text changed (it must be uploaded again).
    bool ensureKeys(const std::vector<std::uint32_t>& keysyms, bool* changed);
    // The evdev key code (XKB code - 8) carrying the keysym, if any.
    std::optional<std::uint32_t> evdevKeyFor(std::uint32_t keysym) const;
    // How many keysyms fit beside the fixed keys.
    std::size_t slotCount() const;
    // The whole XKB text keymap (NUL not included).
    std::string text() const;

private:
    std::vector<std::uint32_t> keys_;  // index i -> keysym of XKB key code 9 + i
    std::size_t fixedCount_ = 0;
    std::unordered_map<std::uint32_t, std::size_t> indexOf_;
    std::vector<std::uint64_t> lastUse_;  // per slot, for giving the least recently used slot away
    std::uint64_t useClock_ = 0;
};

}  // namespace kh::wayland
