#pragma once
// In-memory clipboard.

#include "platform/clipboard.h"

namespace kh {

class FakeClipboard final : public Clipboard {
public:
    bool isAvailable = true;
    bool failSet = false;  // setText clears the clipboard and reports failure (a lost selection)
    ClipboardSnapshot contents;
    std::vector<std::string> textsSet;  // every setText() in order
    std::uint64_t changes = 0;

    bool available() const override { return isAvailable; }
    ClipboardSnapshot snapshot() const override { return contents; }
    void restore(const ClipboardSnapshot& snapshot) override {
        contents = snapshot;
        ++changes;
    }
    bool setText(const std::string& utf8) override {
        textsSet.push_back(utf8);
        contents.items.clear();
        if (!failSet) contents.items = {{"text/plain", utf8}};
        ++changes;
        return !failSet;
    }
    std::optional<std::string> text() const override {
        for (const auto& [type, bytes] : contents.items)
            if (type == "text/plain" || type == "text/plain;charset=utf-8") return bytes;
        return std::nullopt;
    }
    std::uint64_t changeCount() const override { return changes; }
    // Another program copies something.
    void externalCopy(ClipboardSnapshot snapshot) {
        contents = std::move(snapshot);
        ++changes;
    }
};

}  // namespace kh
