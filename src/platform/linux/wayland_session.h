#pragma once
// The Linux adapters a Wayland session chooses from (input_session.h says which and why). Each
// factory answers null when its way is not offered here, so the caller tries the next one.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/global_hotkey.h"
#include "platform/input_session.h"
#include "platform/synthetic_input.h"

class QDBusConnection;
struct wl_buffer;
struct wl_shm;

namespace kh {

std::unique_ptr<GlobalHotkey> makeXcbGlobalHotkey();

// org.freedesktop.portal.GlobalShortcuts on the session bus; null when the portal does not offer it
// (asked with a bounded wait).
std::unique_ptr<GlobalHotkey> makePortalGlobalShortcuts();
// Whether the desktop portal offers the interface; asked once per session bus and interface in a
// run (later calls answer at once).
bool portalOffers(const char* interfaceName, std::chrono::milliseconds limit);
// The version of the interface the portal offers (0: not offered), asked the same way.
unsigned portalVersion(const char* interfaceName, std::chrono::milliseconds limit);
// Starts asking for the GlobalShortcuts and RemoteDesktop interfaces in the background, so that the
// adapters find the answers ready (or wait only for the rest of a slow answer).
void askPortalOffersEarly(std::chrono::milliseconds limit);

// Whether the portal's global shortcuts reach us on this desktop: the portal offers them through a
// backend made for this desktop (see portal_backends.h). A backend of another desktop, which the
// portal falls back to, binds keys that never fire here (KDE's on GNOME 43).
bool portalGlobalShortcutsDelivered(std::chrono::milliseconds limit);

// A GlobalHotkey that is never available, with the reason given.
std::unique_ptr<GlobalHotkey> makeUnavailableGlobalHotkey(std::string reason);

// zwp_virtual_keyboard_v1 on the compositor at WAYLAND_DISPLAY; null when not offered. The hooks
// give the delay before the person's selections are given back after a paste.
std::unique_ptr<SyntheticInput> makeWaylandVirtualKeyboardInput(TypingSessionHooks hooks = {});
bool waylandOffersVirtualKeyboard();

// org.freedesktop.portal.RemoteDesktop: asks for the keyboard at first use (or restores the kept
// grant), then pastes through the clipboard with the paste keys. Null when not offered.
std::unique_ptr<SyntheticInput> makePortalRemoteDesktopInput(TypingSessionHooks hooks);

// No way to post keys: every text goes on the clipboard and the user is told to paste it.
std::unique_ptr<SyntheticInput> makeClipboardOnlyInput(TypingSessionHooks hooks);

// The Wayland clipboard through wl-copy / wl-paste (wl-clipboard), run with argv and a time-out.
namespace wayland_clipboard {
bool available();
bool setText(const std::string& utf8);
// The primary selection (what terminals paste with Shift+Insert).
bool setPrimaryText(const std::string& utf8);
// The selection's text; none when it holds no text or cannot be read.
std::optional<std::string> text(bool primary = false);

// What a selection held: every type it offered with its bytes, in the order it listed them.
struct Saved {
    bool read = false;  // false: the selection could not be read, and is never written back
    std::vector<std::pair<std::string, std::string>> types;  // (type, bytes); none: it was empty
    // Types it offered that were left out (too large for what may be kept, or never answered).
    std::vector<std::string> left;
    bool empty() const { return types.empty(); }
};
// What a selection may hold and still be kept: past it, the types that do not fit are left out.
constexpr std::size_t kMaxSavedBytes = 32u << 20;
Saved save(bool primary);
// Puts the saved content back on the selection through wl-copy (clears it when it was empty): its
// first type alone, since wl-copy offers one (wayland_selections::giveBack offers every type). False
// when it could not, or when nothing was read.
bool restore(const Saved& saved, bool primary);
// For the log: its types and sizes, never its bytes.
std::string describe(const Saved& saved);
}  // namespace wayland_clipboard

// The pieces of one text between beginText and endText, for adapters that paste the whole text at
// once (pasting part after part would let the clipboard change before the part before was read).
class GatheredText {
public:
    void begin() {
        std::lock_guard lock(mutex_);
        open_ = true;
        text_.clear();
    }
    // The text gathered since begin (empty when none); gathering stops.
    std::string end() {
        std::lock_guard lock(mutex_);
        open_ = false;
        return std::exchange(text_, {});
    }
    // Adds a piece when a text is open; false when none is (the piece stands alone).
    bool add(const std::string& piece) {
        std::lock_guard lock(mutex_);
        if (open_) text_ += piece;
        return open_;
    }

private:
    std::mutex mutex_;
    bool open_ = false;
    std::string text_;
};

// The desktop portal's shortcut is held down (Activated without Deactivated yet): typing waits.
namespace portal_shortcut_state {
void setHeld(bool held);
bool waitUntilReleased(std::chrono::milliseconds limit);
}  // namespace portal_shortcut_state

// The modifiers held on the seat's keyboard, as the compositor tells the window that has the
// keyboard focus: a transparent 1x1 window of our own takes the focus for the wait (as wl-copy
// does on GNOME to set the clipboard) and is gone before the answer, so the focus goes back.
namespace wayland_modifiers {
enum class Held { none, stillHeld, focusMoved, unknown };
// Waits until no modifier is held, at most `limit`: `none` once none is, `stillHeld` when one
// still was at the limit, `focusMoved` when the person gave the focus to another window while one
// was held (a click with Alt down: the window the text was for is no longer known), `unknown`
// without a compositor or when the window got no focus.
Held waitUntilReleased(std::chrono::milliseconds limit);
// A transparent 1x1 buffer: a toplevel is shown (and may take the focus) only with one. Null when
// no shared memory could be had. Also used by the selections' window.
wl_buffer* transparentPixel(wl_shm* shm);
}  // namespace wayland_modifiers

// Both selections set by a connection of our own and served from a thread of our own until another
// program takes them, so that we see when a program reads our text. Through data control (KDE,
// wlroots) with no window; where only the focused window may set them (GNOME), in one hand-over
// of the keyboard focus: a 1x1 window of our own takes the focus once, reads what the selections
// hold and the held modifiers, puts the text on both and goes before any key is posted. Giving a
// text back takes no focus; other content takes it again for a moment on GNOME.
namespace wayland_selections {
struct HandOver {
    wayland_modifiers::Held held = wayland_modifiers::Held::unknown;  // at the end of the wait
    bool clipboardSet = false, primarySet = false;                    // the text is on them
    bool noFocus = false;  // the window was shown but got no focus: no program may set them now
    wayland_clipboard::Saved clipboard, primary;  // what they held before (when asked to save)
};
// Whether the compositor offers what a hand-over needs (a shell, a keyboard, the data device).
bool available();
// Waits at most `limit` in all, for the focus and then for the modifiers to be let go.
HandOver handOver(const std::string& text, bool save, std::chrono::milliseconds limit);
// Whether the compositor lets us set the selections without the focus (data control: KDE, wlroots).
bool controlled();
// Through data control: reads what both selections hold (when asked to save), then puts the text
// on both, with no window and no focus; `held` stays unknown.
HandOver take(const std::string& text, bool save);
// Whether a program read `ours` since `since` from a selection we still serve (the paste landed).
bool readSince(const std::string& ours, std::chrono::steady_clock::time_point since);
enum class GiveBack {
    givenBack,  // the selection holds what it held before again
    changed,    // it no longer holds our text (another program's copy): left alone
    failed,     // could not be given back this way
};
// Gives the saved content back while the selection still holds `ours`: served by us, or taken
// over by a clipboard manager that offers the same text.
GiveBack giveBack(const wayland_clipboard::Saved& saved, const std::string& ours, bool primary);
// What the selections we own hold is handed to wl-copy, whose process outlives ours: without it
// the selections would go with this process (mutter would put the clipboard's first copy of our
// text back, not what was given back). For the end of the run; takes the focus on GNOME.
void keepAfterExit();
}  // namespace wayland_selections

// GNOME Shell's overview (open right after login): while it is open no window has the keyboard.
// Asked of the shell on `bus`; never open on another desktop or when the shell does not answer.
// Not on the main thread.
namespace gnome_overview {
bool isOpen(const QDBusConnection& bus);
// Waits until it is closed, at most `limit`; false when it still was open then.
bool waitUntilClosed(const QDBusConnection& bus, std::chrono::milliseconds limit);
}  // namespace gnome_overview

// The application of KWin's active window (its desktop file name, else its resource class), asked
// through a KWin script; none when KWin does not answer within `limit`. Not on the main thread.
namespace kwin_active_window {
std::optional<std::string> application(std::chrono::milliseconds limit);
}  // namespace kwin_active_window

}  // namespace kh
