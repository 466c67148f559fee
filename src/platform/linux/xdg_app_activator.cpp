// Application activation on an X11 desktop: an application's windows are found in the window
// manager's _NET_CLIENT_LIST by their WM_CLASS (or _NET_WM_PID) and raised through the window-focus
// port; an installed application is started from its launcher, or from its desktop entry when its
// id is a desktop-file id, in a session of its own; links go to the desktop's handler through
// xdg-open, only when a handler for the scheme is registered. Without a display nothing is running
// and nothing is raised.

#include "base/process_runner.h"
#include "platform/app_activator.h"
#include "platform/linux/desktop_app_lookup.h"
#include "platform/window_focus.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace kh {
namespace {

// Each lookup reads the window list afresh: windows() turns the X properties into FocusedWindow
// records, firstWindow() picks one by class, and raise() hands it to the focus port. Nothing is
// cached, so a result holds only for the moment of the call. The connection made in the
// constructor serves the lookups, while launch() and openUrl() work without it. Ids in the table
// use its classes and launchers; other ids go through the desktop entry lookup.
struct KnownApp {
    // Compared exactly, case included, with the class part of WM_CLASS.
    std::vector<std::string> windowClasses;
    // An empty list means the application can be raised but not started: launch() returns false.
    std::vector<std::string> launchers;  // executables on PATH
};

// The agents' desktop applications by bundle identifier. The Codex and ChatGPT desktop
// applications have no Linux build; their window classes are listed for unofficial ones.
const std::map<std::string, KnownApp>& knownApps() {
    // Built once, on the first call, and kept until exit, so iterators into it stay valid.
    static const std::map<std::string, KnownApp> apps{
        {"com.microsoft.VSCode", {{"Code"}, {"code"}}},
        {"com.microsoft.VSCodeInsiders", {{"Code - Insiders"}, {"code-insiders"}}},
        {"com.openai.codex", {{"Codex"}, {}}},
        {"com.openai.chat", {{"ChatGPT"}, {}}},
        {"com.anthropic.claudefordesktop", {{"Claude"}, {"claude-desktop"}}},
    };
    return apps;
}

class XdgAppActivator final : public AppActivator {
public:
    XdgAppActivator() : focus_(makeWindowFocus()) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return;
        int screen = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen);
        // xcb_connect returns an object even when it fails, so the error has to be asked for, and
        // the failed connection still has to be released.
        if (!c || xcb_connection_has_error(c)) {
            if (c) xcb_disconnect(c);
            return;
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // The display name chooses the screen: ":0.1" gives screen 1, so the iterator steps once
        // to reach that root.
        for (int i = 0; i < screen && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            xcb_disconnect(c);
            return;
        }
        // Set before the atoms are interned, because intern() sends its requests on connection_.
        connection_ = c;
        root_ = it.data->root;
        clientListAtom_ = intern("_NET_CLIENT_LIST");
        pidAtom_ = intern("_NET_WM_PID");
    }
    ~XdgAppActivator() override {
        if (connection_) xcb_disconnect(connection_);
    }

    bool available() const override { return connection_ != nullptr && focus_ && focus_->available(); }

    bool activate(int pid) override {
        if (pid <= 0) return false;
        for (const auto& w : windows())
            if (w.pid == pid) return raise(w);
        return false;
    }
    // A window that was found but could not be raised also leads to launch(), so a running
    // application may be started again.
    bool activateApp(const std::string& appId) override { return activateRunning(appId) || launch(appId); }
    bool isRunning(const std::string& appId) override { return firstWindow(appId).has_value(); }
    bool activateRunning(const std::string& appId) override {
        const auto w = firstWindow(appId);
        return w && raise(*w);
    }

    bool launch(const std::string& appId) override {
        const auto it = knownApps().find(appId);
        // The fallback is for ids outside the table; a listed application without launchers does
        // not reach it.
        if (it == knownApps().end()) {
            const auto entry = findDesktopApp(appId);
            return entry && launchDesktopApp(*entry);
        }
        for (const auto& name : it->second.launchers) {
            const auto exe = findExecutable(name);
            if (!exe) continue;
            // The first launcher found decides the result; later names are not tried if its start
            // fails.
            return startDetached({*exe});
        }
        return false;
    }

    bool openUrl(const std::string& url) override {
        const auto colon = url.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        const std::string scheme = url.substr(0, colon);
        // The scheme becomes part of an xdg-mime argument below, so "a/b:x" is refused for its
        // slash. The cast matters because isalnum is undefined for negative char values.
        for (const char c : scheme)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
                return false;
        if (!findExecutable("xdg-open")) return false;
        ProcessOptions o;
        o.timeout = std::chrono::seconds(5);
        if (scheme != "http" && scheme != "https") {
            const auto handler =
                runProcess({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme}, o);
            // Success of the query is not enough: its output must also name a desktop file.
            if (!handler.ok() || handler.out.find(".desktop") == std::string::npos) return false;
        }
        return startDetached({"xdg-open", url});
    }

private:
    xcb_atom_t intern(const char* name) {
        auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
        auto* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // The length limit counts 32-bit units, so 64 allows 256 bytes. A missing property, a failed
    // request or a value of another type gives an empty string.
    std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint32_t longs) {
        auto cookie = xcb_get_property(connection_, 0, window, name, type, 0, longs);
        auto* reply = xcb_get_property_reply(connection_, cookie, nullptr);
        std::string value;
        // Copied by length, since WM_CLASS contains NUL bytes that windows() splits on.
        if (reply && reply->type != XCB_ATOM_NONE)
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }

    std::vector<FocusedWindow> windows() {
        std::vector<FocusedWindow> out;
        if (!connection_) return out;
        const std::string list = property(root_, clientListAtom_, XCB_ATOM_WINDOW, 4096);
        // A trailing partial id is ignored: with 10 bytes, ids are read at 0 and 4, and 8 + 4
        // exceeds the size.
        for (std::size_t at = 0; at + sizeof(xcb_window_t) <= list.size(); at += sizeof(xcb_window_t)) {
            xcb_window_t id = 0;
            std::memcpy(&id, list.data() + at, sizeof id);
            FocusedWindow w;
            w.windowId = id;
            // A window may close after the list was read; its properties then come back empty and
            // it stays in the result without them.
            const std::string pid = property(id, pidAtom_, XCB_ATOM_CARDINAL, 1);
            if (pid.size() >= sizeof(uint32_t)) {
                uint32_t v = 0;
                std::memcpy(&v, pid.data(), sizeof v);
                w.pid = static_cast<int>(v);
            }
            const std::string wmClass = property(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64);
            // WM_CLASS holds instance and class, each ended by NUL: "code\0Code\0" splits at 4 and
            // leaves "Code".
            if (const auto split = wmClass.find('\0'); split != std::string::npos) {
                std::string cls = wmClass.substr(split + 1);
                if (const auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
                w.appId = cls;
            }
            out.push_back(std::move(w));
        }
        return out;
    }

    std::optional<FocusedWindow> firstWindow(const std::string& appId) {
        const auto it = knownApps().find(appId);
        if (it != knownApps().end()) {
            for (const auto& w : windows())
                for (const auto& cls : it->second.windowClasses)
                    if (w.appId == cls) return w;
            return std::nullopt;
        }
        // A desktop-file id: windows of the entry's StartupWMClass, else of the id as their class.
        if (appId.empty()) return std::nullopt;
        // Both names count here, ignoring case, and the earliest window in the list that has
        // either one wins.
        std::vector<std::string> classes{lower(appId)};
        if (const auto entry = findDesktopApp(appId); entry && !entry->startupWMClass.empty())
            classes.push_back(lower(entry->startupWMClass));
        for (const auto& w : windows())
            if (std::find(classes.begin(), classes.end(), lower(w.appId)) != classes.end()) return w;
        return std::nullopt;
    }

    static std::string lower(std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    }

    bool raise(const FocusedWindow& w) { return focus_ && focus_->available() && focus_->activate(w); }

    std::unique_ptr<WindowFocus> focus_;
    // Owned; null when no usable display was found, which windows() and the destructor check.
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t clientListAtom_ = XCB_ATOM_NONE;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
};

}  // namespace

// An activator is returned even without a display; callers learn of that from available().
std::unique_ptr<AppActivator> makeAppActivator() {
    return std::make_unique<XdgAppActivator>();
}

}  // namespace kh
