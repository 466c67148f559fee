/*
 * Translates Qt keys into the documents' key codes and modifier bits, and decides what the editor
 * does with them. keyCodeFromQt() and modifierMaskFromQt() give values in the form
 * editorKeyAction() takes; that function needs no Qt type, and none of them keeps state.
 */
#include "ui/overlay/overlay_keys.h"

#include "platform/key_codes.h"

#include <utility>

namespace kh::overlay {

std::optional<int> keyCodeFromQt(int qtKey, Qt::KeyboardModifiers modifiers) {
    switch (qtKey) {
        case Qt::Key_Return:
            return KeyCode::returnKey;
        case Qt::Key_Enter:
            // Without the keypad modifier Key_Enter counts as the main Return, so it yields 36
            // rather than 76.
            return modifiers & Qt::KeypadModifier ? KeyCode::keypadEnter : KeyCode::returnKey;
        case Qt::Key_Escape:
            return KeyCode::escape;
        case Qt::Key_Home:
            return KeyCode::home;
        case Qt::Key_End:
            return KeyCode::end;
        default:
            return std::nullopt;
    }
}

// Not a full inverse: Key_Enter without the keypad modifier becomes 36, which comes back as
// Key_Return.
int qtKeyFromKeyCode(int keyCode) {
    switch (keyCode) {
        case KeyCode::returnKey:
            return Qt::Key_Return;
        case KeyCode::keypadEnter:
            return Qt::Key_Enter;
        case KeyCode::escape:
            return Qt::Key_Escape;
        case KeyCode::home:
            return Qt::Key_Home;
        case KeyCode::end:
            return Qt::Key_End;
        default:
            return Qt::Key_unknown;
    }
}

std::uint64_t modifierMaskFromQt(Qt::KeyboardModifiers modifiers) {
    // Qt names each modifier after the X key that carries it; the shared table says which stored
    // modifier that key is.
    constexpr std::pair<Qt::KeyboardModifier, std::uint32_t> kQtModifierKeys[] = {
        {Qt::ShiftModifier, 0xffe1},
        {Qt::ControlModifier, 0xffe3},
        {Qt::AltModifier, 0xffe9},
        {Qt::MetaModifier, 0xffeb}};
    // Modifiers outside the table add no bit, so the keypad flag that comes with keypad Enter
    // can't turn a submit into a line break.
    std::uint64_t mask = 0;
    for (const auto& [qt, keysym] : kQtModifierKeys)
        if (modifiers & qt) mask |= modifierBitForKeysym(keysym);
    return mask;
}

EditorKeyAction editorKeyAction(std::optional<int> keyCode, std::uint64_t modifiers, bool composing) {
    if (!keyCode) return EditorKeyAction::normal;
    // Decided before the switch, so that Shift+Return while composing confirms the composition
    // instead of breaking the line, and Escape, Home and End stay normal.
    if (composing) {
        const bool isReturn = *keyCode == KeyCode::returnKey || *keyCode == KeyCode::keypadEnter;
        return isReturn ? EditorKeyAction::confirmComposition : EditorKeyAction::normal;
    }
    switch (*keyCode) {
        case KeyCode::returnKey:
        case KeyCode::keypadEnter:
            if (modifiers & (KeyModifier::shift | KeyModifier::option)) return EditorKeyAction::lineBreak;
            return EditorKeyAction::submit;
        case KeyCode::escape:
            return EditorKeyAction::escape;
        case KeyCode::home:
            return EditorKeyAction::lineStart;
        case KeyCode::end:
            return EditorKeyAction::lineEnd;
        default:
            return EditorKeyAction::normal;
    }
}

}  // namespace kh::overlay
