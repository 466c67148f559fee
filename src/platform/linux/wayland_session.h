#pragma once
// The Linux adapters a Wayland session chooses from (input_session.h says which and why). Each
// factory answers null when its way is not offered here, so the caller tries the next one.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/global_hotkey.h"
#include "platform/input_session.h"
#include "platform/synthetic_input.h"

namespace kh {

std::unique_ptr<GlobalHotkey> makeXcbGlobalHotkey();

// org.freedesktop.portal.GlobalShortcuts on the session bus; null when the portal does not offer it
// (asked with a bounded wait).
std::unique_ptr<GlobalHotkey> makePortalGlobalShortcuts();
bool portalOffers(const char* interfaceName, std::chrono::milliseconds limit);

// A GlobalHotkey that is never available, with the reason given.
std::unique_ptr<GlobalHotkey> makeUnavailableGlobalHotkey(std::string reason);

// zwp_virtual_keyboard_v1 on the compositor at WAYLAND_DISPLAY; null when not offered.
std::unique_ptr<SyntheticInput> makeWaylandVirtualKeyboardInput();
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
std::optional<std::string> text();
}  // namespace wayland_clipboard

// The desktop portal's shortcut is held down (Activated without Deactivated yet): typing waits.
namespace portal_shortcut_state {
void setHeld(bool held);
bool waitUntilReleased(std::chrono::milliseconds limit);
}  // namespace portal_shortcut_state

}  // namespace kh
