#pragma once
// Which desktop's backend serves an interface of the XDG desktop portal. The portal routes each
// interface to a backend made for the running desktop (its `.portal` file's UseIn names it) and,
// where none of those implements the interface, to any other installed backend. Such a foreign
// backend may answer well and still deliver nothing: KDE's global shortcuts on GNOME register the
// key with KDE's shortcut service, which GNOME's compositor never asks. Pure but for the reading.

#include <string>
#include <vector>

namespace kh {

// Whether one of the backends described by `portalFiles` (the texts of `.portal` files) is made
// for one of the desktops in `currentDesktop` (XDG_CURRENT_DESKTOP, colon-separated; compared
// without case, as the portal does) and implements `implInterface`
// ("org.freedesktop.impl.portal.GlobalShortcuts").
bool desktopBackendImplements(const std::string& implInterface, const std::string& currentDesktop,
                              const std::vector<std::string>& portalFiles);

// The same for this session: the portal's backend folder ($XDG_DESKTOP_PORTAL_DIR, else
// /usr/share/xdg-desktop-portal/portals) and XDG_CURRENT_DESKTOP.
bool desktopBackendImplements(const std::string& implInterface);

}  // namespace kh
