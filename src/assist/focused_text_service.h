#pragma once
// FocusedTextService: reads the text of the focused field of another application through the
// Accessibility port, records it in a snapshot, checks before every write that the field and its
// text are still the captured ones, and writes the rewritten text back, from the least to the
// most intrusive way, confirming each by reading the field back. Main thread only; keeps no state.
//
// Terminal windows are refused: a paste there would run every line of the text.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "assist/input_assistant_failure.h"
#include "base/clock.h"
#include "platform/accessibility.h"

namespace kh {

struct FocusedTextSnapshot {
    AccessibleElement element;  // for keyboard-only captures: no element (handle 0)
    int pid = 0;
    std::string bundleID;  // the application id
    std::string role;      // "AXKeyboardFallback" for keyboard-only captures
    std::string subrole;
    std::string originalText;
    TextRange targetRange;             // UTF-16 units of originalText
    TextRange expectedSelectionRange;  // the selection at capture, else the caret at the end
    bool selectedScope = false;
    std::optional<ScreenRect> anchorRect;
    bool keyboardOnly = false;

    // The text the target range covers; empty when the range does not fit the text.
    std::string targetText() const;
};
using FocusedTextSnapshotRef = std::shared_ptr<FocusedTextSnapshot>;

// The keyboard and clipboard paths (the keyboard simulator in the application).
struct FocusedTextKeyboard {
    // Pastes over the selection; true when the paste keys were posted.
    std::function<QCoro::Task<bool>(std::string text)> paste;
    // Selects all and copies; the clipboard is restored afterwards.
    std::function<QCoro::Task<std::optional<std::string>>(bool collapseSelectionAfterCopy)> copyWholeField;
    std::function<void(std::uint16_t key, std::uint64_t modifiers)> pressKey;
};

// UTF-16 helpers on UTF-8 text.
std::optional<std::string> utf16Slice(std::string_view text, TextRange range);
std::optional<std::string> utf16Replace(std::string_view text, TextRange range, std::string_view replacement);

class FocusedTextService {
public:
    struct Deps {
        Accessibility* accessibility = nullptr;  // required
        FocusedTextKeyboard keyboard;
        Clock* clock = nullptr;  // the process clock when null
        // Applications whose fields are read and written by select-all, copy and paste when they
        // expose no text through Accessibility (none by default).
        std::set<std::string> keyboardOnlyApps;
        std::function<bool(std::string_view appId)> isTerminal;  // refused applications
    };
    explicit FocusedTextService(Deps deps);

    static constexpr std::chrono::milliseconds kSelectAllWait{100};
    static constexpr std::chrono::milliseconds kUndoWait{150};
    static constexpr std::chrono::milliseconds kPasteUndoWait{180};

    // Throws InputAssistantFailure.
    QCoro::Task<FocusedTextSnapshotRef> capture(std::size_t maxCharacters);
    void validate(FocusedTextSnapshot& s);
    // Returns "ax-selected-text", "ax-value", "keyboard-paste" or "keyboard-copy-paste".
    QCoro::Task<std::string> replace(FocusedTextSnapshotRef s, std::string replacement);

private:
    struct Focus {
        AccessibleElement element;
        FocusedApplication app;
    };
    std::optional<Focus> focused();
    QCoro::Task<FocusedTextSnapshotRef> captureUsingKeyboard(std::size_t maxCharacters);
    QCoro::Task<std::string> replaceSelection(FocusedTextSnapshotRef s, std::string replacement,
                                              std::string result);
    QCoro::Task<std::string> paste(FocusedTextSnapshotRef s, std::string replacement, std::string result);
    QCoro::Task<std::string> replaceWholeFieldUsingKeyboard(FocusedTextSnapshotRef s, std::string replacement,
                                                            std::string result);
    QCoro::Task<std::string> replaceKeyboardOnly(FocusedTextSnapshotRef s, std::string replacement,
                                                 std::string result);
    QCoro::Task<bool> pasteKeys(const std::string& text);
    void caretAfter(const FocusedTextSnapshot& s, const std::string& replacement);
    void pressKey(std::uint16_t key, std::uint64_t modifiers);
    bool terminal(std::string_view appId) const;

    Deps deps_;
    Accessibility& ax_;
    Clock& clock_;
};

}  // namespace kh
