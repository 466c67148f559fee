#pragma once
// The status item in the desktop's tray (StatusNotifier / XEmbed via QSystemTrayIcon) with one
// pull-down menu, opened by a left or a right click. `available()` is false when no tray host answers; the
// caller then offers the same menu from the main window.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kh {

struct TrayMenuEntry {
    enum class Kind { action, separator };
    Kind kind = Kind::action;
    std::string title;
    bool enabled = true;
    std::function<void()> onTriggered;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual bool available() const = 0;
    // A bundled SVG image (a Qt resource path ":/..." or an absolute file path), drawn by the
    // item itself, or else a freedesktop icon name looked up in the desktop's theme. The mapping
    // from the system's symbol names lives with the caller.
    virtual void setIcon(const std::string& iconName) = 0;
    virtual void setToolTip(const std::string& text) = 0;
    // Replaces the whole menu.
    virtual void setMenu(std::vector<TrayMenuEntry> entries) = 0;
    // Shows the item; `onFirstShown` runs once, on the main thread, right after it first appears.
    virtual void show(std::function<void()> onFirstShown) = 0;
};

std::unique_ptr<TrayIcon> makeTrayIcon();  // linux/ adapter

}  // namespace kh
