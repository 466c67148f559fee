// Process probes: the command-line and host-application rules, and the /proc probes on real child
// processes.

#include "agents/monitors/process_probes.h"
#include "agents/monitors/codex_rollout_record.h"
#include "platform/linux/procfs_parse.h"
#include "platform/process_table.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace ProcessProbes;

// Checks two rules in turn: whether one process may belong to a given session, judged by its
// arguments, folder and start time, and which entries of a whole process table count as terminal
// agents at all.
TEST(CodexTerminalAgents, WhichTuiMayBeASessionsAndWhichProcessesAreTuis) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "proj" / "sub");
    const std::string proj = (dir.path() / "proj").string();
    CodexRolloutMeta meta;
    meta.uuid = "0199-s";
    meta.cwd = proj;
    // The start times below are measured against this second. 1'000'120 still matches and
    // 1'000'121 does not, so a process may start up to and including 120 s after the session.
    meta.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
    // Each process starts as pid 10 under pid 1 with the name "codex", so a case differs from the
    // next just by arguments, folder and start time. The table further down overwrites pid, name
    // and parent where they matter.
    const auto agent = [&](std::vector<std::string> argv, std::string cwd, std::int64_t started) {
        ProcessInfo p;
        p.pid = 10;
        p.ppid = 1;
        p.name = "codex";
        p.argv = std::move(argv);
        p.cwd = std::move(cwd);
        p.startTime = started;
        return p;
    };
    struct Case {
        const char* what;
        ProcessInfo p;
        bool matches;
    };
    // Naming the session id outweighs both other tests: that case matches from "/" and with a
    // start of 2'000'000. A folder option replaces the process's own folder: ".." from proj/sub
    // gives proj and matches, while "sub" from proj gives proj/sub and fails although the process
    // itself runs in proj.
    const std::vector<Case> cases{
        {"in the folder, started before", agent({"codex"}, proj, 999'000), true},
        {"in the folder, started within the tolerance", agent({"codex"}, proj, 1'000'120), true},
        {"in the folder, started later", agent({"codex"}, proj, 1'000'121), false},
        {"another folder", agent({"codex"}, proj + "/sub", 999'000), false},
        {"names the session", agent({"codex", "resume", "0199-s"}, "/", 2'000'000), true},
        {"-C relative to its folder", agent({"codex", "-C", ".."}, proj + "/sub", 999'000), true},
        {"--cd= absolute", agent({"codex", "--cd=" + proj}, "/", 999'000), true},
        {"-C elsewhere", agent({"codex", "-C", "sub"}, proj, 999'000), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodexFdProbe::isTerminalAgentOf(c.p, meta), c.matches) << c.what;

    // Servers, and whatever runs below a codex process, are no TUI.
    std::vector<ProcessInfo> table{agent({"codex"}, proj, 0), agent({"codex", "app-server"}, proj, 0),
                                   agent({"/opt/codex-x86_64-unknown-linux-musl"}, proj, 0),
                                   agent({"codex-linux-sandbox", "--", "sh"}, proj, 0),
                                   agent({"bash"}, proj, 0)};
    // Distinct pids, 100 to 104 in table order, let the result show which entries were kept.
    for (int i = 0; i < 5; ++i)
        table[i].pid = 100 + i;
    // Linux keeps at most 15 characters of a command name, so a long program name arrives cut off
    // like this one. The rule has to recognise the program all the same.
    table[2].name = "codex-x86_64-un";
    table[3].name = "codex-linux-san";
    table[3].ppid = 101;  // the server's helper
    table[4].name = "bash";
    std::vector<int> tuis;
    for (const auto& p : CodexFdProbe::terminalAgents(table))
        tuis.push_back(p.pid);
    // 100 is the plain command and 102 the binary with the platform in its name. 101 drops out as
    // a server, 103 as a child of 101, and 104 because it is a shell.
    EXPECT_EQ(tuis, (std::vector<int>{100, 102}));
}

TEST(HostApp, OutermostApplicationOfTheAncestryWins) {
    ProcessTree tree;
    // Each entry maps a pid to its parent. 500 climbs through 400 and 300 to 1, and 900 climbs
    // through 800 to 1.
    tree.ppid = {{500, 400}, {400, 300}, {300, 1}, {1, 0}, {900, 800}, {800, 1}};
    tree.comm = {{400, "/Applications/Foo.app/Contents/Frameworks/Foo Agent.app/Contents/MacOS/Foo Agent"},
                 {300, "/Applications/Foo.app/Contents/MacOS/Foo"},
                 {1, "/sbin/launchd"},
                 {800, "/usr/sbin/sshd"}};
    // Two ancestors lie in application bundles, and the path of 400 even names one bundle inside
    // another. The answer is the outer bundle's folder, not the helper and not the executable
    // inside it.
    EXPECT_EQ(resolveHostApp(500, tree), "/Applications/Foo.app");
    EXPECT_EQ(resolveHostApp(900, tree), std::nullopt);  // a remote login
    // Starting at the root process finds no application, since its own path is no bundle and
    // nothing lies above it.
    EXPECT_EQ(resolveHostApp(1, tree), std::nullopt);

    // On Linux the hosts are terminal emulators and editors; an editor's terminal inside a
    // terminal emulator is hosted by the outer one.
    ProcessTree linux;
    linux.ppid = {{30, 20}, {20, 10}, {10, 5}, {5, 1}};
    linux.comm = {{20, "/usr/share/code/code"},
                  {10, "/usr/libexec/gnome-terminal-server"},
                  {5, "/usr/lib/systemd/systemd"}};
    // The walk passes the editor at 20 and goes on to the terminal at 10. The system manager at 5
    // is further out still but is no host, so it does not replace the terminal.
    EXPECT_EQ(resolveHostApp(30, linux), "/usr/libexec/gnome-terminal-server");
    // A bundle is shown without its folder and its ".app" ending, a plain executable by its file
    // name.
    EXPECT_EQ(hostAppDisplayName("/Applications/Utilities/Terminal.app"), "Terminal");
    EXPECT_EQ(hostAppDisplayName("/usr/bin/kitty"), "kitty");
}

TEST(HostApp, AncestryLoopEndsAfterSixtyFourSteps) {
    ProcessTree tree;
    // Each process is the other's parent, so a walk without a step limit would never return.
    // Reaching the limit must not lose the host that was already found at 11.
    tree.ppid = {{10, 11}, {11, 10}};
    tree.comm = {{11, "/usr/bin/kitty"}};
    EXPECT_EQ(resolveHostApp(10, tree), "/usr/bin/kitty");
}

TEST(PsParsers, ResumedSessionIdFromTheCommandLine) {
    // Small and capital hex digits are mixed on purpose: the id has to come back with its case
    // unchanged.
    const std::string id = "0f1e2d3c-4b5a-6978-8a9b-abcdefABCDEF";
    EXPECT_EQ(
        parentSessionFromCommandLine("node claude --resume /home/u/.claude/projects/x/" + id + ".jsonl -p"),
        id);
    EXPECT_EQ(parentSessionFromCommandLine("claude --resume=" + id + ".jsonl"), id);
    // Four groups instead of five are no session id, even after the right option and with the
    // right file ending.
    EXPECT_EQ(parentSessionFromCommandLine("claude --resume 0f1e2d3c-4b5a-6978-8a9b.jsonl"), std::nullopt);
    // A well-formed file name counts only as the value of the resume option, not after another
    // one.
    EXPECT_EQ(parentSessionFromCommandLine("claude --continue " + id + ".jsonl"), std::nullopt);
}

// A child whose command name is "codex" (exec through a link of that name) holding `path` open.
pid_t spawnCodexHolding(const fs::path& exeLink, const fs::path& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened without O_CLOEXEC, so the descriptor survives the exec and stays open for as long
        // as the renamed sleep runs.
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) ::_exit(3);
        ::execl(exeLink.c_str(), "codex", "600", static_cast<char*>(nullptr));
        ::_exit(4);
    }
    // The caller owns the child and must kill and reap it. A failed fork comes back as -1, which
    // the tests rule out before they use the pid.
    return pid;
}

// Polls until `done` holds; the bound is far above what a loaded machine needs for a fork and exec.
bool waitUntil(const std::function<bool()>& done) {
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts. `done` may therefore run many times and must bear repetition.
    return done();
}

// Gives each test a log file that can be reached by its real path and through a linked home
// folder. The child opens it through the link while the tests look it up by the real path, so a
// probe that reported the path as it was opened would fail.
class LiveCodexProcess : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "home" / "sessions" / "2026" / "01");
        log_ = dir_.path() / "home" / "sessions" / "2026" / "01" /
               "rollout-2026-01-01T10-00-00-11111111-2222-3333-4444-555555555555.jsonl";
        // The log must exist before a child is started, because the child opens it read-only and
        // exits when that fails.
        std::ofstream(log_) << "{\"type\":\"session_meta\"}\n";
        fs::create_directory_symlink(dir_.path() / "home", dir_.path() / "codex-home-link");
        linked_ = dir_.path() / "codex-home-link" / "sessions" / "2026" / "01" / log_.filename();
        // Running sleep through a link of this name gives the process the command name "codex",
        // with no need for the real program.
        fs::create_symlink("/bin/sleep", dir_.path() / "codex");
    }
    void TearDown() override {
        // The guard matters: kill with -1 would signal every process this user may signal. A test
        // that has already reaped its child sets the field back to -1 for this reason.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    std::string resolvedLog() const { return fs::canonical(log_).string(); }

    test::TempDir dir_;
    fs::path log_;
    fs::path linked_;
    pid_t child_ = -1;
};

TEST_F(LiveCodexProcess, ProbeFindsTheOpenLogUntilTheProcessIsKilled) {
    child_ = spawnCodexHolding(dir_.path() / "codex", linked_);
    ASSERT_GT(child_, 0);
    auto table = makeProcessTable();
    // The fork returns before the child has opened the log and changed its program, so the first
    // probes may rightly find nothing.
    ASSERT_TRUE(
        waitUntil([&] { return CodexFdProbe::rolloutHolders(*table).attached.count(resolvedLog()) == 1; }));

    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    // The pid is free for reuse once it is reaped, so TearDown must not signal it again.
    child_ = -1;
    // The same table object is asked again, so it has to read the processes afresh. No polling is
    // needed, as the reaped child has already left /proc.
    EXPECT_EQ(CodexFdProbe::rolloutHolders(*table).attached.count(resolvedLog()), 0u);
}

TEST_F(LiveCodexProcess, ProcessEndingWhileItIsReadIsLeftOut) {
    child_ = spawnCodexHolding(dir_.path() / "codex", linked_);
    ASSERT_GT(child_, 0);
    // Makes sure the child is a holder first. Otherwise the zero expected below could just mean
    // that it had not opened the log yet.
    ASSERT_TRUE(waitUntil([&] {
        auto table = makeProcessTable();
        return CodexFdProbe::rolloutHolders(*table).attached.count(resolvedLog()) == 1;
    }));
    const pid_t victim = child_;
    // The callback runs while the table is being read and gets the pid concerned. Killing and
    // reaping the victim there makes the process vanish in the middle of a read every time,
    // instead of by luck.
    auto table = makeProcTableAt("/proc", [&](int pid) {
        // After the first kill child_ is -1, so a later call for the same pid does nothing and
        // cannot hit a process that has taken over the number.
        if (pid != victim || child_ < 0) return;
        ::kill(victim, SIGKILL);
        ::waitpid(victim, nullptr, 0);
        child_ = -1;
    });
    EXPECT_EQ(CodexFdProbe::rolloutHolders(*table).attached.count(resolvedLog()), 0u);
    // Shows that the callback did meet the victim during the read.
    EXPECT_EQ(child_, -1);
    // Asking for the pid directly, now that it is gone, must also give an empty answer and no
    // error.
    EXPECT_TRUE(terminals({victim}).empty());
    EXPECT_EQ(parseParentFromArgv(victim, *table), std::nullopt);
}

TEST(LiveProbes, TerminalOfAProcessOnAPseudoTerminal) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test program
    // itself.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a buffer that a later call may overwrite, hence the copy into a string.
    const std::string slave = ::ptsname(master);
    const pid_t onTty = ::fork();
    if (onTty == 0) {
        ::setsid();
        const int fd = ::open(slave.c_str(), O_RDWR);  // a session leader's first terminal becomes its own
        if (fd < 0) ::_exit(3);
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(4);
    }
    // The counterpart: a session of its own without opening a terminal, so it has none, not even
    // the one the tests were started from.
    const pid_t detached = ::fork();
    if (detached == 0) {
        ::setsid();
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(4);
    }
    std::map<std::int64_t, std::string> found;
    waitUntil([&] {
        found = terminals({onTty, detached});
        return found.count(onTty) == 1;
    });
    // The name is reported without its "/dev/" prefix: "/dev/pts/5" would give "pts/5".
    EXPECT_EQ(found[onTty], slave.substr(std::string("/dev/").size()));
    EXPECT_EQ(found.count(detached), 0u);
    for (pid_t p : {onTty, detached}) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
    ::close(master);
}

TEST(LiveProbes, HostApplicationAndResumedParentOfRealProcesses) {
    test::TempDir dir;
    const auto kitty = dir.path() / "kitty";
    // A copy and not a link, so that the executable file of the running process is itself the one
    // called kitty.
    fs::copy_file("/bin/sh", kitty);
    const std::string id = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
    // The shell puts its sleep in the background and waits, which keeps it alive as the parent.
    // That sleep is the process whose host is looked up.
    const pid_t host = ::fork();
    if (host == 0) {
        ::setpgid(0, 0);
        ::execl(kitty.c_str(), "kitty", "-c", "sleep 600 & wait", static_cast<char*>(nullptr));
        ::_exit(4);
    }
    // The words after the script are plain parameters to the shell, so they appear on its command
    // line without being acted on. The trailing "true" keeps the shell from replacing itself with
    // the sleep, which would lose that command line.
    const pid_t resumed = ::fork();
    if (resumed == 0) {
        ::setpgid(0, 0);
        const std::string arg = "/tmp/x/" + id + ".jsonl";
        ::execl("/bin/sh", "sh", "-c", "sleep 600; true", "sh", "--resume", arg.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(4);
    }
    auto table = makeProcessTable();
    std::int64_t sleeper = 0;
    ProcessTree tree;
    // The tree is a snapshot, so it is built anew each round until the host's child shows up in
    // it. The checks below use the last one built.
    waitUntil([&] {
        tree = buildProcessTree(*table);
        for (const auto& [pid, parent] : tree.ppid)
            if (parent == host) sleeper = pid;
        return sleeper != 0;
    });
    ASSERT_NE(sleeper, 0);
    EXPECT_EQ(tree.comm[host], kitty.string());
    EXPECT_EQ(resolveHostApp(sleeper, tree), kitty.string());
    EXPECT_EQ(parseParentFromArgv(resumed, *table), id);
    // Each child made itself the leader of its own process group, so the negated pid reaches the
    // shell and its sleep together. Killing the shell alone would leave the sleep running.
    for (pid_t p : {host, resumed}) {  // each with the sleep it started
        ::kill(-p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
}

}  // namespace
}  // namespace kh
