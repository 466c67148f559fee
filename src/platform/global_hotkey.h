#pragma once
// A system-wide key: pressed and released callbacks on the main thread, whichever application
// is in front.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/key_codes.h"

namespace kh {

struct HotkeySpec {
    std::uint16_t keyCode = 0;    // stored-document numbering (see key_codes.h)
    std::uint64_t modifiers = 0;  // KeyModifier masks; 0 = the bare key
};

struct HotkeyEvent {
    bool pressed = true;  // false: released
    bool isRepeat = false;
    bool fromOwnInput = false;  // posted by SyntheticInput of this process
    std::uint16_t keyCode = 0;  // stored-document numbering
    std::uint64_t flags = 0;    // modifiers held, KeyModifier masks including the device bits
};

using HotkeyId = std::uint64_t;  // 0 = not registered

class GlobalHotkey {
public:
    virtual ~GlobalHotkey() = default;
    virtual bool available() const = 0;
    // Returns 0 and fills `error` when the key cannot be grabbed (callers retry later).
    virtual HotkeyId registerHotkey(HotkeySpec hotkey, std::function<void(const HotkeyEvent&)> onEvent,
                                    std::string* error = nullptr) = 0;
    virtual void unregisterHotkey(HotkeyId id) = 0;
    // Why available() is false, for the log ("" when available).
    virtual std::string unavailableReason() const { return available() ? std::string() : "not available"; }
    // The key the desktop bound to the registration, as the desktop names it ("Alt+3"): a desktop
    // whose own settings choose the key (the portal's global shortcuts) may bind another one than
    // was asked for, and the user may change it there later. Empty where the key is the one asked
    // for (the X11 grab) or the desktop does not say.
    virtual std::string boundKeyDescription(HotkeyId) const { return {}; }
    // Called on the main thread whenever the desktop changed a bound key.
    virtual void setBindingChangedHandler(std::function<void()>) {}
};

std::unique_ptr<GlobalHotkey> makeGlobalHotkey();  // linux/ adapter

}  // namespace kh
