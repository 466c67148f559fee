#include "base/process_runner.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace kh {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTermGrace{200};
// After the program exits, output still buffered (or held open by a left-over background child)
// is read for at most this long.
constexpr std::chrono::milliseconds kExitLinger{250};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> searchPath(const std::string& name, const std::string& pathVar) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (isExecutableFile(name)) return name;
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= pathVar.size()) {
        std::size_t end = pathVar.find(':', start);
        if (end == std::string::npos) end = pathVar.size();
        std::string dir = pathVar.substr(start, end - start);
        // Empty or relative entries would mean the current folder: never searched.
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string defaultPath() {
    const char* p = std::getenv("PATH");
    return p ? std::string(p) : std::string("/usr/local/bin:/usr/bin:/bin");
}

struct Stream {
    int fd = -1;
    std::string* buffer = nullptr;
};

// Reads what is available, at most 1 MiB per call so a child that writes without pause cannot
// keep us from the time-out checks; closes the stream at end of file or on error.
void drain(Stream& s, std::size_t cap, bool& truncated) {
    char buf[65536];
    for (int reads = 0; s.fd >= 0 && reads < 16; ++reads) {
        ssize_t n = ::read(s.fd, buf, sizeof buf);
        if (n > 0) {
            std::size_t room = cap > s.buffer->size() ? cap - s.buffer->size() : 0;
            std::size_t take = std::min(room, static_cast<std::size_t>(n));
            s.buffer->append(buf, take);
            if (take < static_cast<std::size_t>(n)) truncated = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        closeFd(s.fd);
    }
}

std::atomic<detail::PollFunction> g_poll{nullptr};

int pollFds(pollfd* fds, nfds_t n, int timeoutMs) {
    if (auto fn = g_poll.load()) return fn(fds, n, timeoutMs);
    return ::poll(fds, n, timeoutMs);
}

enum class ChildState { running, exited, gone };

// `exited`: ended and not yet collected, so its pid (and its group id) cannot be reused yet.
// `gone`: already collected by the system (SIGCHLD ignored): its status is lost.
ChildState childState(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid ? ChildState::exited : ChildState::running;
        if (errno != EINTR) return ChildState::gone;
    }
}

bool hasExited(pid_t pid) {
    return childState(pid) != ChildState::running;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    return env;
}

// The deadline `timeout` from now, held at the clock's end instead of overflowing.
SteadyClock::time_point deadlineAfter(std::chrono::milliseconds timeout) {
    const auto now = SteadyClock::now();
    if (timeout <= std::chrono::milliseconds::zero()) return now;
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::time_point::max() - now);
    return timeout >= room ? SteadyClock::time_point::max() : now + timeout;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// SIGPIPE is blocked on this thread while feeding stdin, so a reader that went away shows up as
// EPIPE; a pending one is consumed before the mask is restored.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SigpipeGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        timespec zero{0, 0};
        while (sigtimedwait(&set, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t old_;
};

}  // namespace

std::optional<std::string> findExecutable(const std::string& name) {
    return searchPath(name, defaultPath());
}

namespace {

ProcessResult runWithEnvironment(const std::vector<std::string>& argv, const ProcessOptions& options,
                                 const std::vector<std::string>& inherited) {
    ProcessResult r;
    if (argv.empty() || argv[0].empty()) {
        r.error = "no program given";
        return r;
    }

    // The child's environment: ours with the overrides applied.
    std::map<std::string, std::string> env;
    for (const std::string& e : inherited) {
        std::string_view entry(e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    for (const auto& [k, v] : options.environment) {
        if (v)
            env[k] = *v;
        else
            env.erase(k);
    }
    auto pathIt = env.find("PATH");
    auto program = searchPath(argv[0], pathIt != env.end() ? pathIt->second : defaultPath());
    if (!program) {
        r.error = "program not found: " + argv[0];
        return r;
    }

    std::vector<std::string> envStrings;
    envStrings.reserve(env.size());
    for (const auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy(argv);
    std::vector<char*> argvp;
    for (auto& s : argCopy)
        argvp.push_back(s.data());
    argvp.push_back(nullptr);

    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        ::pipe2(errPipe, O_CLOEXEC) != 0) {
        r.error = std::string("pipe: ") + std::strerror(errno);
        for (int* p : {inPipe, outPipe, errPipe}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
        return r;
    }

    // Every set-up step must succeed: a child without its pipes or its own group is not started.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) {
        r.error = std::string("cannot prepare to start ") + *program + ": " + std::strerror(rc);
        for (int* p : {inPipe, outPipe, errPipe}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
        return r;
    }
    rc = posix_spawnattr_init(&attr);
    const bool attrReady = rc == 0;
    auto step = [&rc](int result) {
        if (rc == 0) rc = result;
    };
    step(posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0));
    step(posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1));
    step(posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2));
    if (options.workingDirectory)
        step(posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str()));
    step(posix_spawn_file_actions_addclosefrom_np(&actions, 3));
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (attrReady) {
        step(posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        step(posix_spawnattr_setpgroup(&attr, 0));  // the child leads a process group of its own
        step(posix_spawnattr_setsigmask(&attr, &empty));
        step(posix_spawnattr_setsigdefault(&attr, &all));
    }
    const bool prepared = rc == 0;

    pid_t pid = -1;
    if (prepared) rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (attrReady) posix_spawnattr_destroy(&attr);
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (rc != 0) {
        r.error = std::string(prepared ? "cannot start " : "cannot prepare to start ") + *program + ": " +
                  std::strerror(rc);
        closeFd(inPipe[1]);
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        return r;
    }
    r.started = true;

    SigpipeGuard sigpipe;
    Stream out{outPipe[0], &r.out};
    Stream err{errPipe[0], &r.err};
    int inFd = inPipe[1];
    std::string_view pendingInput;
    if (options.stdinData && !options.stdinData->empty())
        pendingInput = *options.stdinData;
    else
        closeFd(inFd);
    for (int fd : {out.fd, err.fd, inFd})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    int pidFd = openPidFd(pid);
    const auto deadline = deadlineAfter(options.timeout);
    std::optional<SteadyClock::time_point> exitedAt;

    for (;;) {
        if (!exitedAt && hasExited(pid)) exitedAt = SteadyClock::now();
        const auto now = SteadyClock::now();
        // Everything the program itself wrote is in the pipes by now: read below, after the wait.
        if (exitedAt && options.outputEndsAtExit) break;
        if (exitedAt && ((out.fd < 0 && err.fd < 0) || now >= *exitedAt + kExitLinger)) break;
        if (!exitedAt && now >= deadline) {
            r.timedOut = true;
            break;
        }
        auto until = exitedAt ? *exitedAt + kExitLinger : deadline;
        auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        if (!exitedAt && pidFd < 0) waitMs = std::min<long long>(waitMs, 10);

        pollfd fds[4];
        nfds_t n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1;
        if (out.fd >= 0) outIdx = static_cast<int>(n), fds[n++] = {out.fd, POLLIN, 0};
        if (err.fd >= 0) errIdx = static_cast<int>(n), fds[n++] = {err.fd, POLLIN, 0};
        if (inFd >= 0) inIdx = static_cast<int>(n), fds[n++] = {inFd, POLLOUT, 0};
        if (pidFd >= 0 && !exitedAt) pidIdx = static_cast<int>(n), fds[n++] = {pidFd, POLLIN, 0};
        int pr = pollFds(fds, n, static_cast<int>(std::min<long long>(waitMs, 60'000)));
        if (pr < 0 && errno != EINTR) {
            // We can no longer watch the program: end it rather than wait for it blind.
            r.error = std::string("poll: ") + std::strerror(errno);
            break;
        }
        if (pr <= 0) continue;
        if (outIdx >= 0 && fds[outIdx].revents) drain(out, options.maxOutputBytes, r.outputTruncated);
        if (errIdx >= 0 && fds[errIdx].revents) drain(err, options.maxOutputBytes, r.outputTruncated);
        if (inIdx >= 0 && fds[inIdx].revents) {
            if (fds[inIdx].revents & (POLLERR | POLLHUP)) {
                closeFd(inFd);
            } else {
                ssize_t w =
                    ::write(inFd, pendingInput.data(), std::min<std::size_t>(pendingInput.size(), 65536));
                if (w > 0)
                    pendingInput.remove_prefix(static_cast<std::size_t>(w));
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    closeFd(inFd);  // EPIPE: reader gone
                if (pendingInput.empty()) closeFd(inFd);
            }
        }
        (void)pidIdx;
    }
    closeFd(inFd);

    if (r.timedOut && childState(pid) != ChildState::gone) {
        ::kill(-pid, SIGTERM);
        const auto graceEnd = SteadyClock::now() + kTermGrace;
        while (!hasExited(pid) && SteadyClock::now() < graceEnd) {
            drain(out, options.maxOutputBytes, r.outputTruncated);
            drain(err, options.maxOutputBytes, r.outputTruncated);
            pollfd pf{pidFd, POLLIN, 0};
            if (pidFd >= 0)
                ::poll(&pf, 1, 10);
            else
                ::usleep(5000);
        }
    }
    // While the leader is not collected, its group id still names this group: whatever is left of
    // it (the leader after a time-out or a failure, background children after a normal exit) is
    // killed. Once collected by the system the id may be reused, so nothing is sent then.
    if (childState(pid) != ChildState::gone) ::kill(-pid, SIGKILL);

    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) {
        // ECHILD: SIGCHLD is ignored in this process, so the system collected the child and threw
        // its status away. Nothing says it succeeded.
        if (r.error.empty())
            r.error = std::string("exit status unknown (") + std::strerror(errno) +
                      "): SIGCHLD is ignored in this process";
    } else if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.termSignal = WTERMSIG(status);
    }

    drain(out, options.maxOutputBytes, r.outputTruncated);
    drain(err, options.maxOutputBytes, r.outputTruncated);
    closeFd(out.fd);
    closeFd(err.fd);
    closeFd(pidFd);
    return r;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    return runWithEnvironment(argv, options, currentEnvironment());
}

void detail::setPollForTesting(PollFunction poll) {
    g_poll.store(poll);
}

namespace {
QThreadPool& processPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(8);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}
}  // namespace

bool startDetached(const std::vector<std::string>& argv, const std::optional<std::string>& workingDirectory) {
    if (argv.empty()) return false;
    const auto setsid = findExecutable("setsid");
    const auto program = findExecutable(argv[0]);
    if (!setsid || !program) return false;
    // setsid -f forks once more, so the program is not this process's child and needs no reaping.
    std::vector<std::string> args{*setsid, "-f", *program};
    args.insert(args.end(), argv.begin() + 1, argv.end());
    std::vector<char*> argvp;
    for (auto& a : args)
        argvp.push_back(a.data());
    argvp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    int rc = 0;
    auto step = [&rc](int result) {
        if (rc == 0) rc = result;
    };
    // No pipe back to this process: an output written after we stopped reading would end the
    // program with SIGPIPE.
    step(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
    step(posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0));
    step(posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0));
    if (workingDirectory) step(posix_spawn_file_actions_addchdir_np(&actions, workingDirectory->c_str()));
    step(posix_spawn_file_actions_addclosefrom_np(&actions, 3));
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    step(
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    step(posix_spawnattr_setsigmask(&attr, &empty));
    step(posix_spawnattr_setsigdefault(&attr, &all));
    pid_t pid = -1;
    if (rc == 0) rc = ::posix_spawn(&pid, setsid->c_str(), &actions, &attr, argvp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QCoro::Task<ProcessResult> runProcessAsync(std::vector<std::string> argv, ProcessOptions options) {
    auto promise = std::make_shared<QPromise<ProcessResult>>();
    QFuture<ProcessResult> future = promise->future();
    promise->start();
    // Read here, on the calling thread: environ must not be read on a worker while this thread
    // may be changing it.
    processPool().start(
        [promise, argv = std::move(argv), options = std::move(options), env = currentEnvironment()] {
            promise->addResult(runWithEnvironment(argv, options, env));
            promise->finish();
        });
    co_return co_await future;
}

}  // namespace kh
