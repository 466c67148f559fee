#pragma once
// The system clipboard (the CLIPBOARD selection on X11/Wayland) and the primary selection. Text injection by
// paste takes a snapshot of everything on it, puts its own text there, pastes, and restores the snapshot.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kh {

// Every format the clipboard offered, as (MIME type, bytes) in the owner's order.
struct ClipboardSnapshot {
    std::vector<std::pair<std::string, std::string>> items;
    bool empty() const { return items.empty(); }
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual bool available() const = 0;
    virtual ClipboardSnapshot snapshot() const = 0;
    // Puts every format of `snapshot` back; an empty snapshot clears the clipboard.
    virtual void restore(const ClipboardSnapshot& snapshot) = 0;
    // Replaces everything on the clipboard with the text; false when the clipboard did not take it.
    virtual bool setText(const std::string& utf8) = 0;
    virtual std::optional<std::string> text() const = 0;  // absent when no text format is offered
    // Grows by one whenever the clipboard's contents change (ours or another program's).
    virtual std::uint64_t changeCount() const = 0;

    // The primary selection (the text last selected, which a middle click or Shift+Insert pastes
    // in terminals), as above. Where there is none, snapshots are empty and setPrimaryText fails.
    virtual ClipboardSnapshot primarySnapshot() const { return {}; }
    virtual void restorePrimary(const ClipboardSnapshot&) {}
    virtual bool setPrimaryText(const std::string&) { return false; }
    virtual std::optional<std::string> primaryText() const { return std::nullopt; }
    virtual std::uint64_t primaryChangeCount() const { return 0; }
};

std::unique_ptr<Clipboard> makeClipboard();  // linux/ adapter (QClipboard)

}  // namespace kh
