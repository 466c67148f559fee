#pragma once
// Posting keyboard input to the application in front: Unicode text, key combinations and media
// keys. Events posted here carry a mark that GlobalHotkey reports as `fromOwnInput`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/key_codes.h"

namespace kh {

// How one typeText call ended.
enum class TypingOutcome {
    typed,         // every character was posted
    focusChanged,  // the input focus left the window the text began in: the rest was not typed
    untypable,     // nothing was posted: some character cannot be typed this way (paste it instead)
    unavailable,   // no input can be posted at all
};

class SyntheticInput {
public:
    virtual ~SyntheticInput() = default;
    virtual bool available() const = 0;
    // Waits until no key of the keyboard is physically down, at most `limit`; keys this adapter
    // holds down itself do not count. True when none is down. Typing while a key is held would
    // combine with it (Alt+letter shortcuts) or be taken by an active key grab.
    virtual bool waitForKeysReleased(std::chrono::milliseconds limit) = 0;
    // The dictation whose text comes next has stopped: the window that has the input focus now is
    // the one that text is for (beginText then keeps it rather than the window in front then).
    virtual void noteTextTarget() {}
    // Starts one text that may arrive in several typeText calls: the window that has the input
    // focus now (or the one noted for it) is the only one the text may reach.
    virtual void beginText() {}
    // Ends that text; key mappings borrowed for it are given back once the target has read them.
    // Adapters that post a text only at its end (the paste of the whole text) answer how that
    // went; `unavailable` means nothing was posted and the user was already told, `focusChanged`
    // that nothing was posted because another window took the focus (the caller keeps the text
    // on the clipboard and says so).
    virtual TypingOutcome endText() { return TypingOutcome::typed; }
    // Whether a text with a line break is pasted whole rather than typed (a typed break is Return,
    // which a terminal takes as the end of a command): the caller then hands such a text over in
    // one typeText call.
    virtual bool pastesLineBreaks() const { return false; }
    // Whether the paste key of the selections can be pressed into the text's window: the caller
    // then puts a text with a line break on the clipboard and the primary selection and calls
    // pasteSelections between beginText and endText instead of typing it.
    virtual bool pastesSelections() const { return false; }
    // Presses Shift+Insert (terminals paste the primary selection with it, as a bracketed paste
    // that runs nothing; text fields paste the clipboard) while the window the text began in has
    // the input focus; focusChanged when it lost it, and nothing was pressed.
    virtual TypingOutcome pasteSelections() { return TypingOutcome::untypable; }
    // Types the text as key events (no layout mapping needed).
    virtual TypingOutcome typeText(const std::string& utf8) = 0;
    // Presses and releases one key with the given modifiers held.
    virtual bool postKey(std::uint16_t keyCode, std::uint64_t modifiers) = 0;
    virtual bool postKeyEvent(std::uint16_t keyCode, bool down, std::uint64_t modifiers) = 0;
    virtual bool postMediaKey(MediaKey key) = 0;
    // Identifier of the current keyboard layout, e.g. "us", "de(nodeadkeys)"; empty when unknown.
    virtual std::string currentKeyboardLayout() const = 0;
    // Secure text entry blocks posted keys on some systems; never the case on Linux.
    virtual bool secureInputEnabled() const { return false; }
};

// The XTest adapter (X11 sessions; makeSessionSyntheticInput chooses the adapter for the session).
std::unique_ptr<SyntheticInput> makeXTestSyntheticInput();  // linux/ XTest adapter

}  // namespace kh
