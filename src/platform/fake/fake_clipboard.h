/*
 * Holds two independent selections, each with its own content and change counter. Writes through
 * the interface and the simulated writes of other programs raise the same counter, so a caller
 * comparing counts has to account for its own writes. The switches are read on each call, so a
 * test can flip them between steps.
 */
#pragma once
// In-memory clipboard and primary selection.

#include "platform/clipboard.h"

namespace kh {

class FakeClipboard final : public Clipboard {
public:
    bool isAvailable = true;
    bool failSet = false;  // setText clears the clipboard and reports failure (a lost selection)
    ClipboardSnapshot contents;
    std::vector<std::string> textsSet;  // every setText() in order
    std::uint64_t changes = 0;
    bool hasPrimary = true;
    bool failPrimarySet = false;  // setPrimaryText reports failure and leaves the selection alone
    ClipboardSnapshot primary;
    std::uint64_t primaryChanges = 0;

    bool available() const override { return isAvailable; }
    ClipboardSnapshot snapshot() const override { return contents; }
    void restore(const ClipboardSnapshot& snapshot) override {
        contents = snapshot;
        ++changes;
    }
    bool setText(const std::string& utf8) override {
        // Logged before the outcome is decided, so failed attempts are listed too.
        textsSet.push_back(utf8);
        contents.items.clear();
        if (!failSet) contents.items = {{"text/plain", utf8}};
        // Counts even when the set fails, because the old content is gone by then: holding "a"
        // with failSet on, setText("b") leaves no items, adds one change and returns false.
        ++changes;
        return !failSet;
    }
    std::optional<std::string> text() const override { return textOf(contents); }
    std::uint64_t changeCount() const override { return changes; }
    // Another program copies something.
    void externalCopy(ClipboardSnapshot snapshot) {
        contents = std::move(snapshot);
        ++changes;
    }

    // Without a primary selection this reads as empty, but the stored one is kept and shows again
    // once hasPrimary is back on.
    ClipboardSnapshot primarySnapshot() const override { return hasPrimary ? primary : ClipboardSnapshot{}; }
    void restorePrimary(const ClipboardSnapshot& snapshot) override {
        if (!hasPrimary) return;
        primary = snapshot;
        ++primaryChanges;
    }
    bool setPrimaryText(const std::string& utf8) override {
        // A refused set touches neither the content nor the counter, unlike a failed setText().
        if (!hasPrimary || failPrimarySet) return false;
        primary.items = {{"text/plain", utf8}};
        ++primaryChanges;
        return true;
    }
    std::optional<std::string> primaryText() const override {
        return hasPrimary ? textOf(primary) : std::nullopt;
    }
    std::uint64_t primaryChangeCount() const override { return primaryChanges; }
    // Another program takes the primary selection (the person selects some text).
    void externalSelect(ClipboardSnapshot snapshot) {
        primary = std::move(snapshot);
        ++primaryChanges;
    }

private:
    // The first item with one of the two exact type names wins. An empty text item gives an empty
    // string; nullopt means there is no text item.
    static std::optional<std::string> textOf(const ClipboardSnapshot& s) {
        for (const auto& [type, bytes] : s.items)
            if (type == "text/plain" || type == "text/plain;charset=utf-8") return bytes;
        return std::nullopt;
    }
};

}  // namespace kh
