#pragma once
// Runs outside programs: argv only (never a shell), its own process group, a time-out after which
// the whole group is killed, and a cap on captured output. Blocking: call it from a serial queue
// or a worker thread, never the main thread (runProcessAsync does that for coroutines).

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

struct pollfd;

namespace kh {

struct ProcessOptions {
    std::chrono::milliseconds timeout{10'000};
    std::size_t maxOutputBytes = 4u << 20;  // per stream; the rest is read and dropped
    std::optional<std::string> workingDirectory;
    // Entries added to (or, with an empty optional, removed from) the inherited environment.
    std::map<std::string, std::optional<std::string>> environment;
    std::optional<std::string> stdinData;  // closed at once when absent
    // The program says all it has to say before it exits, and may leave a server running that
    // inherited its output streams (wl-copy serving the clipboard): once it has exited, what it
    // wrote is read and the run ends, instead of waiting for the streams to close. Without it, the
    // run waits a little after the exit for output a background child still sends.
    bool outputEndsAtExit = false;
};

struct ProcessResult {
    bool started = false;   // false: the program could not be executed (see error)
    int exitCode = -1;      // valid when exited normally
    int termSignal = 0;     // non-zero when killed by a signal
    bool timedOut = false;  // the group was killed because of the time-out
    bool outputTruncated = false;
    std::string out;
    std::string err;
    std::string error;  // why it did not start, or why its end is not known
    bool ok() const { return started && !timedOut && termSignal == 0 && exitCode == 0; }
};

// When the program exits, whatever it left running in its process group is killed too (a daemon
// that means to stay starts a session of its own). An exit status the system discarded (SIGCHLD
// ignored in this process) is reported as a failure, never as success.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// runProcess on a worker thread of a small private pool; the coroutine resumes on the calling
// thread's event loop. The environment is copied on the calling thread, at the call.
QCoro::Task<ProcessResult> runProcessAsync(std::vector<std::string> argv, ProcessOptions options = {});

// Starts a program that is to outlive this process and is not watched: by its path on PATH (argv
// only, never a shell), in a session of its own, standard streams on /dev/null, the environment
// inherited. True once it was handed to the system; whether it runs well afterwards is not known.
bool startDetached(const std::vector<std::string>& argv,
                   const std::optional<std::string>& workingDirectory = std::nullopt);

// Absolute path of `name` found on PATH (or `name` itself when it contains a slash and exists).
std::optional<std::string> findExecutable(const std::string& name);

namespace detail {
// For tests: the poll() runProcess waits with (nullptr restores the system's).
using PollFunction = int (*)(::pollfd*, unsigned long, int);
void setPollForTesting(PollFunction poll);
}  // namespace detail

}  // namespace kh
