/*
 * Translates key numbers by linear search over two tables: kKeyMap for ordinary keys, then
 * kModifierKeys for the left and right modifier keys. Both directions read the same rows, so a row
 * added to either table works forwards and backwards at once. Results are absent when neither
 * table has the key; the modifier and media lookups use 0 for that instead. Nothing here keeps
 * state.
 */
#include "platform/key_codes.h"

#include <array>
#include <utility>

namespace kh {
namespace {

// Stored key code -> X11 keysym (X11/keysymdef.h values), US layout.
constexpr std::array<std::pair<std::uint16_t, std::uint32_t>, 89> kKeyMap{{
    {0, 'a'},      {1, 's'},      {2, 'd'},      {3, 'f'},      {4, 'h'},      {5, 'g'},
    {6, 'z'},      {7, 'x'},      {8, 'c'},      {9, 'v'},      {11, 'b'},     {12, 'q'},
    {13, 'w'},     {14, 'e'},     {15, 'r'},     {16, 'y'},     {17, 't'},     {18, '1'},
    {19, '2'},     {20, '3'},     {21, '4'},     {22, '6'},     {23, '5'},     {24, '='},
    {25, '9'},     {26, '7'},     {27, '-'},     {28, '8'},     {29, '0'},     {30, ']'},
    {31, 'o'},     {32, 'u'},     {33, '['},     {34, 'i'},     {35, 'p'},     {37, 'l'},
    {38, 'j'},     {39, '\''},    {40, 'k'},     {41, ';'},     {42, '\\'},    {43, ','},
    {44, '/'},     {45, 'n'},     {46, 'm'},     {47, '.'},     {50, '`'},     {49, ' '},
    {36, 0xff0d},   // Return
    {48, 0xff09},   // Tab
    {51, 0xff08},   // BackSpace (the "Delete" key of the stored numbering)
    {53, 0xff1b},   // Escape
    {76, 0xff8d},   // KP_Enter
    {115, 0xff50},  // Home
    {119, 0xff57},  // End
    {116, 0xff55},  // Page_Up
    {121, 0xff56},  // Page_Down
    {117, 0xffff},  // Delete (forward)
    {123, 0xff51},  // Left
    {124, 0xff53},  // Right
    {125, 0xff54},  // Down
    {126, 0xff52},  // Up
    {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0},  {118, 0xffc1}, {96, 0xffc2},  {97, 0xffc3},
    {98, 0xffc4},  {100, 0xffc5}, {101, 0xffc6}, {109, 0xffc7}, {103, 0xffc8}, {111, 0xffc9},  // F1-F12
    {82, 0xffb0},  {83, 0xffb1},  {84, 0xffb2},  {85, 0xffb3},  {86, 0xffb4},  {87, 0xffb5},
    {88, 0xffb6},  {89, 0xffb7},  {91, 0xffb8},  {92, 0xffb9},                 // KP_0-KP_9
    {65, 0xffae},  {67, 0xffaa},  {69, 0xffab},  {75, 0xffaf},  {78, 0xffad},  // KP . * + / -
}};

}  // namespace

std::optional<std::uint32_t> keysymForKeyCode(std::uint16_t keyCode) {
    for (const auto& [code, sym] : kKeyMap)
        if (code == keyCode) return sym;
    for (const ModifierKey& m : kModifierKeys) {
        if (m.leftCode == keyCode) return m.leftKeysym;
        if (m.rightCode == keyCode) return m.rightKeysym;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> keyCodeForKeysym(std::uint32_t keysym) {
    // The table holds lower-case letters only, so capitals are folded first: 'A' (0x41) plus 0x20
    // is 'a' (0x61), which gives code 0. Other shifted characters are not folded: '!' has no row
    // and comes back absent.
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
    // The first row with the keysym wins, so a keysym should stand in one row only. Keypad digits
    // have keysyms of their own: '1' gives 18, KP_1 gives 83.
    for (const auto& [code, sym] : kKeyMap)
        if (sym == keysym) return code;
    for (const ModifierKey& m : kModifierKeys) {
        if (m.leftKeysym == keysym) return m.leftCode;
        if (m.rightKeysym == keysym) return m.rightCode;
    }
    return std::nullopt;
}

std::uint64_t modifierBitForKeysym(std::uint32_t keysym) {
    // Left and right keys give the same bit: 0xffe1 and 0xffe2 both yield 0x20000.
    for (const ModifierKey& m : kModifierKeys)
        if (m.leftKeysym == keysym || m.rightKeysym == keysym) return m.bit;
    return 0;
}

std::uint32_t keysymForMediaKey(MediaKey key) {
    // Every enumerator returns from its own case; the 0 after the switch is left for a value
    // outside the enumeration.
    switch (key) {
        case MediaKey::playPause:
            return 0x1008FF14;
        case MediaKey::next:
            return 0x1008FF17;
        case MediaKey::previous:
            return 0x1008FF16;
        case MediaKey::volumeUp:
            return 0x1008FF13;
        case MediaKey::volumeDown:
            return 0x1008FF11;
        case MediaKey::mute:
            return 0x1008FF12;
    }
    return 0;
}

}  // namespace kh
