#pragma once
// A private headless sway for one test: run as an unprivileged user (sway refuses root) with a
// runtime folder of its own; this process's WAYLAND_DISPLAY and XDG_RUNTIME_DIR point at it while
// the object lives. Windows (the GTK text window, foot) are started as that user too, in files();
// what they run must be readable by that user (support/readable_copies.h). Skips cleanly when sway
// is not installed (see available()).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/session_spawn.h"
#include "support/temp_home.h"

namespace kh::test {

class SwaySession {
public:
    static constexpr uid_t kUser = 65534;  // nobody

    explicit SwaySession(const std::string& extraConfig = {}) {
        sway_ = findExecutable("sway").value_or("");
        if (sway_.empty() || ::geteuid() != 0) return;
        namespace fs = std::filesystem;
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        runtime_ = dir_.path() / "run";
        fs::create_directory(runtime_);
        ::chown(runtime_.c_str(), kUser, kUser);
        fs::permissions(runtime_, fs::perms::owner_all);
        files_ = dir_.path() / "files";
        fs::create_directory(files_);
        ::chown(files_.c_str(), kUser, kUser);
        fs::permissions(files_, fs::perms::all);
        const auto config = dir_.path() / "sway.conf";
        writeFileAtomically(config, "output HEADLESS-1 resolution 1024x768\n" + extraConfig);
        fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        pid_ = spawnAsUser({sway_, "-c", config.string()}, (dir_.path() / "sway.log").string());
        const auto socket = runtime_ / "wayland-1";
        for (int i = 0; i < 400 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!fs::exists(socket)) return;
        save("WAYLAND_DISPLAY", "wayland-1");
        save("XDG_RUNTIME_DIR", runtime_.string());
        save("XDG_SESSION_TYPE", "wayland");
        ok_ = true;
    }

    ~SwaySession() {
        for (auto it = children_.rbegin(); it != children_.rend(); ++it)
            stop(*it);
        if (pid_ > 0) stop(pid_);
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    bool installed() const { return !sway_.empty(); }
    bool ok() const { return ok_; }
    const std::filesystem::path& runtime() const { return runtime_; }
    // A folder the session's user may write to.
    const std::filesystem::path& files() const { return files_; }
    std::string log() const { return readWholeFile(dir_.path() / "sway.log").value_or(""); }

    // Starts a program in the session as its user; its output goes to `logFile`. `env` adds
    // NAME=value entries to the session's environment.
    pid_t start(const std::vector<std::string>& argv, const std::string& logFile,
                const std::vector<std::string>& env = {}) {
        std::vector<std::string> all = env;
        all.insert(all.end(), argv.begin(), argv.end());
        const pid_t pid = spawnAsUser(all, logFile);
        if (pid > 0) children_.push_back(pid);
        return pid;
    }

    // swaymsg as the session's user; its standard output.
    std::string swaymsg(const std::vector<std::string>& args) {
        std::vector<std::string> argv = userPrefix();
        argv.push_back("swaymsg");
        for (const auto& a : args)
            argv.push_back(a);
        ProcessOptions options;
        options.timeout = std::chrono::seconds(10);
        return runProcess(argv, options).out;
    }

    // The focused window's name, from sway's tree ("" when none).
    std::string focusedName() {
        const std::string tree = swaymsg({"-t", "get_tree", "-r"});
        // The focused node is the one whose "focused" is true; sway writes its "name" after that.
        const auto at = tree.find("\"focused\": true");
        if (at == std::string::npos) return {};
        const auto name = tree.find("\"name\": ", at);
        if (name == std::string::npos) return {};
        const auto open = tree.find('"', name + 7);
        const auto close = tree.find('"', open + 1);
        return tree.substr(open + 1, close - open - 1);
    }

    static void stop(pid_t pid) {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<std::string> userPrefix() const {
        return {"/usr/bin/setpriv",
                "--reuid=" + std::to_string(kUser),
                "--regid=" + std::to_string(kUser),
                "--clear-groups",
                "/usr/bin/env",
                "-i",
                "PATH=/usr/bin:/bin",
                "HOME=" + files_.string(),
                "XDG_RUNTIME_DIR=" + runtime_.string(),
                "WAYLAND_DISPLAY=wayland-1",
                "WLR_BACKENDS=headless",
                "WLR_LIBINPUT_NO_DEVICES=1",
                "WLR_RENDERER=pixman",
                "GDK_BACKEND=wayland",
                "NO_AT_BRIDGE=1",
                "LANG=C.UTF-8",
                "SWAYSOCK=" + (runtime_ / "sway.sock").string()};
    }

    pid_t spawnAsUser(std::vector<std::string> argv, const std::string& logFile) {
        std::vector<std::string> all = userPrefix();
        all.insert(all.end(), argv.begin(), argv.end());
        const pid_t pid = spawnInFolder(std::move(all), logFile, files_);
        return pid;
    }

    void save(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        setenv(name.c_str(), value.c_str(), 1);
    }

    TempDir dir_;
    std::string sway_;
    std::filesystem::path runtime_, files_;
    pid_t pid_ = -1;
    bool ok_ = false;
    std::vector<pid_t> children_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kh::test
