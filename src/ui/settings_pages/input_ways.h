#pragma once
// What the shortcuts and permissions pages say about the hotkey and typing in the running
// session: the way each one takes here (the X11 grab, the desktop portal's GlobalShortcuts or the
// toggle command bound in the desktop's own shortcut settings; XTest, the Wayland virtual
// keyboard, the desktop portal's RemoteDesktop or none), what that means, and what the user must
// do where the desktop offers no way. Pure: the answers come from the start-up capability report.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/input_session.h"

namespace kh::settings_pages {

enum class WayTone {
    ready,        // works as it is
    needsAction,  // works once the user did something (a dialog, a key binding, pasting)
    missing,      // nothing works (no graphical session)
};

struct InputWays {
    std::string session;    // "Wayland 会话（GNOME）"
    std::string hotkeyWay;  // the way's name ("X11 按键抓取", "XDG 桌面门户 GlobalShortcuts", ...)
    std::string hotkeyNote;
    WayTone hotkeyTone = WayTone::missing;
    std::string typingWay;
    std::string typingNote;
    WayTone typingTone = WayTone::missing;
    std::vector<std::string> todo;  // what the user must do, the command filled in
    bool operator==(const InputWays&) const = default;
};

// Localised texts of the session's ways. `hotkeyActive`: the hotkey manager has its key (the grab
// or the portal's binding works).
InputWays inputWays(const InputCapabilities& capabilities, bool hotkeyActive);

// Whether the shortcuts page shows the toggle command with its examples: the desktop offers no
// global shortcut service, or its service has not given us the shortcut (refused, not yet
// confirmed).
bool showsToggleCommand(const InputCapabilities& capabilities, bool hotkeyActive);

// The shortcuts page's warning while the hotkey does not work: its title and detail. An X11
// session (or one not known) gets the accessibility warning; a Wayland one what to do there.
struct HotkeyWarning {
    std::string title;
    std::string detail;
    bool operator==(const HotkeyWarning&) const = default;
};
HotkeyWarning hotkeyWarning(const InputCapabilities* capabilities);

struct DesktopExample {
    std::string desktop;  // "GNOME", "KDE", "sway"
    std::string text;     // localised steps, the key and the command filled in
    bool operator==(const DesktopExample&) const = default;
};

// How to bind the toggle command to Alt + the stored key on GNOME, KDE and sway; the example of
// the running desktop (`XDG_CURRENT_DESKTOP`, a colon-separated list) first.
std::vector<DesktopExample> toggleCommandExamples(std::int64_t keyCode, const std::string& currentDesktop);

// The key of the stored code as sway's configuration names it ("1", "a", "space"); a key without
// a name there gives "1".
std::string swayKeyName(std::int64_t keyCode);

}  // namespace kh::settings_pages
