/*
 * Translates an X11 keysym and Qt's modifier flags into a stored key code, modifier bits and a
 * label. captureKeyPress() refuses modifier keys, undoes the effect of Shift, looks up the code
 * and then has shortcutLabel() build the text from the stored values. The same code and bits
 * therefore give the same label, whether just captured or loaded. The key and modifier tables of
 * platform/key_codes.h decide what can be stored.
 */
#include "ui/scenes/shortcut_keys.h"

#include "platform/key_codes.h"

#include <array>
#include <cstdio>
#include <utility>

namespace kh {
namespace {

// The keysym of the left key behind each modifier flag Qt reports.
constexpr std::array<std::pair<Qt::KeyboardModifier, std::uint32_t>, 4> kQtModifierKeys{{
    {Qt::ControlModifier, 0xffe3},  // Control_L
    {Qt::ShiftModifier, 0xffe1},    // Shift_L
    {Qt::AltModifier, 0xffe9},      // Alt_L
    {Qt::MetaModifier, 0xffeb},     // Super_L
}};

// What the user reads for a modifier key, by its left keysym.
const char* modifierName(std::uint32_t leftKeysym) {
    switch (leftKeysym) {
        case 0xffe3:
            return "Ctrl";
        case 0xffe1:
            return "Shift";
        case 0xffe9:
            return "Alt";
        case 0xffeb:
            return "Super";
    }
    return "?";
}

// Keys that only change others: never a shortcut's key.
bool isModifierKeysym(std::uint32_t keysym) {
    if (modifierBitForKeysym(keysym) != 0) return true;
    // Caps_Lock, Shift_Lock, Meta_L/R, Hyper_L/R, ISO_Level3_Shift, Mode_switch, Num_Lock.
    return keysym == 0xffe5 || keysym == 0xffe6 || keysym == 0xffe7 || keysym == 0xffe8 || keysym == 0xffed ||
           keysym == 0xffee || keysym == 0xfe03 || keysym == 0xff7e || keysym == 0xff7f;
}

// US layout: the symbol Shift gives on a key -> the key's own symbol.
constexpr std::array<std::pair<char, char>, 21> kShifted{{
    {'!', '1'},  {'@', '2'}, {'#', '3'},  {'$', '4'}, {'%', '5'}, {'^', '6'}, {'&', '7'},
    {'*', '8'},  {'(', '9'}, {')', '0'},  {'_', '-'}, {'+', '='}, {'{', '['}, {'}', ']'},
    {'|', '\\'}, {':', ';'}, {'"', '\''}, {'<', ','}, {'>', '.'}, {'?', '/'}, {'~', '`'},
}};

// The key code is looked up by the key's own symbol, but the press arrives with Shift applied: 'K'
// (0x4b) becomes 'k' (0x6b) and '!' becomes '1'. A keysym without a rule here passes unchanged.
std::uint32_t unshifted(std::uint32_t keysym) {
    if (keysym >= 'A' && keysym <= 'Z') return keysym + ('a' - 'A');
    for (const auto& [shifted, base] : kShifted)
        if (keysym == std::uint32_t(shifted)) return std::uint32_t(base);
    if (keysym == 0xfe20) return 0xff09;  // ISO_Left_Tab: Shift+Tab
    return keysym;
}

std::string keyText(std::uint16_t keyCode) {
    const auto sym = keysymForKeyCode(keyCode);
    if (sym) {
        const std::uint32_t s = *sym;
        // In this range a keysym equals its ASCII code, so the cast is enough. Space (0x20) is
        // left out because it gets a name below.
        if (s > 0x20 && s < 0x7f) {
            char c = char(s);
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            return std::string(1, c);
        }
        // These keypad keysyms lie 0xff80 above their ASCII characters: 0xffb1 - 0xff80 = 0x31,
        // which gives "Num 1".
        if (s >= 0xffaa && s <= 0xffb9) return "Num " + std::string(1, char(s - 0xff80));  // keypad
        switch (s) {
            case 0x20:
                return "Space";
            case 0xff0d:
            case 0xff8d:
                return "Enter";
            case 0xff09:
                return "Tab";
            case 0xff08:
                return "Backspace";
            case 0xff1b:
                return "Esc";
        }
    }
    // Reached both for a code without a keysym and for a keysym without a name. A 16-bit code
    // needs at most "0xFFFF" and the terminator, seven bytes.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", unsigned(keyCode));
    return hex;
}

}  // namespace

std::uint64_t storedModifiers(Qt::KeyboardModifiers held) {
    std::uint64_t bits = 0;
    for (const auto& [flag, keysym] : kQtModifierKeys)
        if (held.testFlag(flag)) bits |= modifierBitForKeysym(keysym);
    return bits;
}

std::optional<CapturedShortcut> captureKeyPress(std::uint32_t keysym, Qt::KeyboardModifiers held) {
    // Refused before the lookup, so a modifier cannot become the shortcut's key even if it has a
    // key code.
    if (isModifierKeysym(keysym)) return std::nullopt;
    const auto code = keyCodeForKeysym(unshifted(keysym));
    if (!code) return std::nullopt;
    CapturedShortcut out;
    out.keyCode = *code;
    out.modifiers = storedModifiers(held);
    out.label = shortcutLabel(out.keyCode, out.modifiers);
    return out;
}

std::string shortcutLabel(std::uint16_t keyCode, std::uint64_t modifiers) {
    std::string label;
    // The order comes from the table, not from the order in which the keys went down. Bits outside
    // the table add nothing to the label.
    for (const ModifierKey& m : kModifierKeys)
        if (modifiers & m.bit) {
            label += modifierName(m.leftKeysym);
            label += '+';
        }
    return label + keyText(keyCode);
}

}  // namespace kh
