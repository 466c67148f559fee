#pragma once
// The shipped PTY wrapper running the fake agent (a copy of the Python interpreter named
// "claude", so the process looks like an agent): everything the agent reads from its terminal
// lands in a file the test can read back.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_home.h"

namespace kh::test {

inline std::filesystem::path moorptyScript() {
    return std::filesystem::path(KH_SOURCE_DIR) / "resources/moorpty/moorpty.py";
}
inline std::filesystem::path fakeAgentScript() {
    return std::filesystem::path(KH_SOURCE_DIR) / "tests/routing/fixtures/fake_agent.py";
}
inline bool debianPythonInstalled() {
    return access("/usr/bin/python3", X_OK) == 0;
}

inline std::string readWholeFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class WrappedAgent {
public:
    // With `typing`, the wrapper's standard input is a pipe the test types into (type()).
    explicit WrappedAgent(bool typing = false) {
        int keys[2] = {-1, -1};
        if (typing && pipe(keys) != 0) return;
        const auto agent = dir_.path() / "claude";
        std::filesystem::copy_file(std::filesystem::canonical("/usr/bin/python3"), agent);
        const std::string script = moorptyScript().string(), fake = fakeAgentScript().string();
        const std::string pidFile = (dir_.path() / "pid").string(), out = output().string();
        wrapper_ = fork();
        if (wrapper_ == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            dup2(typing ? keys[0] : devnull, 0);
            dup2(devnull, 1);
            if (typing) close(keys[1]);
            execl("/usr/bin/python3", "python3", script.c_str(), agent.c_str(), fake.c_str(), pidFile.c_str(),
                  out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (typing) {
            close(keys[0]);
            keys_ = keys[1];
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = readWholeFile(pidFile);
            if (!text.empty() && std::filesystem::exists(socketPath(std::stoll(text)))) {
                pid_ = std::stoll(text);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~WrappedAgent() {
        if (keys_ >= 0) close(keys_);
        if (wrapper_ > 0) {
            kill(wrapper_, SIGTERM);
            int status = 0;
            waitpid(wrapper_, &status, 0);
        }
        if (pid_ > 0) kill(static_cast<pid_t>(pid_), SIGKILL);
    }
    bool ok() const { return pid_ > 0; }
    // Writes keys to the wrapper's standard input (the user typing), when made with `typing`.
    bool type(const std::string& keys) const {
        return keys_ >= 0 && write(keys_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    std::int64_t pid() const { return pid_; }
    pid_t wrapperPid() const { return wrapper_; }
    static std::string socketPath(std::int64_t pid) {
        return "/tmp/moorpty-" + std::to_string(pid) + ".sock";
    }
    std::filesystem::path output() const { return dir_.path() / "received"; }

    // Waits until the agent has read at least `bytes` bytes; returns what it read.
    std::string received(std::size_t bytes) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string text = readWholeFile(output());
        while (text.size() < bytes && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = readWholeFile(output());
        }
        return text;
    }

private:
    TempDir dir_;
    pid_t wrapper_ = -1;
    std::int64_t pid_ = -1;
    int keys_ = -1;
};

}  // namespace kh::test
