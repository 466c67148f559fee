#pragma once
// The only component that posts synthetic keyboard input into other applications: typing a text
// (Unicode key events, or pasting through the clipboard with the old contents put back), pasting
// over the selection, copying the focused field, key presses, the Command hold and media keys.
// Typing and pasting run on two serial queues and return at once; key presses go on the typing
// queue, so they arrive after the text typed before them. Nothing is posted while a key is
// physically down (the person may still hold the hotkey or a modifier): each operation first waits
// for the release, at most kKeyReleaseLimit; a text that still cannot be typed then, or whose
// window lost the focus while it was typed, is left on the clipboard and the person is told.
// The clipboard is touched only on the main thread: the queues hop there for each clipboard step,
// so the main thread must never block waiting for these queues (use waitIdle(), which keeps the
// event loop running).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "platform/key_codes.h"
#include "platform/synthetic_input.h"

namespace kh {

class SettingsStore;
class SerialQueue;

class KeyboardSimulator {
public:
    static constexpr std::chrono::milliseconds kKeyReleaseLimit{2000};

    // Why a text was left on the clipboard instead of being typed.
    enum class KeptReason { keysHeld, focusChanged };

    struct Environment {
        // Application id of the frontmost application; "<unknown>" when none is known.
        std::function<std::string()> frontAppId;
        // Shown once per untrusted stretch when input cannot be posted.
        std::function<void()> promptForTrust;
        // Sleeps of the typing and restore paths (tests shorten them).
        std::function<void(std::chrono::microseconds)> sleep;
        // Main thread: a text was left on the clipboard instead of being typed (say so).
        std::function<void(KeptReason)> textKeptOnClipboard;
        // Main thread: one of this application's own windows has the keyboard focus.
        std::function<bool()> ownWindowActive;
    };

    KeyboardSimulator(SyntheticInput& input, Clipboard& clipboard, SettingsStore& settings,
                      Environment env = {});
    ~KeyboardSimulator();  // finishes queued work
    KeyboardSimulator(const KeyboardSimulator&) = delete;
    KeyboardSimulator& operator=(const KeyboardSimulator&) = delete;

    // Input can be posted now (no prompt, no log line).
    bool isTrusted() const { return input_.available(); }
    // The gate: input can be posted. Writes the "drop" lines and prompts once when it cannot.
    bool ensureAccessibilityPermission(std::string_view tag);

    // A dictation stopped: the window in front now is the one its text is for (in order with the
    // texts: the next typeText after it keeps to that window). A text that then finds one of our
    // own windows in front where none was at the stop is not typed: it stays on the clipboard.
    void noteTextTarget();
    void typeText(const std::string& text);
    void typeTextViaClipboard(const std::string& text);
    // Puts the text on the clipboard, pastes it over the selection and restores the clipboard;
    // `done` runs on the main thread with whether the paste keys were posted.
    void pasteReplacingCurrentSelection(const std::string& text, std::function<void(bool)> done);
    // Selects all and copies; `done` runs on the main thread with the copied text (absent when
    // nothing was copied). The clipboard is restored afterwards.
    void copyWholeCurrentField(bool collapseSelectionAfterCopy,
                               std::function<void(std::optional<std::string>)> done);

    // Key presses are posted in order after the text typed before them.
    void pressKeyCombo(std::uint16_t keyCode, std::uint64_t modifiers);
    void pressEnter();
    void pressEscape();
    void pressUpArrow();
    void pressDownArrow();
    // Holds or releases Alt, which keeps the window manager's application switcher open.
    void setSwitcherModifierKey(bool down);
    void pressMediaKey(MediaKey key);

    // Waits (running the event loop) until both queues are idle.
    void waitIdle();

    // "crc:XXXX,len:N" (FNV-1a of the UTF-8 bytes, low 16 bits; N grapheme clusters), or
    // "crc:----,len:0" for an absent or empty text. Log lines never carry clipboard text.
    static std::string hashForLog(const std::optional<std::string>& text);
    // UTF-16 lengths of the chunks the Unicode path posts: at most 20 units, never splitting a
    // surrogate pair.
    static std::vector<std::size_t> unicodeChunkLengths(std::u16string_view text);
    // Paste keys for the frontmost application: terminals paste with Control+Shift+V.
    static bool isTerminalApp(std::string_view appId);
    // How long after a paste the clipboard is given back: 30 ms with "clipboardRestoreFast", else 1 s.
    static std::chrono::milliseconds clipboardRestoreDelay(SettingsStore& settings);

    // Trace id of the last typing call (wraps after the largest 32-bit value).
    std::uint32_t lastTraceId() const { return counter_.load(); }
    void setTraceCounterForTesting(std::uint32_t value) { counter_ = value; }

private:
    void typeViaUnicodeEvents(const std::string& text);
    void typeViaClipboardOnQueue(const std::string& text, std::uint32_t tid = 0);
    // A text with a line break where the adapter presses the selections' paste key: on both
    // selections, pasted, the person's selections given back while they still hold it.
    void pasteViaSelections(const std::string& text, std::uint32_t tid);
    void pressSimple(const char* tag, std::uint16_t keyCode, const char* logLine);
    bool postMarked(std::uint16_t keyCode, std::uint64_t modifiers);
    // Runs fn on the typing queue once no key is held; logs and drops it when keys stay down.
    void postWhenKeysReleased(std::string tag, std::function<void()> fn);
    // Waits for the keys to be released; false (and the log line) when they are still down.
    bool keysReleased(const std::string& what);
    // Leaves the text on the clipboard (not restored) and tells the person.
    void keepOnClipboard(const std::string& text, KeptReason reason, const std::string& trace);
    std::string frontApp() const;
    std::string inputSource() const;
    void sleepFor(std::chrono::microseconds d) const;
    // Runs fn on the main thread and waits for it (at once when already there).
    void onMain(const std::function<void()>& fn) const;

    SyntheticInput& input_;
    Clipboard& clipboard_;
    SettingsStore& settings_;
    Environment env_;
    std::atomic<std::uint32_t> counter_{0};
    std::mutex timeMutex_;
    std::optional<std::chrono::steady_clock::time_point> lastTypeTextAt_;
    std::atomic<bool> hasPrompted_{false};
    // One of our windows had the focus when the last dictation stopped (noteTextTarget).
    std::atomic<bool> ownWindowAtStop_{false};
    std::atomic<int> pending_{0};
    std::mutex clipboardWork_;  // one clipboard operation at a time, from either queue
    std::unique_ptr<SerialQueue> unicodeQueue_;
    std::unique_ptr<SerialQueue> clipboardQueue_;
};

}  // namespace kh
