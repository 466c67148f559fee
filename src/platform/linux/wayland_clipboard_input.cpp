// The Wayland clipboard through wl-clipboard, the state of the portal shortcut, and the last way of
// typing on Wayland: none. A Wayland client may set the clipboard only while it has the keyboard
// focus, unless the compositor offers a data-control protocol; wl-copy uses that protocol where it
// is offered (wlroots desktops, KDE) and a short-lived focused surface elsewhere (GNOME), so it is
// the one way that works on every desktop. It forks a process that serves the text until the
// clipboard changes again; it runs under "setsid -w", so that process lives in a session of its
// own and outlives the process runner's clean-up of the command's group.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/debug_log.h"
#include "base/process_runner.h"
#include "base/serial_queue.h"
#include "platform/linux/wayland_session.h"

namespace kh {

namespace wayland_clipboard {

bool available() {
    return findExecutable("wl-copy") && findExecutable("wl-paste") && findExecutable("setsid");
}

namespace {
bool copy(const std::string& utf8, bool primary) {
    const auto copy = findExecutable("wl-copy");
    const auto setsid = findExecutable("setsid");
    if (!copy || !setsid) return false;
    ProcessOptions options;
    options.timeout = std::chrono::seconds(5);
    options.stdinData = utf8;
    // The type named, never guessed: wl-copy would ask xdg-mime, which answers nothing on a KDE
    // desktop without KDE's own mime tools, and the text would be offered under no text type at
    // all (nothing to paste, nothing to read back).
    std::vector<std::string> argv{*setsid, "-w", *copy, "--type", "text/plain;charset=utf-8"};
    if (primary) argv.push_back("--primary");
    const ProcessResult r = runProcess(argv, options);
    if (!r.ok()) {
        debugLog(std::string("[WaylandClipboard] wl-copy") + (primary ? " --primary" : "") +
                 " failed: " + (r.error.empty() ? r.err : r.error));
        return false;
    }
    return true;
}
}  // namespace

bool setText(const std::string& utf8) {
    return copy(utf8, false);
}

bool setPrimaryText(const std::string& utf8) {
    return copy(utf8, true);
}

std::optional<std::string> text() {
    const auto paste = findExecutable("wl-paste");
    if (!paste) return std::nullopt;
    ProcessOptions options;
    options.timeout = std::chrono::seconds(5);
    const ProcessResult r =
        runProcess({*paste, "--no-newline", "--type", "text/plain;charset=utf-8"}, options);
    if (!r.ok()) return std::nullopt;
    return r.out;
}

}  // namespace wayland_clipboard

namespace portal_shortcut_state {
namespace {
std::mutex mutex;
std::condition_variable changed;
bool held = false;
}  // namespace

void setHeld(bool value) {
    {
        std::lock_guard lock(mutex);
        held = value;
    }
    changed.notify_all();
}

bool waitUntilReleased(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [] { return !held; });
}

}  // namespace portal_shortcut_state

namespace {

// Every text goes on the clipboard whole (a text that comes in parts is gathered until endText) and
// the user is told once to paste it. Nothing is typed, so no window can get it by mistake.
class ClipboardOnlyInput final : public SyntheticInput {
public:
    explicit ClipboardOnlyInput(TypingSessionHooks hooks) : hooks_(std::move(hooks)) {}

    bool available() const override { return true; }
    bool waitForKeysReleased(std::chrono::milliseconds) override { return true; }
    void beginText() override { gathered_.begin(); }
    TypingOutcome endText() override {
        const std::string text = gathered_.end();
        if (text.empty() || leaveOnClipboard(text)) return TypingOutcome::typed;
        // The text stays in the history; the user hears that it was neither typed nor copied.
        if (hooks_.textNotCopied) postToMain(hooks_.textNotCopied);
        return TypingOutcome::unavailable;
    }

    TypingOutcome typeText(const std::string& utf8) override {
        // Without wl-copy the keyboard simulator keeps the text on the clipboard it knows and
        // says so (the answer for a text that must not be typed anywhere).
        if (!wayland_clipboard::available()) return TypingOutcome::focusChanged;
        if (gathered_.add(utf8)) return TypingOutcome::typed;
        return leaveOnClipboard(utf8) ? TypingOutcome::typed : TypingOutcome::focusChanged;
    }

    bool postKey(std::uint16_t, std::uint64_t) override { return false; }
    bool postKeyEvent(std::uint16_t, bool, std::uint64_t) override { return false; }
    bool postMediaKey(MediaKey) override { return false; }
    std::string currentKeyboardLayout() const override { return {}; }

private:
    bool leaveOnClipboard(const std::string& text) {
        if (!wayland_clipboard::setText(text)) {
            debugLog("[WaylandInput] no way to type here and the clipboard did not take the text");
            return false;
        }
        debugLog("[WaylandInput] no way to type in this session: the text was put on the clipboard");
        if (hooks_.textLeftOnClipboard) postToMain(hooks_.textLeftOnClipboard);
        return true;
    }

    TypingSessionHooks hooks_;
    GatheredText gathered_;
};

}  // namespace

std::unique_ptr<SyntheticInput> makeClipboardOnlyInput(TypingSessionHooks hooks) {
    return std::make_unique<ClipboardOnlyInput>(std::move(hooks));
}

}  // namespace kh
