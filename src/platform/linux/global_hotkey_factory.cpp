// Chooses the global-hotkey adapter for the session: the X11 key grab; on Wayland the portal's
// GlobalShortcuts where a backend of this desktop serves them, else none (the user binds the toggle
// command in the desktop's settings).

#include "base/debug_log.h"
#include "platform/global_hotkey.h"
#include "platform/input_session.h"
#include "platform/linux/wayland_session.h"

namespace kh {

std::unique_ptr<GlobalHotkey> makeGlobalHotkey() {
    if (currentDisplaySession() != DisplaySession::wayland) return makeXcbGlobalHotkey();
    const auto limit = std::chrono::milliseconds(2000);
    if (portalOffers("org.freedesktop.portal.GlobalShortcuts", limit) &&
        !portalGlobalShortcutsDelivered(limit)) {
        debugLog(std::string("[GlobalHotkey] the portal's global shortcuts come from another desktop's "
                             "backend, whose keys this desktop never delivers: bind \"") +
                 kToggleRecordingCommand + "\" to a key in the desktop's keyboard settings");
        return makeUnavailableGlobalHotkey(
            std::string(
                "the desktop portal's global shortcuts are served by another desktop's backend: bind \"") +
            kToggleRecordingCommand + "\" to a key in the desktop's keyboard settings");
    }
    if (auto portal = makePortalGlobalShortcuts()) {
        debugLog(
            "[GlobalHotkey] Wayland session: the hotkey goes through the desktop portal's global shortcuts");
        return portal;
    }
    debugLog(std::string("[GlobalHotkey] Wayland session without the global-shortcuts portal: bind \"") +
             kToggleRecordingCommand + "\" to a key in the desktop's keyboard settings");
    return makeUnavailableGlobalHotkey(
        std::string("Wayland session without the desktop portal's global shortcuts: bind \"") +
        kToggleRecordingCommand + "\" to a key in the desktop's keyboard settings");
}

}  // namespace kh
