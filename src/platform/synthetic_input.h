#pragma once
// Posting keyboard input to the application in front: Unicode text, key combinations and media
// keys. Events posted here carry a mark that GlobalHotkey reports as `fromOwnInput`.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/key_codes.h"

namespace kh {

class SyntheticInput {
public:
    virtual ~SyntheticInput() = default;
    virtual bool available() const = 0;
    // Types the text as Unicode key events (no layout mapping needed).
    virtual bool typeText(const std::string& utf8) = 0;
    // Presses and releases one key with the given modifiers held.
    virtual bool postKey(std::uint16_t keyCode, std::uint64_t modifiers) = 0;
    virtual bool postKeyEvent(std::uint16_t keyCode, bool down, std::uint64_t modifiers) = 0;
    virtual bool postMediaKey(MediaKey key) = 0;
    // Identifier of the current keyboard layout, e.g. "us", "de(nodeadkeys)"; empty when unknown.
    virtual std::string currentKeyboardLayout() const = 0;
    // Secure text entry blocks posted keys on some systems; never the case on Linux.
    virtual bool secureInputEnabled() const { return false; }
};

std::unique_ptr<SyntheticInput> makeSyntheticInput();  // linux/ adapter

}  // namespace kh
