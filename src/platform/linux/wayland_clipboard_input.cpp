// The Wayland clipboard through wl-clipboard, the state of the portal shortcut, and the last way of
// typing on Wayland: none. A Wayland client may set the clipboard only while it has the keyboard
// focus, unless the compositor offers a data-control protocol; wl-copy uses that protocol where it
// is offered (wlroots desktops, KDE) and a short-lived focused surface elsewhere (GNOME), so it is
// the one way that works on every desktop. It forks a process that serves the text until the
// clipboard changes again; it runs under "setsid -w", so that process lives in a session of its
// own and outlives the process runner's clean-up of the command's group; the run ends when wl-copy
// has exited, not when that process lets go of the error stream it inherited.

#include <algorithm>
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

constexpr const char* kTextType = "text/plain;charset=utf-8";

ProcessOptions clipboardOptions() {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(5);
    return options;
}

// wl-copy with `argsAfter` (its type or --clear, and --primary), the bytes on its input.
bool runCopy(const std::vector<std::string>& args, const std::optional<std::string>& bytes, bool primary,
             const char* what) {
    const auto copy = findExecutable("wl-copy");
    const auto setsid = findExecutable("setsid");
    if (!copy || !setsid) return false;
    ProcessOptions options = clipboardOptions();
    options.stdinData = bytes;
    // Its serving process keeps the error stream open: the copy is done when wl-copy has exited.
    options.outputEndsAtExit = true;
    std::vector<std::string> argv{*setsid, "-w", *copy};
    argv.insert(argv.end(), args.begin(), args.end());
    if (primary) argv.push_back("--primary");
    const ProcessResult r = runProcess(argv, options);
    if (!r.ok()) {
        debugLog(std::string("[WaylandClipboard] wl-copy ") + what + (primary ? " --primary" : "") +
                 " failed: " + (r.error.empty() ? r.err : r.error));
        return false;
    }
    return true;
}

bool copy(const std::string& utf8, bool primary) {
    // The type named, never guessed: wl-copy would ask xdg-mime, which answers nothing on a KDE
    // desktop without KDE's own mime tools, and the text would be offered under no text type at
    // all (nothing to paste, nothing to read back).
    return runCopy({"--type", kTextType}, utf8, primary, "text");
}

constexpr std::chrono::milliseconds kFirstReadLimit{500};

ProcessResult runPaste(std::vector<std::string> args, bool primary,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto paste = findExecutable("wl-paste");
    if (!paste) {
        ProcessResult none;
        none.error = "wl-paste is not installed";
        return none;
    }
    args.insert(args.begin(), *paste);
    if (primary) args.push_back("--primary");
    ProcessOptions options = clipboardOptions();
    options.timeout = limit;
    options.maxOutputBytes = kMaxSavedBytes;
    return runProcess(args, options);
}

// wl-paste says so when the selection is empty (exit status 1): "No selection" (wl-clipboard 2.1),
// "Nothing is copied" (earlier).
bool saysNothingIsCopied(const ProcessResult& r) {
    return r.started && r.exitCode == 1 &&
           (r.err.find("No selection") != std::string::npos ||
            r.err.find("Nothing is copied") != std::string::npos);
}

}  // namespace

bool setText(const std::string& utf8) {
    return copy(utf8, false);
}

bool setPrimaryText(const std::string& utf8) {
    return copy(utf8, true);
}

std::optional<std::string> text(bool primary) {
    const ProcessResult r = runPaste({"--no-newline", "--type", kTextType}, primary);
    if (!r.ok()) return std::nullopt;
    return r.out;
}

Saved save(bool primary) {
    Saved saved;
    const std::string name = primary ? "primary selection" : "clipboard";
    const auto why = [](const ProcessResult& r) {
        return r.timedOut          ? std::string("no answer in time")
               : r.outputTruncated ? std::string("too large")
               : r.error.empty()   ? r.err
                                   : r.error;
    };
    // Its types first. KWin 5.27 never answers for an empty clipboard (where it does answer, within
    // a few milliseconds): half a second at most, before the paste.
    const ProcessResult types = runPaste({"--list-types"}, primary, kFirstReadLimit);
    if (saysNothingIsCopied(types)) {
        saved.read = true;
        return saved;
    }
    if (!types.ok()) {
        debugLog("[WaylandClipboard] the " + name + " could not be read: " + why(types));
        return saved;
    }
    std::vector<std::string> offered;
    for (std::size_t at = 0; at < types.out.size();) {
        const std::size_t end = std::min(types.out.find('\n', at), types.out.size());
        if (end > at) offered.push_back(types.out.substr(at, end - at));
        at = end + 1;
    }
    // Every type with its bytes, as long as they fit together; part of a type would be worse than
    // none, so a type that cannot be read whole is left out and named.
    std::size_t kept = 0;
    for (const std::string& type : offered) {
        const ProcessResult data = runPaste({"--no-newline", "--type", type}, primary);
        if (saysNothingIsCopied(data)) break;  // emptied meanwhile: what was read is all there is
        if (!data.ok() || data.outputTruncated || kept + data.out.size() > kMaxSavedBytes) {
            debugLog("[WaylandClipboard] the " + name + "'s " + type + " was left out: " +
                     (data.ok() && !data.outputTruncated ? std::string("too large") : why(data)));
            saved.left.push_back(type);
            continue;
        }
        kept += data.out.size();
        saved.types.emplace_back(type, data.out);
    }
    // Nothing of what it offered could be read: never given back as if it had been empty.
    saved.read = !saved.types.empty() || saved.left.empty();
    return saved;
}

bool restore(const Saved& saved, bool primary) {
    if (!saved.read) return false;
    if (saved.empty()) return runCopy({"--clear"}, std::nullopt, primary, "--clear");
    // wl-copy offers one type: the first, with its text types where it is a text.
    const bool onlyText = std::all_of(saved.types.begin(), saved.types.end(), [&](const auto& type) {
        return type.second == saved.types.front().second && type.first.rfind("text/plain", 0) == 0;
    });
    if (!onlyText)
        debugLog(std::string("[WaylandClipboard] only ") + saved.types.front().first + " of the " +
                 (primary ? "primary selection" : "clipboard") + "'s " + std::to_string(saved.types.size()) +
                 " types could be given back");
    return runCopy({"--type", saved.types.front().first}, saved.types.front().second, primary, "restore");
}

std::string describe(const Saved& saved) {
    if (!saved.read) return "not read";
    if (saved.empty() && saved.left.empty()) return "empty";
    std::string out;
    for (const auto& [type, bytes] : saved.types)
        out += (out.empty() ? "" : ", ") + type + " " + std::to_string(bytes.size()) + " bytes";
    for (const std::string& type : saved.left)
        out += (out.empty() ? "" : ", ") + type + " left out";
    return out;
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
