#pragma once
// Which top-level window has the keyboard focus, handing the focus back to a window, and being
// told when the focus moves. The overlay editor uses it to return the user to the application
// they were working in before it types the submitted text there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

struct FocusedWindow {
    std::uint64_t windowId = 0;  // the window system's id; 0 when unknown
    int pid = 0;                 // owning process; 0 when unknown
    std::string appId;           // application identity (the window class); empty when unknown

    // Two windows of one application: the same process when both are known, else the same
    // application identity when both are known, else the same window.
    bool sameApplication(const FocusedWindow& other) const {
        if (pid > 0 && other.pid > 0) return pid == other.pid;
        if (!appId.empty() && !other.appId.empty()) return appId == other.appId;
        return windowId != 0 && windowId == other.windowId;
    }
    bool operator==(const FocusedWindow&) const = default;
};

// A top-level window the window manager manages, with what activation needs to know.
struct ManagedWindow {
    FocusedWindow window;
    std::string title;       // _NET_WM_NAME (UTF-8), else WM_NAME; empty when unnamed
    bool minimized = false;  // iconified or hidden by the window manager
    bool operator==(const ManagedWindow&) const = default;
};

class WindowFocus {
public:
    using Observer = std::function<void(const FocusedWindow&)>;
    virtual ~WindowFocus() = default;

    // False without a window system that reports the active window (then nothing is ever active).
    virtual bool available() const = 0;
    // The window that has the focus now.
    virtual std::optional<FocusedWindow> activeWindow() = 0;
    // Asks the window manager to raise and focus the window; false when the request could not
    // be sent. The change itself is reported later through the observers.
    virtual bool activate(const FocusedWindow& window) = 0;
    // The managed top-level windows in stacking order, bottom first; empty when unknown.
    virtual std::vector<ManagedWindow> windows() { return {}; }
    // Asks the window manager to restore a minimised (hidden) window; false when not sent.
    virtual bool restore(std::uint64_t /*windowId*/) { return false; }
    // `observer` runs on the main thread whenever another window becomes active. Returns a
    // handle for removeActivationObserver.
    virtual int addActivationObserver(Observer observer) = 0;
    virtual void removeActivationObserver(int handle) = 0;
};

std::unique_ptr<WindowFocus> makeWindowFocus();  // linux/ adapter

}  // namespace kh
