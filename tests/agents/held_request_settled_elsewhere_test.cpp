// A permission request that Claude Code settles without us (the user answered in the terminal,
// another hook decided, the CLI quit): the real hook script is stopped or loses its reader, the
// held connection hangs up, and the request leaves the server, the card and the device at once.

#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"

#include "hook_socket_test_util.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace kh {
namespace {

using namespace std::chrono_literals;
using K = SessionPhase::Kind;

// The hook script as Claude Code starts it, with its standard output on a pipe we hold.
class HookProcess {
public:
    HookProcess(const std::string& socketPath, const std::string& payload) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("KESTRELIA_HOOK_SOCKET=", 0) != 0) env.emplace_back(*e);
        env.push_back("KESTRELIA_HOOK_SOCKET=" + socketPath);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string python = "python3", script = test::hookScript();
        char* argv[] = {python.data(), script.data(), nullptr};
        EXPECT_EQ(::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, envp.data()), 0);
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
    void signal(int sig) { ::kill(pid_, sig); }
    void closeOutput() {
        ::close(out_);
        out_ = -1;
    }
    // The exit status (128 + signal when killed), once it has ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = 20s) {
        test::waitUntil(
            [&] {
                int st = 0;
                if (::waitpid(pid_, &st, WNOHANG) == pid_)
                    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_.has_value();
            },
            limit);
        return status_;
    }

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
};

std::string permissionPayload(const std::string& toolUseId) {
    return R"({"hook_event_name":"PermissionRequest","session_id":"sess-elsewhere","cwd":"/p",)"
           R"("tool_name":"Bash","tool_input":{"command":"rm -r build"},"tool_use_id":")" +
           toolUseId + "\"}";
}

struct Fixture {
    test::ServerFixture server{false};
    RecordingApprovals approvals;
    ClaudeHookSessionStore store{deps()};
    HookSessionStoreDeps deps() {
        HookSessionStoreDeps d;
        d.server = server.server.get();
        d.approvals = &approvals;
        d.processExists = [](std::int64_t) { return true; };
        return d;
    }
    Fixture() { store.start(); }
    const HookSession* get(const std::string& id) {
        const auto it = store.sessions().find(id);
        return it == store.sessions().end() ? nullptr : &it->second;
    }
    bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
        return test::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            limit);
    }
    bool waiting(const std::string& toolUseId) {
        const HookSession* s = get("sess-elsewhere");
        return s && s->phase.is(K::waitingForApproval) && s->phase.permission()->toolUseId == toolUseId &&
               server.server->pendingPermissionCount("sess-elsewhere") >= 1;
    }
};

TEST(HeldRequestSettledElsewhere, AHungUpHookClearsCardDeviceAndServerAtOnce) {
    struct Case {
        const char* name;
        std::function<void(HookProcess&)> settle;
    };
    const std::vector<Case> cases = {
        // Claude Code stops its hook when the user answers in the terminal or another hook decides.
        {"stopped", [](HookProcess& p) { p.signal(SIGTERM); }},
        {"hung up", [](HookProcess& p) { p.signal(SIGHUP); }},
        // Claude Code closed the hook's output without stopping it (it quit, or stopped listening).
        {"output closed", [](HookProcess& p) { p.closeOutput(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        test::LogCapture log;
        const std::string id = std::string("toolu_") + c.name[0];
        HookProcess hook(f.server.path(), permissionPayload(id));
        ASSERT_TRUE(f.until([&] { return f.waiting(id); }));
        ASSERT_TRUE(f.approvals.has("register sess-elsewhere " + id));

        c.settle(hook);
        // The script leaves with 0 whatever ended its wait.
        EXPECT_EQ(hook.wait(), 0);
        // Long before the 290 s of a held request run out.
        ASSERT_TRUE(
            f.until([&] { return f.server.server->pendingPermissionCount("sess-elsewhere") == 0; }, 10s));
        ASSERT_TRUE(f.until([&] { return f.approvals.has("resolve sess-elsewhere " + id + " 1"); }, 10s));
        ASSERT_TRUE(f.until([&] { return f.get("sess-elsewhere")->phase.is(K::processing); }, 10s));
        EXPECT_TRUE(log.contains("[HookSocket] Held request settled elsewhere (hook hung up): " + id +
                                 " session=sess-els"));
    }
}

TEST(HeldRequestSettledElsewhere, TheNextHeldRequestOfTheSessionTakesTheCard) {
    Fixture f;
    HookProcess first(f.server.path(), permissionPayload("toolu_first"));
    ASSERT_TRUE(f.until([&] { return f.waiting("toolu_first"); }));
    f.server.virtualMs += 1000;
    HookProcess second(f.server.path(), permissionPayload("toolu_second"));
    ASSERT_TRUE(f.until([&] { return f.server.server->pendingPermissionCount("sess-elsewhere") == 2; }));
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
    ASSERT_TRUE(
        f.until([&] { return f.waiting("toolu_second") && f.server.server->heldRequestCount() == 1; }));
    // The request still held is answered as usual.
    f.store.approvePermission("sess-elsewhere");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(f.approvals.has("resolve sess-elsewhere toolu_second 0"));
}

TEST(HeldRequestSettledElsewhere, AnAnswerAfterClaudeCodeStoppedListeningStillEndsWithZero) {
    // The reply arrives while nothing reads the hook's output any more: the write fails quietly.
    Fixture f;
    HookProcess hook(f.server.path(), permissionPayload("toolu_late"));
    ASSERT_TRUE(f.until([&] { return f.waiting("toolu_late"); }));
    hook.signal(SIGSTOP);
    hook.closeOutput();
    f.store.approvePermission("sess-elsewhere");
    hook.signal(SIGCONT);
    EXPECT_EQ(hook.wait(), 0);
}

}  // namespace
}  // namespace kh
