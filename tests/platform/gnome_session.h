#pragma once
// A private headless GNOME desktop for one test: GNOME Shell 43 (mutter) with a virtual monitor on
// a session bus of its own and an empty system bus of its own (its login-manager code throws at
// start when the machine has seats and no system bus answers), the XDG desktop portal with
// GNOME's backend, all run as an unprivileged user with a runtime folder of their own. Started
// with the shell's unsafe mode, so that the test may close the overview GNOME opens at start (a
// new window gets no keyboard focus while it is open) through org.gnome.Shell.Eval; that mode is
// never a user's session.
//
// Keys are pressed as a person presses them: through mutter's own RemoteDesktop interface, a
// virtual keyboard inside the compositor that meets GNOME's key bindings (gsd-media-keys' custom
// shortcuts) as a keyboard does (mutter_keys.py). The portal's remote-desktop dialog is answered
// through AT-SPI as a person answers it (gnome_portal_dialog.py). With `shortcutCommand` set,
// gsd-media-keys runs with the README's custom shortcut (Alt+1) bound to that command.
//
// The portal backends are pinned to GNOME's (and GTK's) by default; Portals::allInstalled leaves
// the frontend to choose among every installed backend, as a machine with KDE's backend too does.
// Programs started with start() run as the session's user in the session (WAYLAND_DISPLAY, the
// Xwayland DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP=GNOME); what they run must be
// readable by that user (support/readable_copies.h). Without a piece or when one does not come
// up, ok() is false and reason() says why, for the test's skip message.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/session_spawn.h"
#include "support/readable_copies.h"
#include "support/temp_home.h"

namespace kh::test {

class GnomeSession {
public:
    static constexpr uid_t kUser = 65534;  // nobody
    static constexpr int kLeftAlt = 56, kLeftShift = 42, kLeftControl = 29;

    enum class Portals { gnomeOnly, allInstalled };
    struct Options {
        Portals portals = Portals::gnomeOnly;
        // Answer the remote-desktop dialog whenever it comes.
        bool answerDialogs = true;
        // The command the README's custom shortcut (Alt+1, gsd-media-keys) runs; none when empty.
        std::string shortcutCommand;
        // Leave the overview GNOME opens at start open, as a person who has not closed it yet.
        bool overviewOpen = false;
    };

    GnomeSession() : GnomeSession(Options{}) {}
    explicit GnomeSession(Options options) : options_(std::move(options)) {
        namespace fs = std::filesystem;
        using namespace std::chrono_literals;
        if (::geteuid() != 0) {
            reason_ = "the desktop runs as another user, which needs root";
            return;
        }
        const auto shell = findExecutable("gnome-shell");
        if (!shell) {
            reason_ = "gnome-shell is not installed";
            return;
        }
        const std::string frontend = serviceProgram("org.freedesktop.portal.Desktop");
        const std::string backend = serviceProgram("org.freedesktop.impl.portal.desktop.gnome");
        if (frontend.empty()) reason_ = "xdg-desktop-portal is not installed";
        if (backend.empty()) reason_ = "xdg-desktop-portal-gnome is not installed";
        if (!findExecutable("dbus-daemon")) reason_ = "dbus-daemon is not installed";
        if (!findExecutable("dbus-send")) reason_ = "dbus-send is not installed";
        if (!options_.shortcutCommand.empty() && !fs::exists(kMediaKeys))
            reason_ = "gnome-settings-daemon is not installed";
        if (!reason_.empty()) return;

        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        runtime_ = dir_.path() / "run";
        fs::create_directory(runtime_);
        ::chown(runtime_.c_str(), kUser, kUser);
        fs::permissions(runtime_, fs::perms::owner_all);
        files_ = dir_.path() / "files";
        fs::create_directory(files_);
        ::chown(files_.c_str(), kUser, kUser);
        fs::permissions(files_, fs::perms::all);
        bus_ = "unix:path=" + (runtime_ / "bus").string();
        systemBus_ = "unix:path=" + (runtime_ / "system_bus").string();
        if (!prepareX11SocketFolder()) {
            reason_ = "/tmp/.X11-unix cannot be made ready for Xwayland";
            return;
        }

        const auto systemConfig = dir_.path() / "system-bus.conf";
        writeFileAtomically(
            systemConfig,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>" +
                systemBus_ +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
        fs::permissions(systemConfig,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        const pid_t systemDbus = spawn(
            {"/usr/bin/dbus-daemon", "--config-file=" + systemConfig.string(), "--nofork", "--nopidfile"},
            logPath("system-bus"));
        const pid_t dbus =
            spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_},
                  logPath("dbus"));
        if (!waitUntil([&] { return fs::exists(runtime_ / "system_bus"); }, 30s, systemDbus) ||
            !waitUntil([&] { return fs::exists(runtime_ / "bus"); }, 30s, dbus)) {
            reason_ = "the buses did not start: " + log("dbus") + log("system-bus");
            return;
        }
        if (!options_.shortcutCommand.empty() && !bindCustomShortcut()) {
            reason_ = "the custom shortcut could not be set: " + log("gsettings");
            return;
        }
        const pid_t shellPid = spawn({*shell, "--headless", "--wayland", "--wayland-display", kDisplay,
                                      "--virtual-monitor", "1280x800", "--unsafe-mode"},
                                     logPath("gnome-shell"));
        if (!waitUntil([&] { return fs::exists(runtime_ / kDisplay) && hasName("org.gnome.Shell"); }, 90s,
                       shellPid)) {
            reason_ = "GNOME Shell did not start: " + log("gnome-shell");
            return;
        }
        // GNOME opens the overview at start; a window started while it is open gets no focus.
        if (!waitUntil(
                [&] {
                    if (options_.overviewOpen)
                        return eval("!Main.layoutManager._startingUp && Main.overview.visible") == "true";
                    eval("Main.overview.hide()");
                    return eval("Main.layoutManager._startingUp || Main.overview.visible") == "false";
                },
                60s, shellPid)) {
            reason_ = "the overview did not settle: " + log("gnome-shell");
            return;
        }
        display_ = unquote(eval("GLib.getenv('DISPLAY')"));
        xauthority_ = unquote(eval("GLib.getenv('XAUTHORITY')"));

        // The backend before the frontend, so the frontend finds it rather than starting another.
        const pid_t backendPid = spawn({backend}, logPath("portal-gnome"));
        if (!waitUntil([&] { return hasName("org.freedesktop.impl.portal.desktop.gnome"); }, 60s,
                       backendPid)) {
            reason_ = "xdg-desktop-portal-gnome did not start: " + log("portal-gnome");
            return;
        }
        std::vector<std::string> frontendArgv{frontend};
        if (options_.portals == Portals::gnomeOnly) {
            // xdg-desktop-portal 1.16 reads the backends from this folder: GNOME's and GTK's only.
            const auto portals = dir_.path() / "portals";
            fs::create_directory(portals);
            fs::permissions(portals, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
            for (const char* name : {"gnome.portal", "gtk.portal"}) {
                const fs::path source = fs::path("/usr/share/xdg-desktop-portal/portals") / name;
                if (fs::exists(source)) copies_.add(source, "portals");
            }
            frontendArgv.insert(frontendArgv.begin(),
                                "XDG_DESKTOP_PORTAL_DIR=" + (copies_.folder() / "portals").string());
        }
        const pid_t frontendPid = spawn(frontendArgv, logPath("portal"));
        if (!waitUntil([&] { return hasName("org.freedesktop.portal.Desktop"); }, 60s, frontendPid)) {
            reason_ = "xdg-desktop-portal did not start: " + log("portal");
            return;
        }
        if (options_.answerDialogs) {
            const auto answerer =
                copies_.add(std::string(KH_SOURCE_DIR) + "/tests/platform/gnome_portal_dialog.py");
            const pid_t pid = spawn({"/usr/bin/python3", answerer.string()}, logPath("dialog"));
            if (!waitUntil(
                    [&] { return readWholeFile(logPath("dialog")).value_or("").starts_with("watching"); },
                    30s, pid)) {
                reason_ = "the dialog answerer did not start: " + log("dialog");
                return;
            }
        }
        if (!startKeyboard()) return;
        if (!options_.shortcutCommand.empty()) {
            const pid_t pid = spawn({kMediaKeys}, logPath("media-keys"));
            // gsd-media-keys grabs its keys through the shell once it owns its name.
            if (!waitUntil([&] { return hasName("org.gnome.SettingsDaemon.MediaKeys"); }, 60s, pid)) {
                reason_ = "gsd-media-keys did not start: " + log("media-keys");
                return;
            }
        }
        ok_ = true;
    }

    ~GnomeSession() {
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it)
            stop(*it);
    }

    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    bool ok() const { return ok_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& runtime() const { return runtime_; }
    // A folder the session's user may write to.
    const std::filesystem::path& files() const { return files_; }
    // The session bus address, for the session's programs.
    const std::string& bus() const { return bus_; }
    // The Wayland display's name (in runtime()) and Xwayland's display.
    static constexpr const char* kDisplay = "wayland-kh";
    const std::string& xDisplay() const { return display_; }
    // Copies of files the session's user may read, for the test's own programs too.
    ReadableCopies& copies() { return copies_; }

    // What a session program (gnome-shell, portal-gnome, portal, dialog, keys, media-keys, dbus)
    // wrote.
    std::string log(const std::string& name) const {
        return name + ":\n" + readWholeFile(logPath(name)).value_or("") + "\n";
    }
    std::string logs() const {
        return log("gnome-shell") + log("portal-gnome") + log("portal") + log("dialog") + log("keys") +
               log("media-keys");
    }
    // How many times the portal's dialog was answered.
    int dialogsAnswered() const { return count(readWholeFile(logPath("dialog")).value_or(""), "answered "); }

    // Starts a program in the session as its user; its output goes to `logFile`. `env` adds
    // NAME=value entries to the session's environment.
    pid_t start(const std::vector<std::string>& argv, const std::string& logFile,
                const std::vector<std::string>& env = {}) {
        std::vector<std::string> all = env;
        all.insert(all.end(), argv.begin(), argv.end());
        return spawn(all, logFile);
    }

    // Runs a program in the session as its user and waits for it (at most `limit`), `input` on
    // its standard input.
    ProcessResult run(const std::vector<std::string>& argv,
                      std::chrono::milliseconds limit = std::chrono::seconds(10),
                      const std::optional<std::string>& input = std::nullopt) const {
        std::vector<std::string> all = userPrefix();
        all.insert(all.end(), argv.begin(), argv.end());
        ProcessOptions options;
        options.timeout = limit;
        options.stdinData = input;
        return runProcess(all, options);
    }

    // A name owned on the session's bus.
    bool hasName(const std::string& name) const {
        const auto r = run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name});
        return r.ok() && r.out.find("boolean true") != std::string::npos;
    }

    // JavaScript run inside the shell (unsafe mode only); its result as JSON, "" when it failed.
    std::string eval(const std::string& script) const {
        const auto r = run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.gnome.Shell",
                            "/org/gnome/Shell", "org.gnome.Shell.Eval", "string:" + script});
        if (!r.ok() || r.out.find("boolean true") == std::string::npos) return {};
        const auto open = r.out.find("string \"");
        const auto close = r.out.rfind('"');
        if (open == std::string::npos || close <= open + 8) return {};
        return r.out.substr(open + 8, close - open - 8);
    }

    // The title of the window that has the keyboard focus ("" when none).
    std::string focusedTitle() const {
        return unquote(eval("global.display.focus_window ? global.display.focus_window.get_title() : ''"));
    }

    // Presses or releases the key with this evdev code on the desktop's keyboard; the moment mutter
    // took it (CLOCK_MONOTONIC, as steady_clock), or nothing when it did not.
    std::optional<std::chrono::steady_clock::time_point> key(int code, bool press) {
        const std::string line = std::string(press ? "press " : "release ") + std::to_string(code) + "\n";
        const int fd = ::open(keysFifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (!written) return std::nullopt;
        ++keysSent_;
        std::string text;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            text = readWholeFile(logPath("keys")).value_or("");
            if (count(text, "done ") >= keysSent_ && text.back() == '\n') break;
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double seconds = std::stod(text.substr(text.rfind("done ") + 5));
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(seconds)));
    }

    // A key pressed and held as a person holds it.
    bool tap(int code, std::chrono::milliseconds hold = std::chrono::milliseconds(120)) {
        if (!key(code, true)) return false;
        std::this_thread::sleep_for(hold);
        return key(code, false).has_value();
    }
    // A combination as a person types it: the modifier first, the key held, the modifier let go
    // `modifierLate` after the key. The moment the key (not the modifier) was released.
    std::optional<std::chrono::steady_clock::time_point> chord(
        int modifier, int code, std::chrono::milliseconds modifierLate = std::chrono::milliseconds(60),
        std::chrono::milliseconds hold = std::chrono::milliseconds(150)) {
        if (!key(modifier, true)) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        if (!key(code, true)) return std::nullopt;
        std::this_thread::sleep_for(hold);
        const auto released = key(code, false);
        std::this_thread::sleep_for(modifierLate);
        if (!key(modifier, false)) return std::nullopt;
        return released;
    }

    static void stop(pid_t pid) {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

private:
    static constexpr const char* kMediaKeys = "/usr/libexec/gsd-media-keys";
    static constexpr const char* kShortcutPath =
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/kestreliahost/";

    // The README's custom shortcut, set with gsettings as the user sets it (dconf, started by the
    // session bus).
    bool bindCustomShortcut() {
        const std::string schema =
            std::string("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + kShortcutPath;
        const std::vector<std::vector<std::string>> sets{
            {"org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings",
             std::string("['") + kShortcutPath + "']"},
            {schema, "name", "KestreliaHost dictation"},
            {schema, "command", options_.shortcutCommand},
            {schema, "binding", "<Alt>1"},
        };
        std::string out;
        for (const auto& s : sets) {
            const auto r = run({"/usr/bin/gsettings", "set", s[0], s[1], s[2]}, std::chrono::seconds(30));
            out += r.out + r.err;
            if (!r.ok()) {
                writeFileAtomically(logPath("gsettings"), out);
                return false;
            }
        }
        return true;
    }

    bool startKeyboard() {
        using namespace std::chrono_literals;
        keysFifo_ = files_ / "keys";
        ::mkfifo(keysFifo_.c_str(), 0600);
        ::chown(keysFifo_.c_str(), kUser, kUser);
        const auto helper = copies_.add(std::string(KH_SOURCE_DIR) + "/tests/platform/mutter_keys.py");
        const pid_t pid = spawn({"/usr/bin/python3", helper.string(), keysFifo_.string()}, logPath("keys"));
        if (!waitUntil(
                [&] {
                    const std::string text = readWholeFile(logPath("keys")).value_or("");
                    return text.find("ready\n") != std::string::npos;
                },
                30s, pid)) {
            reason_ = "mutter's virtual keyboard did not start: " + log("keys");
            return false;
        }
        // The first key of a new virtual keyboard reaches no window (mutter gives the seat its
        // keymap then): Shift, which types nothing.
        if (!tap(kLeftShift, std::chrono::milliseconds(50))) {
            reason_ = "mutter's virtual keyboard took no key: " + log("keys");
            return false;
        }
        return true;
    }

    // Waits for `pred`, no longer than `limit` nor than `pid` runs.
    template <typename Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds limit, pid_t pid) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (pred()) return true;
            if (!running(pid)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return pred();
    }

    // False once the program ended (it is reaped then, and never signalled later).
    bool running(pid_t pid) {
        if (pid <= 0) return false;
        if (::waitpid(pid, nullptr, WNOHANG) != pid) return true;
        std::erase(pids_, pid);
        return false;
    }

    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // A JSON string's text (the shell's Eval answers JSON; dbus-send prints it unescaped); as
    // given when not a string.
    static std::string unquote(const std::string& json) {
        if (json.size() >= 2 && json.front() == '"' && json.back() == '"')
            return json.substr(1, json.size() - 2);
        return json;
    }

    std::string logPath(const std::string& name) const { return (dir_.path() / (name + ".log")).string(); }

    // The program a D-Bus service file of the session bus starts ("" without one).
    static std::string serviceProgram(const std::string& service) {
        std::ifstream file("/usr/share/dbus-1/services/" + service + ".service");
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("Exec=", 0) != 0) continue;
            std::istringstream words(line.substr(5));
            std::string program;
            words >> program;
            return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
        }
        return {};
    }

    std::vector<std::string> userPrefix() const {
        std::vector<std::string> prefix{"/usr/bin/setpriv",
                                        "--reuid=" + std::to_string(kUser),
                                        "--regid=" + std::to_string(kUser),
                                        "--clear-groups",
                                        "/usr/bin/env",
                                        "-i",
                                        "PATH=/usr/bin:/bin",
                                        "HOME=" + files_.string(),
                                        "XDG_RUNTIME_DIR=" + runtime_.string(),
                                        "XDG_CONFIG_HOME=" + (files_ / ".config").string(),
                                        "XDG_CACHE_HOME=" + (files_ / ".cache").string(),
                                        "XDG_DATA_HOME=" + (files_ / ".local/share").string(),
                                        "DBUS_SESSION_BUS_ADDRESS=" + bus_,
                                        "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus_,
                                        std::string("WAYLAND_DISPLAY=") + kDisplay,
                                        "XDG_SESSION_TYPE=wayland",
                                        "XDG_CURRENT_DESKTOP=GNOME",
                                        "XDG_SESSION_DESKTOP=gnome",
                                        "LANG=C.UTF-8"};
        if (!display_.empty()) prefix.push_back("DISPLAY=" + display_);
        if (!xauthority_.empty()) prefix.push_back("XAUTHORITY=" + xauthority_);
        return prefix;
    }

    pid_t spawn(const std::vector<std::string>& argv, const std::string& logFile) {
        std::vector<std::string> all = userPrefix();
        all.insert(all.end(), argv.begin(), argv.end());
        const pid_t pid = spawnInFolder(std::move(all), logFile, files_);
        if (pid > 0) pids_.push_back(pid);
        return pid;
    }

    Options options_;
    TempDir dir_;
    ReadableCopies copies_;
    std::filesystem::path runtime_, files_, keysFifo_;
    std::string bus_, systemBus_, display_, xauthority_;
    std::string reason_;
    bool ok_ = false;
    int keysSent_ = 0;
    std::vector<pid_t> pids_;
};

}  // namespace kh::test
