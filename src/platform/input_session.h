#pragma once
// Which way the global hotkey and synthetic typing reach other applications in the session this
// process runs in. An X11 session grabs the key and types through XTEST. A Wayland session has no
// such thing for ordinary clients: the hotkey goes through the desktop portal's GlobalShortcuts,
// else the user binds the toggle command in the desktop's own shortcut settings; typing goes
// through the compositor's virtual keyboard (wlroots desktops), else the portal's RemoteDesktop
// (the paste keys, the text on the clipboard), else the text is left on the clipboard and the
// user is told to paste it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kh {

class SyntheticInput;

enum class DisplaySession { x11, wayland, none };

// Pure: a Wayland session when XDG_SESSION_TYPE says "wayland" or, with no session type, a
// WAYLAND_DISPLAY is set; X11 with a DISPLAY; none otherwise. Null pointers are unset variables.
DisplaySession displaySessionFrom(const char* xdgSessionType, const char* waylandDisplay,
                                  const char* display);
DisplaySession currentDisplaySession();  // from this process's environment

enum class HotkeyPath {
    x11Grab,         // the X11 key grab
    portalShortcut,  // org.freedesktop.portal.GlobalShortcuts
    toggleCommand,   // none offered: the user binds "kestreliahost --toggle-recording"
    none,            // no graphical session
};

enum class TypingPath {
    xtest,                // X11: XTEST
    virtualKeyboard,      // zwp_virtual_keyboard_v1
    portalRemoteDesktop,  // org.freedesktop.portal.RemoteDesktop: the paste keys
    clipboardOnly,        // the text is left on the clipboard for the user to paste
    none,
};

struct InputCapabilities {
    DisplaySession session = DisplaySession::none;
    HotkeyPath hotkey = HotkeyPath::none;
    TypingPath typing = TypingPath::none;
    std::string desktop;  // XDG_CURRENT_DESKTOP, e.g. "GNOME", "KDE", "sway"
    // The version of the portal's RemoteDesktop interface (0: not offered). From version 2 the
    // desktop keeps the grant between runs (a restore token); version 1 (GNOME 43, KDE Plasma 5.27)
    // asks again after every start.
    unsigned remoteDesktopVersion = 0;
    bool operator==(const InputCapabilities&) const = default;
};

// What this session offers (asks the compositor and the portal; a few milliseconds). The portal's
// answers are those the hotkey and typing adapters already had: each portal interface is asked
// once per run, at most about two seconds when the portal is slow. Call on the main thread.
InputCapabilities probeInputCapabilities();
// Whether this is a Wayland session on a wlroots compositor (sway, Hyprland, river, labwc: those
// that offer clients the virtual keyboard). Their window managers give the keyboard focus to every
// window they manage as it appears, whatever the window asks, our windows on their Xwayland
// included. Asked once (a round trip to the compositor); later calls answer at once.
bool wlrootsCompositor();
// In a Wayland session, starts asking the desktop portal which of its input interfaces it offers,
// in the background; the factories and the probe above then find the answers ready. Call once the
// application object exists, as early as possible.
void prepareInputCapabilities();

// What the Wayland typing adapters need from the application.
struct TypingSessionHooks {
    // The RemoteDesktop grant kept between runs (the portal's restore token); empty when none.
    // Loaded off the main thread, once, right before the grant is first asked for; saved from any
    // thread.
    std::function<std::string()> loadRemoteDesktopToken;
    std::function<void(const std::string&)> saveRemoteDesktopToken;
    // Main thread: a text could not be typed in this session and was put on the clipboard.
    std::function<void()> textLeftOnClipboard;
    // Main thread: a text could be neither typed nor put on the clipboard (it stays in the history).
    std::function<void()> textNotCopied;
    // Off the main thread: whether a window of ours has the keyboard focus; none: never.
    std::function<bool()> ownWindowFocused;
    // Off the main thread: puts a text on the application's own clipboard (ours on Xwayland, which
    // takes it while no window of ours has the focus); false when it did not take it, or none.
    std::function<bool(const std::string&)> keepOnOwnClipboard;
    // Whether an application (a desktop file name or window class) is a terminal, which pastes
    // with Control+Shift+V; none: no application is taken for one.
    std::function<bool(const std::string& app)> isTerminalApp;
    // How long the desktop's permission dialog may stay unanswered.
    std::chrono::milliseconds dialogLimit{60'000};
    // How long after a paste the person's own clipboard (and primary selection) is given back,
    // read at each paste; none: the pasted text stays there.
    std::function<std::chrono::milliseconds()> clipboardRestoreDelay;
};

// The synthetic-input adapter for this session (see synthetic_input_factory.cpp), with the hooks.
std::unique_ptr<SyntheticInput> makeSessionSyntheticInput(TypingSessionHooks hooks);

// The command a desktop shortcut runs to start or stop a dictation.
inline constexpr const char* kToggleRecordingCommand = "kestreliahost --toggle-recording";

}  // namespace kh
