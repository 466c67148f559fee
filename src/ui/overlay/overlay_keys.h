#pragma once
// Keys in the editor's text field. Key codes and modifier masks are numbered as stored documents
// number them (platform/key_codes.h); the Qt keys they arrive as here are mapped to them first,
// so the rules read the same as the documents: Return 36, keypad Enter 76, Escape 53, Home 115,
// End 119; modifiers as the shared table in platform/key_codes.h reads them.

#include <Qt>

#include <cstdint>
#include <optional>

namespace kh::overlay {

namespace KeyCode {
inline constexpr int returnKey = 36;
inline constexpr int keypadEnter = 76;
inline constexpr int escape = 53;
inline constexpr int home = 115;
inline constexpr int end = 119;
}  // namespace KeyCode

// The document key code of a Qt key; none for keys the editor has no rule for.
std::optional<int> keyCodeFromQt(int qtKey, Qt::KeyboardModifiers modifiers);
// For tests: the way back, to check keyCodeFromQt.
int qtKeyFromKeyCode(int keyCode);
std::uint64_t modifierMaskFromQt(Qt::KeyboardModifiers modifiers);

enum class EditorKeyAction {
    normal = 0,
    submit = 1,
    escape = 2,
    lineStart = 3,
    lineEnd = 4,
    confirmComposition = 5,
    lineBreak = 6
};

// First match wins: while an input method composes, Return and keypad Enter confirm the
// composition (no line break, no submit) and every other key is normal; Return or keypad Enter
// submits unless Shift or Option is held, which inserts a line break; Escape escapes; Home and End
// move within the line; anything else is normal.
EditorKeyAction editorKeyAction(std::optional<int> keyCode, std::uint64_t modifiers, bool composing);

}  // namespace kh::overlay
