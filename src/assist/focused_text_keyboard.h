#pragma once
// The focused-text service's keyboard and clipboard paths on the application's keyboard
// simulator: paste over the selection, select all and copy (the clipboard restored after), and
// single key combinations. The simulator must outlive the paths.

#include "assist/focused_text_service.h"

namespace kh {

class KeyboardSimulator;

FocusedTextKeyboard focusedTextKeyboard(KeyboardSimulator& keyboard);

}  // namespace kh
