#pragma once
// Bringing a running application to the front, launching it, and handing a link to the
// desktop's handler. Application ids are the bundle identifiers the agents' desktop applications
// are known by; the Linux adapter maps each to its window class and its launcher.

#include <memory>
#include <string>

namespace kh {

class AppActivator {
public:
    virtual ~AppActivator() = default;
    virtual bool available() const = 0;
    // Raises the windows of the process (un-minimising them when all are minimised).
    virtual bool activate(int pid) = 0;
    // Raises the running application with this id, or launches it; false when neither works.
    virtual bool activateApp(const std::string& appId) = 0;
    // Whether a window of the application is open.
    virtual bool isRunning(const std::string& appId) = 0;
    // Raises the running application's first window; false when it has none or the request failed.
    virtual bool activateRunning(const std::string& appId) = 0;
    // Starts the installed application; false when it is not installed.
    virtual bool launch(const std::string& appId) = 0;
    // Hands a link (e.g. "codex://threads/…") to the desktop's handler; false when none takes it.
    virtual bool openUrl(const std::string& url) = 0;
};

std::unique_ptr<AppActivator> makeAppActivator();  // linux/ adapter

}  // namespace kh
