#include "base/process_runner.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>
#include <QCoro/QCoroTask>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process that is gone or only a zombie waiting for init to collect it.
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool waitGone(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (processGone(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct HungCase {
    const char* name;
    const char* script;  // writes the background child's pid to $PIDFILE, then hangs
    int expectedSignal;
};

class ProcessTimeout : public ::testing::TestWithParam<HungCase> {};

TEST_P(ProcessTimeout, KillsTheWholeGroupWithinTheTimeout) {
    test::TempDir tmp;
    const fs::path pidfile = tmp.path() / "pid";
    ProcessOptions opt;
    opt.timeout = 300ms;
    opt.environment["PIDFILE"] = pidfile.string();
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = runProcess({"/bin/sh", "-c", GetParam().script}, opt);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.termSignal, GetParam().expectedSignal);
    EXPECT_LT(took, 5s);  // generous: only guards against waiting for the 100 s sleeps
    EXPECT_EQ(r.out, "started\n");

    const std::string text = test::readFile(pidfile);
    ASSERT_FALSE(text.empty());
    const pid_t grandchild = std::stoi(text);
    EXPECT_TRUE(waitGone(grandchild)) << "background child " << grandchild << " survived";
}

INSTANTIATE_TEST_SUITE_P(
    Hung, ProcessTimeout,
    ::testing::Values(
        HungCase{"sleeping", "sleep 100 & echo $! > \"$PIDFILE\"; echo started; sleep 100", SIGTERM},
        HungCase{"ignoresTerm", "trap '' TERM; sleep 100 & echo $! > \"$PIDFILE\"; echo started; sleep 100",
                 SIGKILL},
        HungCase{"busyLoop", "sleep 100 & echo $! > \"$PIDFILE\"; echo started; while :; do :; done",
                 SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExitCase {
    std::vector<std::string> argv;
    int exitCode;
    int signal;
};

class ProcessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExit, ReportsExitCodeOrSignal) {
    ProcessResult r = runProcess(GetParam().argv);
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    EXPECT_EQ(r.termSignal, GetParam().signal);
    EXPECT_EQ(r.ok(), GetParam().exitCode == 0 && GetParam().signal == 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, ProcessExit,
                         ::testing::Values(ExitCase{{"/bin/sh", "-c", "exit 0"}, 0, 0},
                                           ExitCase{{"/bin/sh", "-c", "exit 3"}, 3, 0},
                                           ExitCase{{"/bin/sh", "-c", "exit 255"}, 255, 0},
                                           ExitCase{{"false"}, 1, 0}, ExitCase{{"true"}, 0, 0},
                                           ExitCase{{"/bin/sh", "-c", "kill -9 $$"}, -1, SIGKILL},
                                           ExitCase{{"/bin/sh", "-c", "kill -TERM $$"}, -1, SIGTERM}));

TEST(ProcessRunner, SeparatesStdoutAndStderr) {
    ProcessResult r = runProcess({"/bin/sh", "-c", "printf out; printf err >&2"});
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    EXPECT_FALSE(r.outputTruncated);
}

TEST(ProcessRunner, CapsOutputButKeepsTheChildRunning) {
    ProcessOptions opt;
    opt.maxOutputBytes = 1000;
    // 5 MB through a 64 KB pipe: the child only finishes when the rest is read and dropped.
    ProcessResult r = runProcess({"/bin/sh", "-c", "head -c 5000000 /dev/zero; echo done >&2"}, opt);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.out, std::string(1000, '\0'));
    EXPECT_EQ(r.err, "done\n");
    EXPECT_TRUE(r.outputTruncated);
}

TEST(ProcessRunner, PassesStdinLargerThanThePipe) {
    std::string input;
    for (int i = 0; i < 40'000; ++i)
        input += "line " + std::to_string(i) + "\n";
    ProcessOptions opt;
    opt.stdinData = input;
    ProcessResult r = runProcess({"cat"}, opt);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, input);
}

TEST(ProcessRunner, ClosesStdinWhenNoneIsGiven) {
    ProcessOptions opt;
    opt.timeout = 5s;
    ProcessResult r = runProcess({"cat"}, opt);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "");
}

TEST(ProcessRunner, ChildThatStopsReadingStdinDoesNotHurtUs) {
    ProcessOptions opt;
    opt.stdinData = std::string(4 << 20, 'x');
    ProcessResult r = runProcess({"/bin/sh", "-c", "head -c 10 >/dev/null; exit 4"}, opt);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 4);
}

TEST(ProcessRunner, MissingProgramIsNotStarted) {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"kh-no-such-program-xyz"}, {"/nonexistent/kh-prog"}, {""}, {}}) {
        ProcessResult r = runProcess(argv);
        EXPECT_FALSE(r.started);
        EXPECT_FALSE(r.error.empty());
        EXPECT_FALSE(r.ok());
    }
}

TEST(ProcessRunner, EnvironmentOverridesAddAndRemove) {
    setenv("KH_TEST_INHERITED", "yes", 1);
    setenv("KH_TEST_REMOVED", "present", 1);
    ProcessOptions opt;
    opt.environment["KH_TEST_ADDED"] = "added value";
    opt.environment["KH_TEST_REMOVED"] = std::nullopt;
    ProcessResult r = runProcess(
        {"/bin/sh", "-c",
         "printf '%s|%s|%s' \"$KH_TEST_INHERITED\" \"$KH_TEST_ADDED\" \"${KH_TEST_REMOVED-unset}\""},
        opt);
    unsetenv("KH_TEST_INHERITED");
    unsetenv("KH_TEST_REMOVED");
    EXPECT_EQ(r.out, "yes|added value|unset");
}

TEST(ProcessRunner, ArgumentsAreNeverParsedByAShell) {
    const std::string tricky = "$(touch pwned); `id` 'quoted' \"double\" ; | & *";
    ProcessResult r = runProcess({"printf", "%s", tricky});
    EXPECT_EQ(r.out, tricky);
}

TEST(ProcessRunner, WorkingDirectory) {
    test::TempDir tmp;
    ProcessOptions opt;
    opt.workingDirectory = tmp.path().string();
    ProcessResult r = runProcess({"pwd"}, opt);
    EXPECT_EQ(r.out, fs::canonical(tmp.path()).string() + "\n");
    opt.workingDirectory = (tmp.path() / "missing").string();
    EXPECT_FALSE(runProcess({"pwd"}, opt).started);
}

TEST(ProcessRunner, ChildSeesOnlyItsThreeStandardDescriptors) {
    int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec on purpose
    ASSERT_GE(leaked, 0);
    // The glob's own folder handle is closed again before the loop tests each entry.
    ProcessResult r = runProcess(
        {"/bin/sh", "-c", "for f in /proc/$$/fd/*; do [ -e \"$f\" ] && basename \"$f\"; done; true"});
    ::close(leaked);
    EXPECT_EQ(r.out, "0\n1\n2\n");
}

TEST(ProcessRunner, ChildRunsInItsOwnGroupWithDefaultSignals) {
    std::signal(SIGPIPE, SIG_IGN);  // as the application does
    ProcessResult r =
        runProcess({"/bin/sh", "-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat); yes | head -c 4 >/dev/null"});
    std::signal(SIGPIPE, SIG_DFL);
    std::istringstream in(r.out);
    long pid = 0, pgid = 0;
    in >> pid >> pgid;
    EXPECT_EQ(pid, pgid);
    EXPECT_NE(pgid, static_cast<long>(::getpgrp()));
    // With SIGPIPE still ignored, `yes` would complain about a broken pipe.
    EXPECT_EQ(r.err, "");
}

// A detached program outlives the call in a session of its own, in the given folder, with its
// standard streams on /dev/null (writing long after the start does not end it).
TEST(ProcessRunner, DetachedProgramRunsOnInItsOwnSessionWithNullStreams) {
    test::TempDir tmp;
    const fs::path done = tmp.path() / "done";
    ASSERT_TRUE(
        startDetached({"sh", "-c",
                       "sleep 0.4; echo out; echo err >&2; o=$(readlink /proc/$$/fd/1); "
                       "{ pwd; cut -d' ' -f6 /proc/$$/stat; echo \"$o\"; } > done.tmp && mv done.tmp done"},
                      tmp.path().string()));
    for (int i = 0; i < 1000 && !fs::exists(done); ++i)
        std::this_thread::sleep_for(10ms);
    std::istringstream in(test::readFile(done));
    std::string folder, stdoutTarget;
    long session = 0;
    in >> folder >> session >> stdoutTarget;
    EXPECT_EQ(folder, fs::canonical(tmp.path()).string());
    EXPECT_NE(session, 0);
    EXPECT_NE(session, static_cast<long>(::getsid(0)));
    EXPECT_EQ(stdoutTarget, "/dev/null");

    EXPECT_FALSE(startDetached({"kh-no-such-program"}));
    EXPECT_FALSE(startDetached({}));
}

// A grandchild left behind after a normal exit is ended with the program's group; one that
// started a session of its own (a daemon) is left running.
TEST(ProcessRunner, ExitedProgramIsNotHeldUpByABackgroundChildAndLeavesNoneBehind) {
    ProcessOptions opt;
    opt.timeout = 10s;
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = runProcess({"/bin/sh", "-c", "sleep 30 & echo $!"}, opt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.timedOut);
    ASSERT_FALSE(r.out.empty());
    const pid_t grandchild = std::stoi(r.out);
    EXPECT_TRUE(waitGone(grandchild));
    ::kill(grandchild, SIGKILL);

    test::TempDir tmp;
    opt.environment["PIDFILE"] = (tmp.path() / "pid").string();
    // The daemon writes its pid once it has its own session; the program ends after that.
    r = runProcess({"/bin/sh", "-c",
                    "setsid sh -c 'echo $$ > \"$PIDFILE\"; exec sleep 30' >/dev/null 2>&1 &"
                    " while [ ! -s \"$PIDFILE\" ]; do sleep 0.05; done; cat \"$PIDFILE\""},
                   opt);
    ASSERT_TRUE(r.ok());
    const pid_t daemon = std::stoi(r.out);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(processGone(daemon));
    ::kill(daemon, SIGKILL);
}

// With SIGCHLD ignored the system collects the child and throws its status away: that is not
// success.
TEST(ProcessRunner, LostExitStatusIsNotSuccess) {
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
    const ProcessResult failing = runProcess({"/bin/false"});
    const ProcessResult passing = runProcess({"/bin/true"});
    ::sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_TRUE(failing.started);
    EXPECT_FALSE(failing.ok());
    EXPECT_NE(failing.error.find("exit status unknown"), std::string::npos) << failing.error;
    EXPECT_FALSE(passing.ok());
    EXPECT_TRUE(runProcess({"/bin/true"}).ok());  // restored
}

int failingPoll(pollfd*, unsigned long, int) {
    errno = ENOMEM;
    return -1;
}

// A failing poll must not leave us waiting blind for a program that never ends.
TEST(ProcessRunner, PollFailureKillsTheGroupAndReportsIt) {
    test::TempDir tmp;
    const fs::path pidfile = tmp.path() / "pid";
    ProcessOptions opt;
    opt.timeout = 60s;
    opt.environment["PIDFILE"] = pidfile.string();
    detail::setPollForTesting(&failingPoll);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = runProcess({"/bin/sh", "-c", "sleep 60 & echo $! > \"$PIDFILE\"; sleep 60"}, opt);
    detail::setPollForTesting(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.termSignal, SIGKILL);
    EXPECT_NE(r.error.find("poll"), std::string::npos) << r.error;
    // The shell may be killed between opening the file and writing the pid into it.
    const std::string pid = fs::exists(pidfile) ? test::readFile(pidfile) : std::string();
    if (!pid.empty()) {
        EXPECT_TRUE(waitGone(std::stoi(pid)));
    }
}

// What the server of `OutputEndsAtExit` may write once its program has exited.
struct LateServer {
    fs::path go, wrote;
};
LateServer g_lateServer;

bool isPidFd(int fd) {
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string().find("pidfd") !=
           std::string::npos;
}

// The runner watches the program's pidfd until it has exited; a wait on the streams alone comes
// after the exit. Before such a wait the server is let write, so a runner that waits reads it.
int pollLettingTheServerWrite(pollfd* fds, unsigned long n, int timeoutMs) {
    bool watchesProgram = false;
    for (unsigned long i = 0; i < n; ++i)
        watchesProgram = watchesProgram || isPidFd(fds[i].fd);
    if (n > 0 && !watchesProgram && !fs::exists(g_lateServer.go)) {
        std::ofstream(g_lateServer.go).put('\n');
        for (int i = 0; i < 1000 && !fs::exists(g_lateServer.wrote); ++i)
            std::this_thread::sleep_for(10ms);
    }
    return ::poll(fds, n, timeoutMs);
}

// A program that leaves a server holding its output streams (wl-copy serving the clipboard) ends
// the run at its exit with all it wrote itself, however much; what the server writes afterwards
// is not waited for.
TEST(ProcessRunner, OutputEndsAtExitDoesNotWaitForAServerHoldingTheStreams) {
    test::TempDir tmp;
    g_lateServer = {tmp.path() / "go", tmp.path() / "wrote"};
    const fs::path pidfile = tmp.path() / "pid";
    ProcessOptions opt;
    opt.timeout = 30s;
    opt.outputEndsAtExit = true;
    opt.environment = {{"GO", g_lateServer.go.string()},
                       {"WROTE", g_lateServer.wrote.string()},
                       {"PIDFILE", pidfile.string()}};
    detail::setPollForTesting(&pollLettingTheServerWrite);
    const ProcessResult r =
        runProcess({"/bin/sh", "-c",
                    "setsid sh -c 'echo $$ > \"$PIDFILE\"; while [ ! -e \"$GO\" ]; do sleep 0.01; done;"
                    " echo late; echo late >&2; touch \"$WROTE\"; exec sleep 30' &"
                    " while [ ! -s \"$PIDFILE\" ]; do sleep 0.01; done;"
                    " head -c 300000 /dev/zero | tr '\\0' x; echo said >&2"},
                   opt);
    detail::setPollForTesting(nullptr);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.out.size(), 300000u);
    EXPECT_EQ(r.out.find_first_not_of('x'), std::string::npos) << r.out.substr(r.out.size() - 20);
    EXPECT_EQ(r.err, "said\n");
    EXPECT_FALSE(fs::exists(g_lateServer.go));
    const std::string pid = test::readFile(pidfile);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(processGone(std::stoi(pid)));  // the server runs on
    ::kill(std::stoi(pid), SIGKILL);
}

TEST(ProcessRunner, HugeTimeOutDoesNotOverflow) {
    ProcessOptions opt;
    for (auto timeout :
         {std::chrono::milliseconds::max(), std::chrono::milliseconds(std::chrono::hours(24 * 365 * 1000))}) {
        opt.timeout = timeout;
        const ProcessResult r = runProcess({"/bin/sh", "-c", "sleep 0.2; echo done"}, opt);
        EXPECT_TRUE(r.ok()) << r.error;
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.out, "done\n");
    }
}

TEST(ProcessRunner, EndlessWriterStillTimesOut) {
    ProcessOptions opt;
    opt.timeout = 300ms;
    opt.maxOutputBytes = 1000;
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = runProcess({"yes"}, opt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(r.timedOut);
    EXPECT_TRUE(r.outputTruncated);
    EXPECT_EQ(r.out.size(), 1000u);
}

TEST(ProcessRunner, ExitedProgramIsNotHeldUpByAnEndlessBackgroundWriter) {
    ProcessOptions opt;
    opt.timeout = 10s;
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = runProcess({"/bin/sh", "-c", "yes & echo $! >&2"}, opt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(r.ok());
    ASSERT_FALSE(r.err.empty());
    EXPECT_TRUE(waitGone(std::stoi(r.err)));
    ::kill(std::stoi(r.err), SIGKILL);
}

TEST(ProcessRunner, FindExecutableSearchesPath) {
    auto sh = findExecutable("sh");
    ASSERT_TRUE(sh);
    EXPECT_EQ(sh->front(), '/');
    EXPECT_EQ(fs::path(*sh).filename(), "sh");
    EXPECT_EQ(findExecutable("/bin/sh"), std::optional<std::string>("/bin/sh"));
    EXPECT_EQ(findExecutable("kh-no-such-program-xyz"), std::nullopt);
    test::TempDir tmp;
    std::ofstream(tmp.path() / "plain") << "#!/bin/sh\n";
    ::chmod((tmp.path() / "plain").c_str(), 0644);
    EXPECT_EQ(findExecutable((tmp.path() / "plain").string()), std::nullopt);  // not executable
    EXPECT_EQ(findExecutable(tmp.path().string()), std::nullopt);              // a folder
    EXPECT_EQ(findExecutable(""), std::nullopt);
}

// The environment is taken when runProcessAsync is called, on the calling thread: a change made
// afterwards while the job still waits for a worker does not reach it.
TEST(ProcessRunner, AsyncTakesTheEnvironmentAtTheCall) {
    test::TempDir tmp;
    std::vector<QCoro::Task<ProcessResult>> busy;
    for (int i = 0; i < 8; ++i)  // every worker
        busy.push_back(runProcessAsync(
            {"/bin/sh", "-c", ": > \"$0\"; sleep 0.5", (tmp.path() / std::to_string(i)).string()}));
    // setenv is not safe while another thread reads the environment, and a worker thread that
    // is still starting does (Qt reads its own variables there). The program never changes its
    // environment once threads run; this test does, so it waits until every worker is busy.
    for (int waited = 0; waited < 1000; ++waited) {
        int started = 0;
        for (int i = 0; i < 8; ++i)
            started += fs::exists(tmp.path() / std::to_string(i));
        if (started == 8) break;
        std::this_thread::sleep_for(10ms);
    }
    setenv("KH_TEST_AT_CALL", "at the call", 1);
    auto task = runProcessAsync({"/bin/sh", "-c", "printf %s \"$KH_TEST_AT_CALL\""});
    setenv("KH_TEST_AT_CALL", "changed later", 1);
    const ProcessResult r = QCoro::waitFor(std::move(task));
    for (auto& t : busy)
        QCoro::waitFor(std::move(t));
    unsetenv("KH_TEST_AT_CALL");
    EXPECT_EQ(r.out, "at the call");
}

TEST(ProcessRunner, AsyncResumesWithTheResult) {
    ProcessResult r = QCoro::waitFor(runProcessAsync({"/bin/sh", "-c", "echo async"}));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "async\n");
}

}  // namespace
}  // namespace kh
