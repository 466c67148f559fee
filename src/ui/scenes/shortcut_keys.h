#pragma once
// The shortcut capture field's translation of a key press into what a scene action stores: the key
// code and modifier bits of src/platform/key_codes.h, i.e. exactly what the injection replays. The
// label is made from the stored code and bits alone (never from a file's display name), and names
// the keys a Linux user presses ("Ctrl+Shift+K").

#include <Qt>

#include <cstdint>
#include <optional>
#include <string>

namespace kh {

struct CapturedShortcut {
    std::uint16_t keyCode = 0;
    std::uint64_t modifiers = 0;  // within 0x1E0000
    std::string label;
    bool operator==(const CapturedShortcut&) const = default;
};

// The stored modifier bits of the held keys Qt reports (Control, Shift, Alt, Meta = the Super
// key), read through the modifier table the injection uses. Caps Lock and the keypad flag are no
// modifiers here.
std::uint64_t storedModifiers(Qt::KeyboardModifiers held);

// A key press as the window system delivers it: `keysym` is the X11 keysym of the press (with
// Shift or Caps Lock applied: 'K', 'exclam'). Absent for a modifier key pressed alone and for a key
// the injection cannot replay (no stored key code).
std::optional<CapturedShortcut> captureKeyPress(std::uint32_t keysym, Qt::KeyboardModifiers held);

// "Ctrl+Alt+Shift+Super+K": the held modifiers in the table's chord order, then the key's text in
// upper case, or its name, or "0x%02X" of the key code for a key without text (F1 gives "0x7A").
std::string shortcutLabel(std::uint16_t keyCode, std::uint64_t modifiers);

}  // namespace kh
