/*
 * Starts Xvfb and, if asked, openbox as child processes, and leaves either a usable display name
 * or an error text behind. The constructor runs startServer first, because startWindowManager
 * connects to the display_ it sets; when either fails, stop ends what was started while error_
 * keeps the reason. Both programs are looked up by findInPath, started by spawn and ended by
 * terminate, and a pid of -1 means there is nothing to end. ScopedDisplayEnv is independent of
 * this and only swaps DISPLAY in the calling process.
 */
#include "support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace kh::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The system folders are searched even when PATH leaves them out: "/opt/a" becomes
    // "/opt/a:/usr/bin:/bin".
    for (const std::string extra : {"/usr/bin", "/bin"})
        dirs += ":" + extra;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry is skipped, although a shell would take it as the current directory.
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// Starts `argv` with `env` (both prepared before fork so the child only calls async-signal-safe
// functions). Output goes to /dev/null; `keepFd` stays open in the child. The child dies with us.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keepFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execve needs both arrays to end in a null pointer. The other entries borrow the strings of
    // argv and env, so those must stay unchanged until the fork.
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl ran would never trigger the death signal; a changed parent
    // pid reveals that case.
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);  // keep terminal signals for the test runner away from the server
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
    }
    // Close-on-exec is cleared in the child alone, so the descriptor survives this execve while
    // the parent's copy keeps the flag.
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

// This process's environment, with `key` set to `value` when a key is given.
std::vector<std::string> environmentWith(const std::string& key = {}, const std::string& value = {}) {
    std::vector<std::string> env;
    // The "=" is part of the comparison, so replacing DISPLAY leaves a variable such as DISPLAY_X
    // in place.
    const std::string prefix = key + "=";
    for (char** e = environ; e && *e; ++e)
        if (key.empty() || std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
    if (!key.empty()) env.push_back(prefix + value);
    return env;
}

// A true result has also reaped the child, so the caller must forget the pid, which the system may
// reuse.
bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Sends SIGTERM, polls every 10 ms for about 5 s, then falls back to SIGKILL and a blocking wait.
// The pid is reset to -1, which makes a repeated call return at once.
void terminate(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

// The window manager has set _NET_SUPPORTING_WM_CHECK on the root window.
bool windowManagerRunning(xcb_connection_t* c, xcb_window_t root) {
    static const char kName[] = "_NET_SUPPORTING_WM_CHECK";
    auto* atomReply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
    if (!atomReply) return false;
    const xcb_atom_t atom = atomReply->atom;
    std::free(atomReply);
    auto* prop =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!prop) return false;
    // The property holds one 32-bit window id, hence 4 bytes; a property that is not set yields
    // length 0.
    const bool set = xcb_get_property_value_length(prop) >= 4;
    std::free(prop);
    return set;
}

}  // namespace

XvfbDisplay::XvfbDisplay() : XvfbDisplay(Options{}) {}

XvfbDisplay::XvfbDisplay(Options options) {
    if (!startServer(options)) {
        stop();
        return;
    }
    if (options.windowManager && !startWindowManager(options)) stop();
}

XvfbDisplay::~XvfbDisplay() {
    stop();
}

bool XvfbDisplay::installed() {
    return !findInPath("Xvfb").empty() && !findInPath("openbox").empty();
}

bool XvfbDisplay::startServer(const Options& options) {
    const std::string xvfb = findInPath("Xvfb");
    if (xvfb.empty()) {
        error_ = "Xvfb is not installed";
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // -displayfd: the server takes the first free display number and writes it once it accepts
    // connections, which is both the free-number search and the readiness signal.
    server_ = spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", options.screen, "-nolisten",
                     "tcp", "-noreset", "+extension", "XTEST"},
                    environmentWith(), fds[1]);
    // With the parent's write end closed, read reports end of file if the server dies, instead of
    // the loop waiting out the timeout.
    close(fds[1]);
    if (server_ < 0) {
        close(fds[0]);
        error_ = "fork failed";
        return false;
    }
    std::string number;
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.startTimeoutMs);
    // The number may arrive in pieces, such as "5" and then "7\n"; only the newline shows that it
    // is complete.
    while (number.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        // After an interrupted poll the loop recomputes the time left, so retries do not extend
        // the total wait.
        if (poll(&p, 1, int(left)) <= 0) continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, std::size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not start";
        return false;
    }
    // atoi stops at the newline: "57\n" gives 57, and display_ becomes ":57".
    number_ = std::atoi(number.c_str());
    display_ = ":" + std::to_string(number_);
    return true;
}

bool XvfbDisplay::startWindowManager(const Options& options) {
    const std::string openbox = findInPath("openbox");
    if (openbox.empty()) {
        error_ = "openbox is not installed";
        return false;
    }
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        error_ = "cannot connect to " + display_;
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // DISPLAY is set only in the child's environment; this process keeps its own value.
    windowManager_ = spawn({openbox, "--sm-disable"}, environmentWith("DISPLAY", display_));
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.startTimeoutMs);
    bool ready = false;
    while (!ready && Clock::now() < deadline) {
        // The probe runs over the connection opened above, which stays open until the wait is
        // over.
        ready = windowManagerRunning(c, root);
        if (!ready) {
            if (exited(windowManager_)) {
                // exited has already reaped this child, so the pid is cleared to keep stop from
                // signalling it.
                windowManager_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    xcb_disconnect(c);
    if (!ready) error_ = "openbox did not start on " + display_;
    return ready;
}

void XvfbDisplay::stop() {
    // The window manager is a client of the server, so it goes first and can end while its display
    // still exists.
    terminate(windowManager_);
    terminate(server_);
}

ScopedDisplayEnv::ScopedDisplayEnv(const std::string& display) {
    if (const char* old = std::getenv("DISPLAY")) {
        // Tells a DISPLAY that was set but empty from one that was not set, so the destructor can
        // restore either state.
        had_ = true;
        old_ = old;
    }
    setenv("DISPLAY", display.c_str(), 1);
}

ScopedDisplayEnv::~ScopedDisplayEnv() {
    if (had_)
        setenv("DISPLAY", old_.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace kh::test
