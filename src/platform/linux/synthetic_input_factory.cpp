// Chooses the synthetic-input adapter for the session this process runs in: XTEST on X11; on
// Wayland the compositor's virtual keyboard, else the portal's RemoteDesktop, else the clipboard
// with a notice. Also answers which hotkey and typing path the session has.

#include <cstdlib>
#include <cstring>

#include "base/debug_log.h"
#include "platform/input_session.h"
#include "platform/linux/wayland_session.h"
#include "platform/synthetic_input.h"

namespace kh {

// The result depends on the three arguments alone; an unknown session type falls through to the
// display variables. "wayland" is taken at its word without a look at waylandDisplay, while "x11"
// also needs a display: "x11" with no DISPLAY gives none, even where waylandDisplay is set.
DisplaySession displaySessionFrom(const char* xdgSessionType, const char* waylandDisplay,
                                  const char* display) {
    // An unset variable (null) and an empty one count the same.
    auto set = [](const char* v) { return v && *v; };
    if (set(xdgSessionType)) {
        if (std::strcmp(xdgSessionType, "wayland") == 0) return DisplaySession::wayland;
        if (std::strcmp(xdgSessionType, "x11") == 0)
            return set(display) ? DisplaySession::x11 : DisplaySession::none;
    }
    // No session type (or "tty" with a display started by hand): what is reachable decides.
    if (set(waylandDisplay)) return DisplaySession::wayland;
    // A Wayland session usually sets DISPLAY too, for XWayland, so the Wayland test has to come
    // first: "tty" with both set gives wayland.
    if (set(display)) return DisplaySession::x11;
    return DisplaySession::none;
}

DisplaySession currentDisplaySession() {
    return displaySessionFrom(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"),
                              std::getenv("DISPLAY"));
}

// Only wayland is singled out, so a session with no display also gets the XTEST adapter.
std::unique_ptr<SyntheticInput> makeSessionSyntheticInput(TypingSessionHooks hooks) {
    if (currentDisplaySession() != DisplaySession::wayland) return makeXTestSyntheticInput();
    if (auto keyboard = makeWaylandVirtualKeyboardInput(hooks)) {
        debugLog("[WaylandInput] typing through the compositor's virtual keyboard");
        return keyboard;
    }
    // A null result means the next way is tried, so hooks is still needed here and is moved only
    // into the last one.
    if (auto portal = makePortalRemoteDesktopInput(hooks)) {
        debugLog("[WaylandInput] typing through the remote-desktop portal (paste keys)");
        return portal;
    }
    debugLog("[WaylandInput] no way to type in this session: texts go on the clipboard");
    return makeClipboardOnlyInput(std::move(hooks));
}

// The first call decides for the life of the process; the session test comes first, so the
// compositor is asked only on Wayland.
bool wlrootsCompositor() {
    static const bool wlroots =
        currentDisplaySession() == DisplaySession::wayland && waylandOffersVirtualKeyboard();
    return wlroots;
}

void prepareInputCapabilities() {
    if (currentDisplaySession() == DisplaySession::wayland)
        askPortalOffersEarly(std::chrono::milliseconds(2000));
}

InputCapabilities probeInputCapabilities() {
    InputCapabilities c;
    c.session = currentDisplaySession();
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) c.desktop = desktop;
    // With no display, hotkey and typing keep the defaults of InputCapabilities.
    switch (c.session) {
        case DisplaySession::none:
            break;
        case DisplaySession::x11:
            c.hotkey = HotkeyPath::x11Grab;
            c.typing = TypingPath::xtest;
            break;
        case DisplaySession::wayland: {
            // Each portal query gets this limit for itself; the two do not share it.
            const auto limit = std::chrono::milliseconds(2000);
            c.hotkey = portalGlobalShortcutsDelivered(limit) ? HotkeyPath::portalShortcut
                                                             : HotkeyPath::toggleCommand;
            c.remoteDesktopVersion = portalVersion("org.freedesktop.portal.RemoteDesktop", limit);
            // Same order of preference as makeSessionSyntheticInput: a change there needs one
            // here, or the reported path differs from the adapter in use.
            if (waylandOffersVirtualKeyboard())
                c.typing = TypingPath::virtualKeyboard;
            else if (c.remoteDesktopVersion >= 1)
                c.typing = TypingPath::portalRemoteDesktop;
            else
                c.typing = TypingPath::clipboardOnly;
            break;
        }
    }
    return c;
}

}  // namespace kh
