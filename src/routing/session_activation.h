#pragma once
// Brings the application hosting an agent session (a terminal or an editor) to the front, without
// picking a tab or pane. The host is the outermost ancestor of the session's process that is a
// known terminal or editor (or the host the session list names); its windows are found through
// the window manager (by process id, else by window class), restored when all are minimised, and
// the top one activated with an EWMH _NET_ACTIVE_WINDOW request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agents/hooks/hook_session.h"

namespace kh {

class ProcessTable;
class WindowFocus;

// A terminal or editor the ancestor walk recognises.
struct KnownHostApp {
    std::string executable;  // file name of its program
    std::string desktopId;   // its desktop-file id (stands in for a bundle identifier)
    std::string wmClass;     // the class part of its windows' WM_CLASS
    std::string name;        // display name
};
const std::vector<KnownHostApp>& knownHostApps();

// What the session list knows about an agent process: its host, when it has one.
struct HostedSession {
    std::int64_t pid = 0;
    std::optional<std::string> hostApp;  // a program path, program name or desktop-file id
};

struct HostApplication {
    std::string path;  // the host's program path (or the session list's value, unchanged)
    int pid = 0;       // the host process; 0 when it came from the session list
};

class SessionActivator {
public:
    static constexpr int kMaxAncestorSteps = 64;

    struct Deps {
        ProcessTable* processes = nullptr;
        WindowFocus* focus = nullptr;
        std::function<std::vector<HostedSession>()> sessions;  // none when empty
        std::vector<KnownHostApp> apps = knownHostApps();
        // Runs the asynchronous activation's process walk off the calling thread; then `done`
        // runs on the main thread. Inline when empty.
        std::function<void(std::function<void()> work, std::function<void()> done)> runInBackground;
    };

    explicit SessionActivator(Deps deps);

    // On the calling thread (the main thread); true when the activation request was sent.
    bool bringToFront(const HookSession& session);
    // Returns at once; the process walk runs in the background, the window work on the main thread.
    void bringToFrontAsync(const HookSession& session);

    std::optional<HostApplication> hostAppPath(std::int64_t pid);
    // The known application a host path, program name or desktop-file id stands for.
    std::optional<KnownHostApp> identify(const std::string& hostApp) const;
    // Restores and activates the windows of an application: those of `hostPid` when given and
    // present, else those whose class matches. False when it has no window or the request failed.
    bool activateApp(const KnownHostApp& app, int hostPid, std::int64_t sessionPid, bool async);
    // Raises the application's window whose title contains `titlePart`.
    bool raiseWindowTitled(const KnownHostApp& app, const std::string& titlePart);

private:
    std::optional<HostApplication> walkAncestors(std::int64_t pid);

    Deps deps_;
};

}  // namespace kh
