// Workspace on an X11 desktop, from the window manager's EWMH hints (through the window-focus
// port): the running applications are the owners of the managed windows, grouped by _NET_WM_PID;
// an application's id is its desktop-file id (an installed entry whose StartupWMClass or id
// matches the window class) else the WM_CLASS class, and its name the entry's Name else the
// class; the frontmost application owns _NET_ACTIVE_WINDOW; activation un-minimises and raises
// the application's top window; activation notices come from the active-window changes.

#include <QDesktopServices>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/linux/desktop_app_lookup.h"
#include "platform/window_focus.h"
#include "platform/workspace.h"

namespace kh {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

struct DesktopApp {
    std::string id;    // desktop-file id
    std::string name;  // Name=
};

// Installed desktop entries by lower-cased window class (StartupWMClass, else the file name).
class DesktopEntries {
public:
    std::optional<DesktopApp> forClass(const std::string& windowClass) {
        std::call_once(loaded_, [this] { load(); });
        const auto it = byClass_.find(lower(windowClass));
        if (it == byClass_.end()) return std::nullopt;
        return it->second;
    }

private:
    void load() {
        // Earlier folders win: the user's own entries before the system's.
        for (const auto& entry : installedDesktopApps()) {
            const DesktopApp app{entry.id, entry.name};
            if (!entry.startupWMClass.empty()) byClass_.emplace(lower(entry.startupWMClass), app);
            byClass_.emplace(lower(entry.id), app);
        }
    }

    std::once_flag loaded_;
    std::map<std::string, DesktopApp> byClass_;
};

class EwmhWorkspace final : public Workspace {
public:
    EwmhWorkspace() : focus_(makeWindowFocus()) {}
    ~EwmhWorkspace() override {
        if (observerHandle_ && focus_) focus_->removeActivationObserver(*observerHandle_);
    }

    bool available() const override { return focus_ && focus_->available(); }

    std::vector<RunningApp> runningApps() override {
        std::vector<RunningApp> out;
        if (!available()) return out;
        const auto active = focus_->activeWindow();
        std::set<std::string> seen;
        for (const auto& w : focus_->windows()) {
            const std::string key = groupKey(w.window);
            if (key.empty() || !seen.insert(key).second) continue;
            RunningApp app = describe(w.window);
            app.active = active && active->sameApplication(w.window);
            out.push_back(std::move(app));
        }
        return out;
    }

    std::optional<RunningApp> frontmostApp() override {
        if (!available()) return std::nullopt;
        const auto active = focus_->activeWindow();
        if (!active || (active->pid <= 0 && active->appId.empty())) return std::nullopt;
        RunningApp app = describe(*active);
        app.active = true;
        return app;
    }

    bool openUrl(const std::string& url) override {
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    }

    std::vector<std::string> windowOrderedAppIds() override {
        std::vector<std::string> out;
        if (!available()) return out;
        auto windows = focus_->windows();
        std::set<std::string> seen;
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (it->minimized) continue;
            const std::string id = describe(it->window).appId;
            if (!id.empty() && seen.insert(lower(id)).second) out.push_back(id);
        }
        return out;
    }

    bool activate(int pid) override {
        if (!available() || pid <= 0) return false;
        const auto windows = focus_->windows();
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (it->window.pid != pid) continue;
            if (it->minimized) focus_->restore(it->window.windowId);
            return focus_->activate(it->window);
        }
        return false;
    }

    void setActivationObserver(std::function<void(const RunningApp&)> observer) override {
        if (!focus_) return;
        if (observerHandle_) focus_->removeActivationObserver(*observerHandle_);
        observerHandle_.reset();
        if (!observer) return;
        observerHandle_ = focus_->addActivationObserver([this, observer](const FocusedWindow& w) {
            RunningApp app = describe(w);
            app.active = true;
            observer(app);
        });
    }

private:
    static std::string groupKey(const FocusedWindow& w) {
        if (w.pid > 0) return "pid:" + std::to_string(w.pid);
        return w.appId.empty() ? std::string() : "class:" + w.appId;
    }

    RunningApp describe(const FocusedWindow& w) {
        RunningApp app;
        app.pid = w.pid;
        app.appId = w.appId;
        app.name = w.appId;
        if (!w.appId.empty())
            if (const auto entry = entries_.forClass(w.appId)) {
                app.appId = entry->id;
                if (!entry->name.empty()) app.name = entry->name;
            }
        return app;
    }

    std::unique_ptr<WindowFocus> focus_;
    std::optional<int> observerHandle_;
    DesktopEntries entries_;
};

}  // namespace

std::unique_ptr<Workspace> makeWorkspace() {
    return std::make_unique<EwmhWorkspace>();
}

}  // namespace kh
