#pragma once
// A private headless KDE Plasma desktop for one test: KWin's virtual backend, its own session bus
// (on which KWin serves kglobalaccel) and the XDG desktop portal with the KDE backend, all run as
// an unprivileged user with a runtime folder of their own. Programs started with start() run as
// that user in the session (WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP=KDE);
// what they run must be readable by that user (support/readable_copies.h).
//
// KWin is started through its ELF interpreter: Debian's kwin_wayland carries a file capability,
// which a container whose bounding set lacks it refuses to execute, and which would only raise
// its own limits here. Without a piece (KWin, the portal, its KDE backend, the session bus) or
// when one does not come up, ok() is false and reason() says why, for the test's skip message.
// `prepare` may write the user's files (its configuration, desktop entries) before KWin starts;
// they are given to the session's user then.

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/session_spawn.h"
#include "support/temp_home.h"

namespace kh::test {

class KWinSession {
public:
    static constexpr uid_t kUser = 65534;  // nobody

    // With `xwayland`, KWin runs Xwayland too, and the session's programs get its DISPLAY.
    explicit KWinSession(const std::function<void(const std::filesystem::path& files)>& prepare = {},
                         bool xwayland = false) {
        namespace fs = std::filesystem;
        using namespace std::chrono_literals;
        if (::geteuid() != 0) {
            reason_ = "the desktop runs as another user, which needs root";
            return;
        }
        const auto kwin = findExecutable("kwin_wayland");
        if (!kwin) {
            reason_ = "kwin_wayland is not installed";
            return;
        }
        const std::string loader = interpreterOf(*kwin);
        const std::string frontend = serviceProgram("org.freedesktop.portal.Desktop");
        const std::string backend = serviceProgram("org.freedesktop.impl.portal.desktop.kde");
        if (loader.empty()) reason_ = "no ELF interpreter named in " + *kwin;
        if (frontend.empty()) reason_ = "xdg-desktop-portal is not installed";
        if (backend.empty()) reason_ = "xdg-desktop-portal-kde is not installed";
        if (!findExecutable("dbus-daemon")) reason_ = "dbus-daemon is not installed";
        if (!findExecutable("dbus-send")) reason_ = "dbus-send is not installed";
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
        if (prepare) {
            prepare(files_);
            for (const auto& entry : fs::recursive_directory_iterator(files_))
                ::lchown(entry.path().c_str(), kUser, kUser);
        }
        bus_ = "unix:path=" + (runtime_ / "bus").string();

        const pid_t dbus =
            spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_},
                  logPath("dbus"));
        if (!waitUntil([&] { return fs::exists(runtime_ / "bus"); }, 30s, dbus)) {
            reason_ = "the session bus did not start: " + log("dbus");
            return;
        }
        if (xwayland && !prepareX11SocketFolder()) {
            reason_ = "/tmp/.X11-unix cannot be made ready for Xwayland";
            return;
        }
        std::vector<std::string> kwinArgv{"KWIN_FORCE_OWN_QPA=1",
                                          loader,
                                          *kwin,
                                          "--virtual",
                                          "--no-lockscreen",
                                          "--socket",
                                          "wayland-kh",
                                          "--width",
                                          "1024",
                                          "--height",
                                          "768"};
        if (xwayland) kwinArgv.push_back("--xwayland");
        const pid_t kwinPid = spawn(kwinArgv, logPath("kwin"));
        // KWin serves the global shortcuts (kglobalaccel) on the session bus itself.
        if (!waitUntil([&] { return fs::exists(runtime_ / "wayland-kh") && hasName("org.kde.kglobalaccel"); },
                       60s, kwinPid)) {
            reason_ = "KWin did not start: " + log("kwin");
            return;
        }
        if (xwayland && !waitUntil([&] { return findXwayland(kwinPid); }, 60s, kwinPid)) {
            reason_ = "KWin started no Xwayland: " + log("kwin");
            return;
        }
        // The KDE backend before the portal, so the portal finds it rather than starting another.
        const pid_t backendPid = spawn({"QT_QPA_PLATFORM=wayland", backend}, logPath("portal-kde"));
        if (!waitUntil([&] { return hasName("org.freedesktop.impl.portal.desktop.kde"); }, 60s, backendPid)) {
            reason_ = "xdg-desktop-portal-kde did not start: " + log("portal-kde");
            return;
        }
        const pid_t frontendPid = spawn({frontend}, logPath("portal"));
        if (!waitUntil([&] { return hasName("org.freedesktop.portal.Desktop"); }, 60s, frontendPid)) {
            reason_ = "xdg-desktop-portal did not start: " + log("portal");
            return;
        }
        ok_ = true;
    }

    ~KWinSession() {
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it)
            stop(*it);
    }

    bool ok() const { return ok_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& runtime() const { return runtime_; }
    // A folder the session's user may write to.
    const std::filesystem::path& files() const { return files_; }
    // The session bus address, for the session's programs.
    const std::string& bus() const { return bus_; }
    // Xwayland's display ("" without Xwayland).
    const std::string& xDisplay() const { return display_; }
    // What a session program (kwin, portal, portal-kde, dbus) wrote.
    std::string log(const std::string& name) const {
        return name + ":\n" + readWholeFile(logPath(name)).value_or("") + "\n";
    }
    std::string logs() const { return log("kwin") + log("portal-kde") + log("portal"); }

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
        ProcessOptions options;
        options.timeout = std::chrono::seconds(10);
        // As the session's user: the bus lets in no one else.
        std::vector<std::string> argv = userPrefix();
        for (const char* a :
             {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner"})
            argv.push_back(a);
        argv.push_back("string:" + name);
        const auto r = runProcess(argv, options);
        return r.ok() && r.out.find("boolean true") != std::string::npos;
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

    std::string logPath(const std::string& name) const { return (dir_.path() / (name + ".log")).string(); }

    // KWin's Xwayland child: its display and authority file, from its command line.
    bool findXwayland(pid_t kwinPid) {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string stat = readWholeFile(entry.path() / "stat").value_or("");
            const auto close = stat.rfind(')');
            if (close == std::string::npos || stat.find("(Xwayland)") == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            long ppid = 0;
            fields >> state >> ppid;
            if (ppid != kwinPid) continue;
            const std::string cmdline = readWholeFile(entry.path() / "cmdline").value_or("");
            std::vector<std::string> args;
            for (std::size_t at = 0; at < cmdline.size();) {
                const std::size_t end = cmdline.find('\0', at);
                args.push_back(cmdline.substr(at, end - at));
                at = end == std::string::npos ? cmdline.size() : end + 1;
            }
            for (std::size_t i = 1; i < args.size(); ++i) {
                if (args[i].starts_with(":")) display_ = args[i];
                if (args[i] == "-auth" && i + 1 < args.size()) xauthority_ = args[i + 1];
            }
            return !display_.empty();
        }
        return false;
    }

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

    // The ELF interpreter (the dynamic loader) a 64-bit program names ("" when none).
    static std::string interpreterOf(const std::string& program) {
        std::ifstream file(program, std::ios::binary);
        Elf64_Ehdr header{};
        if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return {};
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
            return {};
        for (int i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr ph{};
            file.seekg(
                static_cast<std::streamoff>(header.e_phoff + static_cast<Elf64_Off>(i) * header.e_phentsize));
            if (!file.read(reinterpret_cast<char*>(&ph), sizeof ph)) return {};
            if (ph.p_type != PT_INTERP || ph.p_filesz < 2 || ph.p_filesz > 4096) continue;
            std::string path(ph.p_filesz, '\0');
            file.seekg(static_cast<std::streamoff>(ph.p_offset));
            if (!file.read(path.data(), static_cast<std::streamsize>(path.size()))) return {};
            path.resize(std::strlen(path.c_str()));
            return path;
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
                                        "WAYLAND_DISPLAY=wayland-kh",
                                        "XDG_SESSION_TYPE=wayland",
                                        "XDG_CURRENT_DESKTOP=KDE",
                                        "GDK_BACKEND=wayland",
                                        "NO_AT_BRIDGE=1",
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

    TempDir dir_;
    std::filesystem::path runtime_, files_;
    std::string bus_, display_, xauthority_;
    std::string reason_;
    bool ok_ = false;
    std::vector<pid_t> pids_;
};

}  // namespace kh::test
