/*
 * Builds an XKB keymap in which each keysym has a key of its own, so any symbol it holds is typed
 * by one key press without a modifier. A fixed set of keys comes first and keeps its numbers; the
 * slots after it are filled on demand and reused when they run out. A caller runs ensureKeys for
 * the symbols of a text, uses text() again if the keymap changed, and only then asks evdevKeyFor
 * for the key numbers. keys_ gives the symbol at an index and indexOf_ the way back, so both must
 * change together.
 */
#include "platform/linux/wayland_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace kh::wayland {

namespace {

// Keys every keymap holds: modifiers first (their modifier_map lines follow), then named keys.
constexpr std::uint32_t kShiftL = 0xffe1, kControlL = 0xffe3, kAltL = 0xffe9, kSuperL = 0xffeb;
constexpr std::uint32_t kNamed[] = {
    0xff0d,                                                                  // Return
    0xff09,                                                                  // Tab
    0xff08,                                                                  // BackSpace
    0xff1b,                                                                  // Escape
    0xffff,                                                                  // Delete
    0xff50,                                                                  // Home
    0xff57,                                                                  // End
    0xff51,     0xff52,     0xff53,     0xff54,                              // Left Up Right Down
    0xff55,     0xff56,                                                      // Page_Up Page_Down
    0xff8d,                                                                  // KP_Enter
    0x1008FF11, 0x1008FF12, 0x1008FF13, 0x1008FF14, 0x1008FF16, 0x1008FF17,  // XF86Audio*
};

}  // namespace

// The order sets the key numbers: the modifiers must take indexes 0 to 3, because text() names K0
// to K3 in its modifier_map lines. With 20 named keys and 95 printable ASCII characters, the fixed
// part has 119 keys.
VirtualKeymap::VirtualKeymap() {
    for (std::uint32_t sym : {kShiftL, kControlL, kAltL, kSuperL})
        keys_.push_back(sym);
    for (std::uint32_t sym : kNamed)
        keys_.push_back(sym);
    // For printable ASCII the keysym equals the character's code.
    for (std::uint32_t c = 0x20; c <= 0x7e; ++c)
        keys_.push_back(c);
    fixedCount_ = keys_.size();
    for (std::size_t i = 0; i < keys_.size(); ++i)
        indexOf_[keys_[i]] = i;
}

// Returns 0 where there is nothing to type: other control characters, surrogates and values past
// the Unicode range. Line feed and carriage return each give Return, so the pair gives two.
std::uint32_t VirtualKeymap::keysymForCodePoint(char32_t cp) {
    if (cp == U'\n' || cp == U'\r') return 0xff0d;
    if (cp == U'\t') return 0xff09;
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) return 0;
    if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return 0;
    return xkb_utf32_to_keysym(static_cast<std::uint32_t>(cp));
}

// Keycodes 9 to kMaxKeycode are usable, both ends included; what the fixed keys leave is for
// slots.
std::size_t VirtualKeymap::slotCount() const {
    return (kMaxKeycode - 9 + 1) - fixedCount_;
}

// XKB keycodes are evdev codes plus 8, and index 0 has keycode 9. So "a", at index 89, has keycode
// 98 and evdev code 90. A symbol without a key gives no value.
std::optional<std::uint32_t> VirtualKeymap::evdevKeyFor(std::uint32_t keysym) const {
    const auto it = indexOf_.find(keysym);
    if (it == indexOf_.end()) return std::nullopt;
    return static_cast<std::uint32_t>(9 + it->second - 8);
}

// All or nothing: on false the keymap is as it was. Duplicates count once. New symbols get their
// slots in no set order, so look the numbers up afterwards.
bool VirtualKeymap::ensureKeys(const std::vector<std::uint32_t>& keysyms, bool* changed) {
    if (changed) *changed = false;
    std::vector<std::uint32_t> missing;
    std::unordered_set<std::uint32_t> wanted(keysyms.begin(), keysyms.end());
    for (std::uint32_t sym : wanted)
        if (!indexOf_.count(sym)) missing.push_back(sym);
    // Symbols that already sit in a slot count too, since they must stay while the missing ones
    // come in.
    std::size_t wantedSlots = 0;
    for (std::uint32_t sym : wanted) {
        const auto it = indexOf_.find(sym);
        if (it == indexOf_.end() || it->second >= fixedCount_) ++wantedSlots;
    }
    if (wantedSlots > slotCount()) return false;
    ++useClock_;
    lastUse_.resize(keys_.size() - fixedCount_, 0);
    // Has to run before any slot is reused: this mark is what keeps the text's own symbols from
    // being pushed out.
    for (std::uint32_t sym : wanted) {
        const auto it = indexOf_.find(sym);
        if (it != indexOf_.end() && it->second >= fixedCount_) lastUse_[it->second - fixedCount_] = useClock_;
    }
    for (std::uint32_t sym : missing) {
        std::size_t index = 0;
        if (keys_.size() - fixedCount_ < slotCount()) {
            index = keys_.size();
            keys_.push_back(sym);
            lastUse_.push_back(useClock_);
        } else {
            // The least recently used slot that this text does not need.
            std::size_t best = 0;
            // Slots marked with the current clock are skipped; the count check above ensures that
            // another is left. With uses 4, 2, 5 and the clock at 5, slot 1 is taken.
            std::uint64_t bestUse = UINT64_MAX;
            for (std::size_t s = 0; s < lastUse_.size(); ++s) {
                if (lastUse_[s] < bestUse && lastUse_[s] != useClock_) {
                    bestUse = lastUse_[s];
                    best = s;
                }
            }
            index = fixedCount_ + best;
            // Without this the old symbol would still be found, at a key that now types another
            // one.
            indexOf_.erase(keys_[index]);
            keys_[index] = sym;
            lastUse_[best] = useClock_;
        }
        indexOf_[sym] = index;
    }
    if (changed) *changed = !missing.empty();
    return true;
}

std::string VirtualKeymap::text() const {
    // The last key's code: 119 keys take 9 to 127, so the maximum is 127.
    const std::size_t maxCode = 8 + std::max<std::size_t>(keys_.size(), 1);
    std::string out = "xkb_keymap {\nxkb_keycodes \"kestreliahost\" {\n  minimum = 8;\n  maximum = " +
                      std::to_string(std::max<std::size_t>(maxCode, 9)) + ";\n";
    for (std::size_t i = 0; i < keys_.size(); ++i)
        out += "  <K" + std::to_string(i) + "> = " + std::to_string(9 + i) + ";\n";
    out +=
        "};\nxkb_types \"kestreliahost\" { include \"complete\" };\n"
        "xkb_compatibility \"kestreliahost\" { include \"complete\" };\n"
        "xkb_symbols \"kestreliahost\" {\n";
    char name[128];
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        // A keysym without a name is written as a hexadecimal number, which XKB reads as well.
        if (xkb_keysym_get_name(keys_[i], name, sizeof name) <= 0)
            std::snprintf(name, sizeof name, "0x%08x", static_cast<unsigned>(keys_[i]));
        out += "  key <K" + std::to_string(i) + "> { [ " + name + " ] };\n";
    }
    // The four modifier keys are the first four keys.
    out +=
        "  modifier_map Shift { <K0> };\n  modifier_map Control { <K1> };\n"
        "  modifier_map Mod1 { <K2> };\n  modifier_map Mod4 { <K3> };\n};\n};\n";
    return out;
}

}  // namespace kh::wayland
