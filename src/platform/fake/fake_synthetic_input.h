#pragma once
// Synthetic input double. Keys posted here reach a linked FakeGlobalHotkey marked as own
// input, as on the real system.

#include <functional>
#include <map>
#include <vector>

#include "platform/fake/fake_global_hotkey.h"
#include "platform/synthetic_input.h"

namespace kh {

class FakeSyntheticInput final : public SyntheticInput {
public:
    struct Key {
        std::uint16_t keyCode;
        bool down;
        std::uint64_t modifiers;
    };
    explicit FakeSyntheticInput(FakeGlobalHotkey* hotkeys = nullptr) : hotkeys_(hotkeys) {}

    bool isAvailable = true;
    std::string layout = "us";
    std::string typed;      // everything typed, concatenated
    std::vector<Key> keys;  // every key event in order (postKey gives down and up)
    std::vector<MediaKey> mediaKeys;
    // Keys held on the keyboard: waitForKeysReleased answers false while true (without waiting).
    bool keysHeld = false;
    int releaseWaits = 0;
    // The outcome of the next typeText calls (typed appends the text).
    TypingOutcome nextOutcome = TypingOutcome::typed;
    // What endText answers.
    TypingOutcome endOutcome = TypingOutcome::typed;
    int textsBegun = 0, textsEnded = 0;
    // pastesSelections; what pasteSelections answers, how often it was called, and what it runs
    // first (a test looks at the selections the target would read then).
    bool selections = false;
    TypingOutcome pasteOutcome = TypingOutcome::typed;
    int selectionPastes = 0;
    std::function<void()> onSelectionPaste;

    bool available() const override { return isAvailable; }
    bool waitForKeysReleased(std::chrono::milliseconds) override {
        ++releaseWaits;
        return !keysHeld;
    }
    void beginText() override { ++textsBegun; }
    TypingOutcome endText() override {
        ++textsEnded;
        return endOutcome;
    }
    bool pastesSelections() const override { return selections; }
    TypingOutcome pasteSelections() override {
        if (!isAvailable) return TypingOutcome::unavailable;
        ++selectionPastes;
        if (onSelectionPaste) onSelectionPaste();
        return pasteOutcome;
    }
    TypingOutcome typeText(const std::string& utf8) override {
        if (!isAvailable) return TypingOutcome::unavailable;
        if (nextOutcome != TypingOutcome::typed) return nextOutcome;
        typed += utf8;
        return TypingOutcome::typed;
    }
    bool postKey(std::uint16_t keyCode, std::uint64_t modifiers) override {
        return postKeyEvent(keyCode, true, modifiers) && postKeyEvent(keyCode, false, modifiers);
    }
    bool postKeyEvent(std::uint16_t keyCode, bool down, std::uint64_t modifiers) override {
        if (!isAvailable) return false;
        keys.push_back({keyCode, down, modifiers});
        if (hotkeys_) hotkeys_->key(keyCode, modifiers, down, true);
        return true;
    }
    bool postMediaKey(MediaKey key) override {
        if (!isAvailable) return false;
        mediaKeys.push_back(key);
        return true;
    }
    std::string currentKeyboardLayout() const override { return layout; }

private:
    FakeGlobalHotkey* hotkeys_;
};

}  // namespace kh
