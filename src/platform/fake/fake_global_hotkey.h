#pragma once
// Global hotkey double: tests fire pressed/released events by hand.

#include <map>
#include <vector>

#include "platform/global_hotkey.h"

namespace kh {

class FakeGlobalHotkey final : public GlobalHotkey {
public:
    bool isAvailable = true;
    std::string registerError;  // non-empty: registerHotkey fails with it (the key is held elsewhere)
    int registerCalls = 0;
    std::map<HotkeyId, std::pair<HotkeySpec, std::function<void(const HotkeyEvent&)>>> registered;

    bool available() const override { return isAvailable; }
    HotkeyId registerHotkey(HotkeySpec hotkey, std::function<void(const HotkeyEvent&)> onEvent,
                            std::string* error = nullptr) override {
        ++registerCalls;
        if (!isAvailable || !registerError.empty()) {
            if (error) *error = isAvailable ? registerError : "not available";
            return 0;
        }
        registered[++lastId_] = {hotkey, std::move(onEvent)};
        return lastId_;
    }
    void unregisterHotkey(HotkeyId id) override { registered.erase(id); }

    // The user (or our own input when fromOwnInput) presses or releases a key.
    void key(std::uint16_t keyCode, std::uint64_t modifiers, bool pressed, bool fromOwnInput = false) {
        std::vector<std::function<void(const HotkeyEvent&)>> targets;
        for (const auto& [id, r] : registered)
            if (r.first.keyCode == keyCode && r.first.modifiers == modifiers) targets.push_back(r.second);
        for (auto& fn : targets)
            if (fn)
                fn(HotkeyEvent{pressed, false, fromOwnInput, keyCode, modifiers | leftOptionBit(modifiers)});
    }

    // Delivers an event as the system reports it (any flags) to every registration of its key.
    void deliver(const HotkeyEvent& event) {
        std::vector<std::function<void(const HotkeyEvent&)>> targets;
        for (const auto& [id, r] : registered)
            if (r.first.keyCode == event.keyCode) targets.push_back(r.second);
        for (auto& fn : targets)
            if (fn) fn(event);
    }

private:
    // A key press held with Option reports the left Option key as the one held.
    static std::uint64_t leftOptionBit(std::uint64_t modifiers) {
        return (modifiers & KeyModifier::option) ? KeyModifier::leftOption : 0;
    }
    HotkeyId lastId_ = 0;
};

}  // namespace kh
