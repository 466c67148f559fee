#pragma once
// Running applications and the frontmost one. Application ids are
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

std::unique_ptr<Workspace> makeWorkspace();  // linux/ adapter

}  // namespace kh
