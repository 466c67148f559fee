#pragma once
// Running applications, the frontmost one, and bringing one to the front. Application ids are
// the system's bundle identifiers where known (the AppIdentity table maps desktop-file ids).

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
};

class AppActivator {
public:
    virtual ~AppActivator() = default;
    virtual bool available() const = 0;
    // Raises the windows of the process (un-minimising them when all are minimised).
    virtual bool activate(int pid) = 0;
    // Raises the running application with this id, or launches it; false when neither works.
    virtual bool activateApp(const std::string& appId) = 0;
};

std::unique_ptr<Workspace> makeLinuxWorkspace();        // linux/ adapter
std::unique_ptr<AppActivator> makeLinuxAppActivator();  // linux/ adapter

}  // namespace kh
