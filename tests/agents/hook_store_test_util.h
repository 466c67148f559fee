#pragma once
// Helpers for the tests of the hook session store with its socket server: the real hook script
// started as Claude Code starts it (standard output on a pipe the test holds, the environment and
// the agent process above it as given), an approval sink that records its calls, and a store on a
// server of its own.

#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"

#include "base/fd_io.h"
#include "hook_socket_test_util.h"
#include "support/wait_until.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kh::test {

// How Claude Code would tell the hook whether somebody is at the terminal.
inline constexpr const char* kAttendedVariable = "CLAUDE_CODE_SESSION_ATTENDED";

class HookProcess {
public:
    struct Options {
        // Entries added to (or, empty, removed from) the test's environment. Whatever the test
        // runs under, the variable that says whether a terminal is attended is not inherited.
        std::map<std::string, std::optional<std::string>> environment;
        // When not empty, the hook runs as the child of a process whose command line carries
        // these arguments (the agent, as the hook finds it above itself); else the test is it.
        std::vector<std::string> agentArguments;
    };

    HookProcess(const std::string& socketPath, const std::string& payload, Options options = {}) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        options.environment.emplace(kAttendedVariable, std::nullopt);
        options.environment["KESTRELIA_HOOK_SOCKET"] = socketPath;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string item = *e;
            const std::string name = item.substr(0, item.find('='));
            if (!options.environment.count(name)) env.push_back(item);
        }
        for (const auto& [name, value] : options.environment)
            if (value) env.push_back(name + "=" + *value);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{"python3"};
        if (!options.agentArguments.empty()) {
            args.insert(args.end(), {"-c",
                                     "import subprocess, sys; "
                                     "sys.exit(subprocess.run(['python3', sys.argv[1]]).returncode)"});
            args.push_back(hookScript());
            args.insert(args.end(), options.agentArguments.begin(), options.agentArguments.end());
        } else {
            args.push_back(hookScript());
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        EXPECT_EQ(::write(in[1], payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
        ::close(in[1]);
        out_ = out[0];
    }
    ~HookProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    HookProcess(const HookProcess&) = delete;
    HookProcess& operator=(const HookProcess&) = delete;

    void signal(int sig) { ::kill(pid_, sig); }
    void closeOutput() {
        ::close(out_);
        out_ = -1;
    }
    // The exit status (128 + signal when killed), once it has ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        waitUntil(
            [&] {
                int st = 0;
                if (::waitpid(pid_, &st, WNOHANG) == pid_)
                    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_.has_value();
            },
            limit);
        return status_;
    }
    // What it printed for Claude Code, once it has ended.
    std::string output() { return out_ >= 0 ? readAllBounded(out_, 1 << 20).bytes : std::string(); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::optional<int> status_;
};

struct RecordingApprovals : ClaudeApprovalSink {
    std::mutex m;
    std::vector<std::string> calls;
    void registerClaude(const std::string& s, const std::string& t, const std::string&, const std::string&,
                        const std::optional<std::map<std::string, AnyCodable>>&) override {
        std::lock_guard lock(m);
        calls.push_back("register " + s + " " + t);
    }
    void resolveClaude(const std::string& s, const std::string& t, ApprovalResolveReason r) override {
        std::lock_guard lock(m);
        calls.push_back("resolve " + s + " " + t + " " + std::to_string(int(r)));
    }
    void endSession(const std::string& s) override {
        std::lock_guard lock(m);
        calls.push_back("end " + s);
    }
    bool has(const std::string& call) {
        std::lock_guard lock(m);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    bool registered(const std::string& session) {
        std::lock_guard lock(m);
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.rfind("register " + session + " ", 0) == 0;
        });
    }
};

// The payload Claude Code gives its PermissionRequest hook for a shell command.
inline std::string permissionPayload(const std::string& toolUseId,
                                     const std::string& session = "sess-elsewhere") {
    return R"({"hook_event_name":"PermissionRequest","session_id":")" + session +
           R"(","cwd":"/p","tool_name":"Bash","tool_input":{"command":"rm -r build"},"tool_use_id":")" +
           toolUseId + "\"}";
}

// The store on a server of its own; every process counts as alive.
struct StoreFixture {
    ServerFixture server{false};
    RecordingApprovals approvals;
    ClaudeHookSessionStore store{deps()};
    HookSessionStoreDeps deps() {
        HookSessionStoreDeps d;
        d.server = server.server.get();
        d.approvals = &approvals;
        d.processExists = [](std::int64_t) { return true; };
        return d;
    }
    StoreFixture() { store.start(); }
    const HookSession* get(const std::string& id) {
        const auto it = store.sessions().find(id);
        return it == store.sessions().end() ? nullptr : &it->second;
    }
    bool until(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            limit);
    }
    bool waiting(const std::string& toolUseId, const std::string& session = "sess-elsewhere") {
        const HookSession* s = get(session);
        return s && s->phase.is(SessionPhase::Kind::waitingForApproval) &&
               s->phase.permission()->toolUseId == toolUseId &&
               server.server->pendingPermissionCount(session) >= 1;
    }
};

}  // namespace kh::test
