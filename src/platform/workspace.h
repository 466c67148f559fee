#pragma once
// Running applications and the frontmost one. Application ids are
// the system's bundle identifiers where known (the AppIdentity table maps desktop-file ids).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

struct RunningApp {
    int pid = 0;
    std::string appId;  // bundle identifier or desktop-file id; empty when unknown
    std::string name;   // localised display name
    bool active = false;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual bool available() const = 0;
    virtual std::vector<RunningApp> runningApps() = 0;
    virtual std::optional<RunningApp> frontmostApp() = 0;
    // Opens a URL (or a settings page) with the desktop's handler; false when nothing took it.
    virtual bool openUrl(const std::string& url) = 0;
    // Application ids of the windows on screen, front to back, each once; empty when unknown.
    virtual std::vector<std::string> windowOrderedAppIds() { return {}; }
    // Restores and raises the application's front window; false when the request was not sent.
    virtual bool activate(int /*pid*/) { return false; }
    // `observer` runs on the main thread with the application that became active (replacing an
    // earlier observer).
    virtual void setActivationObserver(std::function<void(const RunningApp&)> /*observer*/) {}
};

std::unique_ptr<Workspace> makeWorkspace();  // linux/ adapter

}  // namespace kh
