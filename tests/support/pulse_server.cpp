/*
 * Starts a sound daemon in a temporary folder and runs client programs against it. Construction
 * builds the daemon's environment and arguments, spawns it, then polls with a client until it
 * answers; a failure is kept as an error text, not thrown. The daemon and its clients go through
 * the same fork-and-exec helper, but with different environments: the daemon's is redirected into
 * the folder, the clients' name its socket. Destruction ends the daemon first and then deletes the
 * folder.
 */
#include "support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace kh::test {
namespace {

// Searches PATH in order for an executable; empty when there is none. An empty entry means the
// current folder: "/a::/b" tries /a, then ".", then /b.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound is inclusive so that an empty entry after a final colon is tried too.
    while (start <= p.size()) {
        const std::size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    return env;
}

void setEntry(std::vector<std::string>& env, const std::string& key, const std::string& value) {
    // The "=" is part of the match, so setting PULSE_SINK leaves an entry such as PULSE_SINK_X
    // alone.
    const std::string prefix = key + "=";
    for (auto& e : env)
        if (e.rfind(prefix, 0) == 0) {
            e = prefix + value;
            return;
        }
    env.push_back(prefix + value);
}

// Forks and execs with argv and env prepared up front; stdout to `outFd` (or /dev/null).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd) {
    const std::string exe = argv[0].find('/') == std::string::npos ? findProgram(argv[0]) : argv[0];
    if (exe.empty()) return -1;
    // These arrays point into the strings of argv and env, which must stay unchanged until execve.
    // Building them before the fork spares the child any allocation, which could deadlock if
    // another thread held the heap lock.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    // Returns in the parent with the child's pid, or with -1 when fork failed; only the child goes
    // on.
    if (pid != 0) return pid;
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(outFd >= 0 ? outFd : devnull, 1);
    dup2(devnull, 2);
    execve(exe.c_str(), args.data(), envp.data());
    // A failed exec shows up as exit code 127; _exit skips the exit handlers and buffered output
    // copied from the parent.
    _exit(127);
}

}  // namespace

PulseServer::PulseServer() : PulseServer(Options{}) {}

PulseServer::PulseServer(Options options) : sinkName_(options.sinkName), microphone_(options.microphone) {
    if (!installed()) {
        error_ = "pulseaudio, pactl or paplay is not installed";
        return;
    }
    char tmpl[] = "/tmp/kh-pulse-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "cannot make a runtime folder";
        return;
    }
    runtimeDir_ = tmpl;
    auto env = currentEnvironment();
    setEntry(env, "XDG_RUNTIME_DIR", runtimeDir_);
    setEntry(env, "HOME", runtimeDir_);
    setEntry(env, "XDG_CONFIG_HOME", runtimeDir_ + "/config");
    setEntry(env, "PULSE_RUNTIME_PATH", runtimeDir_);
    setEntry(env, "PULSE_STATE_PATH", runtimeDir_ + "/state");
    std::vector<std::string> argv = {
        "pulseaudio",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "-n",
        "--use-pid-file=no",
        "--disable-shm=yes",
        "--log-target=stderr",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + runtimeDir_ + "/native"};
    // The sink must load before the source that remaps its monitor. With the default name the
    // chain is kh_null, kh_null.monitor, kh_null_mic.
    if (microphone_) {
        argv.push_back("--load=module-null-sink sink_name=" + sinkName_ + " rate=48000 channels=2");
        argv.push_back("--load=module-remap-source master=" + monitorSource() + " source_name=" +
                       captureSource() + " source_properties=device.description=" + captureSource());
    }
    pid_ = spawn(argv, env, -1);
    if (pid_ <= 0) {
        error_ = "cannot start pulseaudio";
        return;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.startTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A daemon that has ended is reaped here, so the pid is cleared to keep stop() from
        // signalling a number the system may reuse.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "pulseaudio exited during start";
            return;
        }
        // The first successful answer ends the wait. On a time-out pid_ stays set, so stop() still
        // ends the daemon.
        if (run({"pactl", "info"}) == 0) {
            if (!microphone_) return;
            if (run({"pactl", "set-default-source", captureSource()}) != 0 ||
                run({"pactl", "set-default-sink", sinkName_}) != 0)
                error_ = "cannot make the sink's capture source the default source";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error_ = "pulseaudio did not answer within the start time-out";
}

PulseServer::~PulseServer() {
    stop();
}

bool PulseServer::installed() {
    return !findProgram("pulseaudio").empty() && !findProgram("pactl").empty() &&
           !findProgram("paplay").empty();
}

std::vector<std::string> PulseServer::clientEnvironment() const {
    auto env = currentEnvironment();
    setEntry(env, "PULSE_SERVER", serverAddress());
    // The sink and source are loaded only with the microphone option, so only then are they named.
    if (microphone_) {
        setEntry(env, "PULSE_SINK", sinkName_);
        setEntry(env, "PULSE_SOURCE", captureSource());
    }
    setEntry(env, "PULSE_RUNTIME_PATH", runtimeDir_);
    return env;
}

void PulseServer::exportToProcess() const {
    setenv("PULSE_SERVER", serverAddress().c_str(), 1);
    if (microphone_) {
        setenv("PULSE_SINK", sinkName_.c_str(), 1);
        setenv("PULSE_SOURCE", captureSource().c_str(), 1);
    }
    setenv("PULSE_RUNTIME_PATH", runtimeDir_.c_str(), 1);
}

int PulseServer::run(const std::vector<std::string>& argv, std::string* out) const {
    int fds[2] = {-1, -1};
    if (out && pipe(fds) != 0) return -1;
    const pid_t pid = spawn(argv, clientEnvironment(), out ? fds[1] : -1);
    // The parent's write end must be closed, or the read loop would never see the end of the
    // output.
    if (out) close(fds[1]);
    if (pid <= 0) {
        if (out) close(fds[0]);
        return -1;
    }
    if (out) {
        char buf[4096];
        ssize_t n;
        // The output is drained before waiting: a client that fills the pipe would block and never
        // exit. Text is appended to what `out` already holds.
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out->append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A client killed by a signal gives -1, as one that could not start does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PulseServer::play(const std::string& file) const {
    return run({"paplay", "--device=" + sinkName_, file}) == 0;
}

void PulseServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        // Zero means still running; the daemon has five seconds after SIGTERM before it is killed
        // and reaped.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }
    if (!runtimeDir_.empty()) {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(runtimeDir_, ec);
    }
}

}  // namespace kh::test
