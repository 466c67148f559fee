/*
 * Brings the window of the application hosting an agent session to the front. A session's pid
 * leads to a host, either from the session list or by climbing the process tree; the host is
 * matched to a known application, and that application's windows are restored if needed and
 * activated. The synchronous and asynchronous entry points share these steps, but the latter can
 * hand the process walk to a background runner and activate in its completion callback. Failures
 * along the way are logged and leave the windows alone.
 */
#include "routing/session_activation.h"

#include <QLoggingCategory>

#include <algorithm>
#include <filesystem>

#include "base/text_utf8.h"
#include "platform/process_table.h"
#include "platform/window_focus.h"

Q_LOGGING_CATEGORY(lcActivator, "com.brightmoor.KestreliaHost.Activator")

namespace kh {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// The program of a process: argv[0] when it names one, else the kernel's command name.
std::string commandOf(const ProcessInfo& p) {
    if (!p.argv.empty() && !p.argv.front().empty()) return p.argv.front();
    return p.name;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<KnownHostApp>& knownHostApps() {
    static const std::vector<KnownHostApp> apps = {
        {"gnome-terminal-server", "org.gnome.Terminal", "Gnome-terminal", "Terminal"},
        {"kgx", "org.gnome.Console", "kgx", "Console"},
        {"konsole", "org.kde.konsole", "konsole", "Konsole"},
        {"xfce4-terminal", "xfce4-terminal", "Xfce4-terminal", "Xfce Terminal"},
        {"mate-terminal", "mate-terminal", "Mate-terminal", "MATE Terminal"},
        {"lxterminal", "lxterminal", "Lxterminal", "LXTerminal"},
        {"qterminal", "qterminal", "qterminal", "QTerminal"},
        {"tilix", "com.gexperts.Tilix", "Tilix", "Tilix"},
        {"terminator", "terminator", "Terminator", "Terminator"},
        {"xterm", "xterm", "XTerm", "XTerm"},
        {"uxterm", "uxterm", "UXTerm", "UXTerm"},
        {"urxvt", "rxvt-unicode", "URxvt", "URxvt"},
        {"kitty", "kitty", "kitty", "kitty"},
        {"alacritty", "Alacritty", "Alacritty", "Alacritty"},
        {"wezterm-gui", "org.wezfurlong.wezterm", "org.wezfurlong.wezterm", "WezTerm"},
        {"ghostty", "com.mitchellh.ghostty", "com.mitchellh.ghostty", "Ghostty"},
        {"code", "code", "Code", "Visual Studio Code"},
        {"codium", "codium", "VSCodium", "VSCodium"},
        {"cursor", "cursor", "Cursor", "Cursor"},
    };
    return apps;
}

SessionActivator::SessionActivator(Deps deps) : deps_(std::move(deps)) {}

// Accepts a program path, a desktop id with or without its suffix, or a display name, ignoring
// case. For example, "/usr/share/applications/org.kde.konsole.desktop" has the base name
// "org.kde.konsole.desktop" and so yields Konsole. The first matching entry wins.
std::optional<KnownHostApp> SessionActivator::identify(const std::string& hostApp) const {
    const std::string base = lower(fileName(hostApp));
    const std::string whole = lower(hostApp);
    for (const auto& app : deps_.apps) {
        const std::string desktop = lower(app.desktopId);
        if (base == lower(app.executable) || whole == desktop || whole == desktop + ".desktop" ||
            base == desktop + ".desktop" || whole == lower(app.name))
            return app;
    }
    // VS Code's macOS identifier names the same editor.
    if (whole == "com.microsoft.vscode")
        for (const auto& app : deps_.apps)
            if (app.executable == "code") return app;
    return std::nullopt;
}

std::optional<HostApplication> SessionActivator::walkAncestors(std::int64_t pid) {
    // The upper bound protects the narrowing to int below; pids under 2 have no ancestor that
    // could be a terminal.
    if (!deps_.processes || pid < 2 || pid > INT32_MAX) return std::nullopt;
    std::optional<HostApplication> candidate;
    int current = static_cast<int>(pid);
    // The step limit ends the climb even if the process data, which can change between reads,
    // never leads to the root.
    for (int step = 0; step < kMaxAncestorSteps; ++step) {
        const auto self = deps_.processes->process(current);
        if (!self) break;
        current = self->ppid;
        const auto parent = deps_.processes->process(current);
        if (parent) {
            const std::string command = commandOf(*parent);
            // A later match overwrites an earlier one, so the outermost known application wins. If
            // shell 300 has parent code 200, whose parent is code 100, the result is 100. The
            // starting process itself is never tested, only its ancestors.
            if (identify(fileName(command)) || identify(parent->name))
                candidate = HostApplication{command, current};
        }
        // Stops after reaching init or a parent that can't be read; a candidate found earlier is
        // still returned.
        if (current < 2 || !parent) break;
    }
    return candidate;
}

std::optional<HostApplication> SessionActivator::hostAppPath(std::int64_t pid) {
    if (deps_.sessions) {
        for (const auto& s : deps_.sessions()) {
            if (s.pid != pid) continue;
            // The pid 0 marks the host process as unknown, which makes activateApp look for
            // windows by class. A listed session without a host falls through to the process walk.
            if (s.hostApp) return HostApplication{*s.hostApp, 0};
            break;
        }
    }
    return walkAncestors(pid);
}

bool SessionActivator::activateApp(const KnownHostApp& app, int hostPid, std::int64_t sessionPid,
                                   bool async) {
    const char* prefix = async ? "async activate: " : "";
    if (!deps_.focus || !deps_.focus->available()) {
        qCWarning(lcActivator, "%sno running instance for bundle %s", prefix, app.desktopId.c_str());
        return false;
    }
    const auto all = deps_.focus->windows();
    std::vector<ManagedWindow> mine;
    // Windows owned by the host process are the most exact match, since two instances of one
    // terminal share a window class. Class matching is used only when this finds none.
    if (hostPid > 0)
        for (const auto& w : all)
            if (w.window.pid == hostPid) mine.push_back(w);
    if (mine.empty()) {
        // The first window of that class names the instance; all its windows belong to it.
        const auto first = std::find_if(all.begin(), all.end(), [&](const ManagedWindow& w) {
            return lower(w.window.appId) == lower(app.wmClass);
        });
        if (first != all.end())
            for (const auto& w : all)
                if (lower(w.window.appId) == lower(app.wmClass) &&
                    (first->window.pid <= 0 || w.window.pid == first->window.pid))
                    mine.push_back(w);
    }
    if (mine.empty()) {
        qCWarning(lcActivator, "%sno running instance for bundle %s", prefix, app.desktopId.c_str());
        return false;
    }
    const int pid = mine.front().window.pid;
    // Windows are restored only when all of them are minimized. With even one visible, the
    // minimized ones are left as they are.
    if (std::all_of(mine.begin(), mine.end(), [](const ManagedWindow& w) { return w.minimized; })) {
        for (const auto& w : mine)
            deps_.focus->restore(w.window.windowId);
        qCInfo(lcActivator, "unminimized %ld window(s) of pid %d", static_cast<long>(mine.size()), pid);
    }
    // The top window of the application (the list runs bottom to top).
    const bool sent = deps_.focus->activate(mine.back().window);
    qCInfo(lcActivator, "%sactivate %s pid=%ld ns=%d osa=%d", async ? "async " : "", app.desktopId.c_str(),
           static_cast<long>(sessionPid), sent ? 1 : 0, 0);
    return sent;
}

bool SessionActivator::raiseWindowTitled(const KnownHostApp& app, const std::string& titlePart) {
    // An empty title part is refused because it would be found in every title and raise an
    // arbitrary window.
    if (!deps_.focus || !deps_.focus->available() || titlePart.empty()) return false;
    const auto all = deps_.focus->windows();
    // Goes backwards through a bottom-to-top list, so the topmost match is chosen. The class
    // comparison ignores case, while the title part must match exactly.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (lower(it->window.appId) != lower(app.wmClass)) continue;
        if (it->title.find(titlePart) == std::string::npos) continue;
        if (it->minimized) deps_.focus->restore(it->window.windowId);
        return deps_.focus->activate(it->window);
    }
    return false;
}

bool SessionActivator::bringToFront(const HookSession& session) {
    if (!session.pid) {
        qCWarning(lcActivator, "no pid for session %s", utf8::firstCodePoints(session.id, 8).c_str());
        return false;
    }
    const auto host = hostAppPath(*session.pid);
    if (!host) {
        qCWarning(lcActivator, "no hostApp resolved for pid %ld", static_cast<long>(*session.pid));
        return false;
    }
    const auto app = identify(host->path);
    if (!app) {
        qCWarning(lcActivator, "cannot resolve bundleIdentifier for %s", host->path.c_str());
        return false;
    }
    // The host's pid may be 0 here and selects the windows; the session's pid is passed on for the
    // log.
    return activateApp(*app, host->pid, *session.pid, false);
}

void SessionActivator::bringToFrontAsync(const HookSession& session) {
    if (!session.pid) {
        qCWarning(lcActivator, "async activate: no pid for session %s",
                  utf8::firstCodePoints(session.id, 8).c_str());
        return;
    }
    const std::int64_t pid = *session.pid;
    // The session list is read here, on the calling thread; only the process walk moves away.
    std::optional<std::string> listed;
    // The first session with this pid decides, even if it has no host application; the value then
    // stays empty and the walk takes over.
    if (deps_.sessions)
        for (const auto& s : deps_.sessions())
            if (s.pid == pid) {
                listed = s.hostApp;
                break;
            }
    // Carries the result from work to done. Both closures share this one slot, so done must run
    // after work has finished.
    auto host = std::make_shared<std::optional<HostApplication>>();
    // Both closures use this object, so the activator has to outlive them.
    auto work = [this, pid, host, listed] {
        *host = listed ? std::optional<HostApplication>(HostApplication{*listed, 0}) : walkAncestors(pid);
    };
    auto done = [this, pid, host] {
        if (!*host) {
            qCWarning(lcActivator, "async activate: no hostApp for pid %ld", static_cast<long>(pid));
            return;
        }
        const auto app = identify((*host)->path);
        if (!app) {
            qCWarning(lcActivator, "async activate: no bundleIdentifier for %s", (*host)->path.c_str());
            return;
        }
        // Windows are touched only in the completion step, after the lookup, so the focus backend
        // isn't called from the background work.
        activateApp(*app, (*host)->pid, pid, true);
    };
    if (deps_.runInBackground) {
        deps_.runInBackground(std::move(work), std::move(done));
    } else {
        // Without a runner both steps run in order before this method returns.
        work();
        done();
    }
}

}  // namespace kh
