// Which terminal the real Codex hook script reports for its session. Codex runs the hooks in the
// process that drives the session: the TUI itself, or the background app server the TUIs share,
// which carries the environment (TMUX_PANE) of whichever TUI started it. Real processes named
// "codex" (Python started through a link of that name) play the TUIs and the server; the script
// reports to a private socket that the test reads.

#include "base/fd_io.h"
#include "base/local_socket.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

extern char** environ;

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSleep = "import time; time.sleep(600)";
// The server (or a TUI that runs its own hooks): runs the hook script with the payload as a
// child, as Codex does, and waits for it.
constexpr const char* kRunHook =
    "import subprocess, sys; subprocess.run([sys.argv[1], sys.argv[2]], input=sys.argv[3].encode())";

class CodexHookTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_symlink("/usr/bin/python3", dir_.path() / "codex");
        for (const char* d : {"a", "b", "c", "d", "e", "f"})
            fs::create_directories(dir_.path() / d);
        socket_ = (dir_.path() / "codex.sock").string();
        listener_ = listenLocalSocket(socket_, 8);
        ASSERT_TRUE(listener_.ok()) << listener_.error;
    }
    void TearDown() override {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (listener_.fd >= 0) ::close(listener_.fd);
    }

    // A process named "codex" with `args` after its program, in `cwd`, with `env` set and every
    // terminal variable of the test's own environment removed.
    pid_t spawn(const std::vector<std::string>& args, const fs::path& cwd,
                const std::map<std::string, std::string>& env) {
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string item = *e;
            if (item.rfind("TMUX", 0) == 0 || item.rfind("TERM_PROGRAM", 0) == 0) continue;
            envText.push_back(item);
        }
        envText.push_back("KESTRELIA_CODEX_SOCKET=" + socket_);
        for (const auto& [k, v] : env)
            envText.push_back(k + "=" + v);
        std::vector<std::string> argvText{"codex"};
        argvText.insert(argvText.end(), args.begin(), args.end());
        const std::string exe = (dir_.path() / "codex").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv, envp;
            for (auto& a : argvText)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            for (auto& e : envText)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            if (::chdir(cwd.c_str()) != 0) ::_exit(3);
            ::execve(exe.c_str(), argv.data(), envp.data());
            ::_exit(4);
        }
        children_.push_back(pid);
        // Running as "codex" once its command line is the new one.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
                std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                return cmd.rfind(std::string("codex") + '\0' + "-c", 0) == 0;
            },
            30s));
        return pid;
    }
    pid_t tui(const fs::path& cwd, const std::string& pane, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"-c", kSleep};
        args.insert(args.end(), extra.begin(), extra.end());
        return spawn(args, cwd, {{"TMUX_PANE", pane}, {"TERM_PROGRAM", "tmux"}});
    }
    // Runs the hook for a prompt of session `id` in `cwd` from a "codex" process (an app server
    // when `server`, with the environment of the TUI in pane %0) and returns the line it sent.
    nlohmann::json hookLine(const std::string& id, const fs::path& cwd, bool server) {
        const std::string payload = nlohmann::json{
            {"session_id", id},
            {"hook_event_name", "UserPromptSubmit"},
            {"prompt", "hi"},
            {"cwd", cwd.string()}}.dump();
        std::vector<std::string> args{"-c", kRunHook, "/usr/bin/python3", KH_CODEX_HOOK_SCRIPT, payload};
        if (server) args.push_back("app-server");
        spawn(args, dir_.path() / "e", {{"TMUX_PANE", "%0"}, {"TERM_PROGRAM", "tmux"}});
        std::string got;
        int peer = -1;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                if (peer < 0) peer = acceptLocalPeer(listener_.fd).fd;
                if (peer >= 0) readAvailable(peer, got, 1 << 20);
                return got.find('\n') != std::string::npos;
            },
            60s));
        if (peer >= 0) ::close(peer);
        return nlohmann::json::parse(got.substr(0, got.find('\n')), nullptr, false);
    }

    // The first line a hook sent to the socket within `limit`, or none when no hook connected.
    std::optional<nlohmann::json> lineSent(std::chrono::milliseconds limit) {
        std::string got;
        int peer = -1;
        test::waitUntil(
            [&] {
                if (peer < 0) peer = acceptLocalPeer(listener_.fd).fd;
                if (peer >= 0) readAvailable(peer, got, 1 << 20);
                return got.find('\n') != std::string::npos;
            },
            limit);
        if (peer >= 0) ::close(peer);
        if (got.find('\n') == std::string::npos) return std::nullopt;
        return nlohmann::json::parse(got.substr(0, got.find('\n')), nullptr, false);
    }
    // Whether the child has ended within `limit` (then it is no longer ours to stop).
    bool ended(pid_t pid, std::chrono::milliseconds limit) {
        if (!test::waitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, limit)) return false;
        std::erase(children_, pid);
        return true;
    }

    test::TempDir dir_;
    std::string socket_;
    ListeningSocket listener_;
    std::vector<pid_t> children_;
};

TEST_F(CodexHookTerminal, TheSessionsOwnTuiOrNone) {
    const fs::path a = dir_.path() / "a", b = dir_.path() / "b", c = dir_.path() / "c", d = dir_.path() / "d";
    const pid_t tuiA = tui(a, "%1");
    tui(b, "%0");  // the TUI that started the server, in another folder
    // Unique to this run: other runs of this test may have their own TUIs up meanwhile.
    const std::string resumedId = "0199-resumed-" + std::to_string(::getpid());
    const pid_t resumed = tui(b, "%4", {"resume", resumedId});
    tui(d, "%5");
    tui(d, "%6");
    const pid_t elsewhere = tui(b, "%7", {"-C", "../f"});  // started in b, working in f
    struct Case {
        const char* what;
        std::string id;
        fs::path cwd;
        std::optional<pid_t> pid;
        std::optional<std::string> pane;
    };
    const std::vector<Case> cases = {
        {"the one TUI in the session's folder", "0199-a", a, tuiA, "%1"},
        {"the TUI that names the session", resumedId, b, resumed, "%4"},
        {"the TUI whose -C names the session's folder", "0199-f", dir_.path() / "f", elsewhere, "%7"},
        {"no TUI of the session: none, not the server's pane", "0199-c", c, std::nullopt, std::nullopt},
        {"two TUIs in the folder: none", "0199-d", d, std::nullopt, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto line = hookLine(k.id, k.cwd, true);
        ASSERT_TRUE(line.is_object());
        EXPECT_EQ(line.value("session_id", ""), k.id);
        if (k.pid) {
            EXPECT_EQ(line.value("pid", -1), *k.pid);
            EXPECT_EQ(line.value("tmux_target", ""), *k.pane);
            EXPECT_EQ(line.value("terminal_app", ""), "tmux");
        } else {
            EXPECT_FALSE(line.contains("pid")) << line.dump();
            EXPECT_FALSE(line.contains("tmux_target")) << line.dump();
            EXPECT_FALSE(line.contains("terminal_app")) << line.dump();
        }
    }
}

TEST_F(CodexHookTerminal, ATuiThatRunsItsOwnHooksIsItsOwnTerminal) {
    tui(dir_.path() / "e", "%1");  // another TUI in the same folder changes nothing here
    const auto line = hookLine("0199-own", dir_.path() / "e", false);
    ASSERT_TRUE(line.is_object());
    EXPECT_EQ(line.value("tmux_target", ""), "%0");
    EXPECT_EQ(line.value("pid", -1), children_.back());
}

// `codex exec` runs its hooks itself, and nobody at a terminal answers its permission requests:
// the hook leaves them to Codex at once (which refuses them, as without the hook), sends nothing
// and prints nothing; its prompts are still reported. A TUI's request, from the TUI itself or from
// the server, is sent to be held. The hook is run by "codex" processes whose subcommand is
// exec, its alias e, or none (Codex's own -c takes a value, as Python's does).
TEST_F(CodexHookTerminal, AnExecRunLeavesItsRequestsToCodexAtOnce) {
    const fs::path work = dir_.path() / "a";
    const std::string out = (dir_.path() / "hook-output").string();
    // Runs the hook as its child with the payload, and keeps what the hook printed.
    const std::string runHook =
        "import subprocess, sys; r = subprocess.run([sys.argv[-4], sys.argv[-3]], "
        "input=sys.argv[-2].encode(), "
        "stdout=subprocess.PIPE); open(sys.argv[-1], 'wb').write(r.stdout)";
    const auto payload = [&](const std::string& event) {
        return nlohmann::json{{"session_id", "0199-exec"},
                              {"hook_event_name", event},
                              {"turn_id", "t1"},
                              {"tool_name", "Bash"},
                              {"tool_input", {{"command", "echo hi > x.txt"}}},
                              {"prompt", "hi"},
                              {"cwd", work.string()}}
            .dump();
    };
    struct Case {
        const char* what;
        std::vector<std::string> subcommand;
        std::string event;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"codex exec, a permission request", {"exec", "--skip-git-repo-check"}, "PermissionRequest", false},
        {"codex e, a permission request", {"e"}, "PermissionRequest", false},
        {"codex exec, a prompt", {"exec"}, "UserPromptSubmit", true},
        {"a TUI, a permission request", {}, "PermissionRequest", true},
        {"the server, a permission request", {"app-server"}, "PermissionRequest", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(out);
        std::vector<std::string> args{"-c", runHook};
        args.insert(args.end(), c.subcommand.begin(), c.subcommand.end());
        args.insert(args.end(), {"/usr/bin/python3", KH_CODEX_HOOK_SCRIPT, payload(c.event), out});
        const pid_t codex = spawn(args, work, {});
        if (!c.sent) {
            ASSERT_TRUE(ended(codex, 30s)) << "the hook waits";
            EXPECT_FALSE(lineSent(0ms)) << "a request of a run nobody watches was sent";
            std::ifstream printed(out);
            EXPECT_TRUE(printed.good());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(printed), std::istreambuf_iterator<char>()),
                      "");
            continue;
        }
        const auto line = lineSent(60s);
        ASSERT_TRUE(line && line->is_object()) << "nothing was sent";
        EXPECT_EQ(line->value("hook_event_name", ""), c.event);
        EXPECT_TRUE(ended(codex, 30s));
    }
}

}  // namespace
}  // namespace kh
