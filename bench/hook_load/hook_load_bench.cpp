// The hook socket under load (measured, not asserted):
//   BM_ThousandClientsBesideSilentConnections  1,000 concurrent hook clients while 200 silent
//       connections are held open (a closed one is opened again at once). Counters: events
//       delivered of 1,000; delivery time from the client's connect to the handler, median and
//       99th percentile (target: every event delivered, p99 under 50 ms); resident memory of the
//       process (server and clients) afterwards (target: under 64 MiB).
//   BM_HookScriptLargeAndSmallEvents  the real hook script: three 31 MiB events and 50 small
//       ones started at once; counters: small and large events delivered.
//   BM_WrapperKeyEchoBesideSlowClient  the PTY wrapper (resources/moorpty/moorpty.py) around an
//       agent that echoes every byte: time from a key written to the wrapper's input to its echo
//       on the wrapper's output, while a client sends its request one byte every 0.4 s (target:
//       the slow client adds no more than 10 ms). Counters: p50, p99 and max in ms.

#include "agents/hooks/hook_socket_server.h"
#include "base/process_runner.h"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kh {
namespace {

using Steady = std::chrono::steady_clock;

// The server and its clients share this process, so a connection can take two descriptors here:
// 1,000 clients beside 200 silent connections come to as many as 2,400, above the common soft
// limit of 1,024.
void raiseDescriptorLimit() {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    // The soft limit may not go above the hard one, so the smaller value is used: a hard limit of
    // 4,096 gives 4,096.
    r.rlim_cur = std::min<rlim_t>(r.rlim_max, 16384);
    ::setrlimit(RLIMIT_NOFILE, &r);
}

// The kernel gives VmRSS in kB. Cutting six characters drops the label, and stod skips the blanks
// and stops at the unit, so 65536 kB comes back as 64.0. Without such a line the result is 0.
double residentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Returns a connected blocking socket that the caller must close, or -1 with nothing left open.
int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and at most size - 1 bytes are copied, so the path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The client number travels in the session id, since that is how the load test's handler finds the
// client's slot: 42 becomes "c-42", and the handler drops the first two characters.
std::string eventText(int i) {
    return R"({"hook_schema":2,"session_id":"c-)" + std::to_string(i) +
           R"(","cwd":"/work/p","event":"PreToolUse","status":"running_tool","tool":"Bash",)"
           R"("tool_input":{"command":"ls -la"},"tool_use_id":"toolu_)" +
           std::to_string(i) + "\"}";
}

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        char tmpl[] = "/tmp/kh-hook-load.XXXXXX";
        // mkdtemp writes the final name over the X's, which is why the template is a writable
        // array and not a string literal.
        path = ::mkdtemp(tmpl);
    }
    // The benchmarks declare the folder before their server, so it is destroyed after the server
    // that has its socket inside.
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// Keeps `count` connections open that never send anything; one the server closes is replaced.
class SilentCrowd {
public:
    // The connections are opened before the thread starts. From then until the destructor's join
    // only run() touches fds_, so the vector needs no lock.
    SilentCrowd(std::string path, int count) : path_(std::move(path)) {
        for (int i = 0; i < count; ++i)
            fds_.push_back(connectTo(path_));
        thread_ = std::thread([this] { run(); });
    }
    // The join must come before the closing, or run() could still poll or replace these
    // descriptors. Its poll times out after 20 ms, so the stop flag is soon seen.
    ~SilentCrowd() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    int reopened() const { return reopened_; }

private:
    void run() {
        while (!stop_) {
            // Built anew each round because descriptors change; entry i here always belongs to
            // fds_[i].
            std::vector<pollfd> p;
            for (int fd : fds_)
                p.push_back({fd, POLLIN, 0});
            ::poll(p.data(), p.size(), 20);
            // A connection closed by the server shows up as readable or hung up, and poll reports
            // a hang-up without being asked for it.
            for (std::size_t i = 0; i < p.size(); ++i)
                if (p[i].revents) {
                    ::close(fds_[i]);
                    fds_[i] = connectTo(path_);
                    ++reopened_;
                }
        }
    }
    std::string path_;
    std::vector<int> fds_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reopened_{0};
};

void BM_ThousandClientsBesideSilentConnections(benchmark::State& state) {
    constexpr int kClients = 1000;
    constexpr int kThreads = 50;
    raiseDescriptorLimit();
    TempFolder dir;
    HookSocketServerOptions o;
    o.path = (dir.path / "hook.sock").string();
    HookSocketServer server(o);
    // One slot per client. A start time is written by the one thread that owns the client and read
    // after the joins; delivery times are written and read under the mutex.
    std::vector<Steady::time_point> startedAt(kClients), deliveredAt(kClients);
    std::mutex m;
    std::condition_variable cv;
    int delivered = 0;
    server.start([&](const HookEvent& e) {
        const int i = std::stoi(e.sessionId.substr(2));
        std::lock_guard lock(m);
        deliveredAt[i] = Steady::now();
        ++delivered;
        cv.notify_all();
    });
    server.drain();
    std::vector<double> latencies;
    std::atomic<int> connectFailures{0};
    for (auto _ : state) {
        delivered = 0;
        SilentCrowd silent(o.path, 200);
        // Leaves the server 100 ms to take in the silent connections before the clock starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto begin = Steady::now();
        std::vector<std::thread> threads;
        std::vector<std::vector<int>> open(kThreads);
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Steps of kThreads give each thread 20 clients of its own: thread 3 takes 3, 53,
                // and so on up to 953.
                for (int i = t; i < kClients; i += kThreads) {
                    startedAt[i] = Steady::now();
                    const int fd = connectTo(o.path);
                    if (fd < 0) {
                        ++connectFailures;
                        continue;
                    }
                    const std::string text = eventText(i);
                    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
                    ::shutdown(fd, SHUT_WR);
                    open[t].push_back(fd);  // every client stays connected until the end
                }
            });
        for (auto& t : threads)
            t.join();
        {
            std::unique_lock lock(m);
            // A lost event ends the wait after 30 s, and the counter then shows fewer than 1,000.
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return delivered >= kClients; });
        }
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - begin).count());
        for (auto& fds : open)
            for (int fd : fds)
                ::close(fd);
        std::lock_guard lock(m);
        // A client whose event did not arrive in this iteration still has an older delivery time,
        // or the clock's zero, which lies before its new start. The comparison leaves it out of
        // the latencies.
        for (int i = 0; i < kClients; ++i)
            if (deliveredAt[i] >= startedAt[i])
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(deliveredAt[i] - startedAt[i]).count());
        state.counters["delivered"] = delivered;
        state.counters["silent_reopened"] = silent.reopened();
        // Adds up over the iterations, whereas the two counters above show the last iteration.
        state.counters["connect_failures"] = connectFailures.load();
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_ms"] = latencies[latencies.size() / 2];
        // With all 3,000 samples of three iterations the median is entry 1500 and the 99th
        // percentile entry 2970. The index stays below the size for any list that is not empty.
        state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
        state.counters["max_ms"] = latencies.back();
    }
    state.counters["rss_mib"] = residentMiB();
}
BENCHMARK(BM_ThousandClientsBesideSilentConnections)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_HookScriptLargeAndSmallEvents(benchmark::State& state) {
    TempFolder dir;
    HookSocketServerOptions o;
    o.path = (dir.path / "hook.sock").string();
    HookSocketServer server(o);
    std::atomic<int> small{0}, large{0};
    // The prompt's length tells the two kinds apart: "hello" counts as small, 31 MiB as large, and
    // an event without a prompt as small. The counters are atomic because they are shared with the
    // server's handler.
    server.start([&](const HookEvent& e) { (e.prompt && e.prompt->size() > 1000 ? large : small)++; });
    server.drain();
    const std::string big(31u << 20, 'p');
    for (auto _ : state) {
        small = 0;
        large = 0;
        std::vector<std::future<ProcessResult>> runs;
        auto launch = [&](const std::string& prompt, int i) {
            // The prompt and number are copied into the task, since launch's parameters may be
            // gone before it runs. The other captures outlive it, as the futures are waited for
            // below.
            return std::async(std::launch::async, [&, prompt, i] {
                ProcessOptions po;
                po.timeout = std::chrono::seconds(60);
                po.environment["KESTRELIA_HOOK_SOCKET"] = o.path;
                po.stdinData = R"({"hook_event_name":"UserPromptSubmit","session_id":"s-)" +
                               std::to_string(i) + R"(","cwd":"/w","prompt":")" + prompt + "\"}";
                return runProcess({"python3", KH_HOOK_SCRIPT}, po);
            });
        };
        for (int i = 0; i < 3; ++i)
            runs.push_back(launch(big, i));
        for (int i = 0; i < 50; ++i)
            runs.push_back(launch("hello", 100 + i));
        // Waits for all 53 scripts to end; their results are not looked at, only the events that
        // arrived count.
        for (auto& r : runs)
            r.get();
        server.drain();
        // Events still on their way get another 600 ms before the counters are read.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        state.counters["small_delivered_of_50"] = small.load();
        state.counters["large_delivered_of_3"] = large.load();
    }
}
BENCHMARK(BM_HookScriptLargeAndSmallEvents)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WrapperKeyEchoBesideSlowClient(benchmark::State& state) {
    TempFolder dir;
    // Raw mode hands over each byte without waiting for a newline and turns off the terminal's own
    // echo, so one key gives one byte back. The pid is written under another name and then
    // renamed, so the reader below never finds a half-written file.
    const std::string agent =
        "import os,sys,tty\ntty.setraw(0)\nopen(sys.argv[1]+'.t','w').write(str(os.getpid()))\n"
        "os.rename(sys.argv[1]+'.t',sys.argv[1])\nwhile True:\n    b=os.read(0,1)\n    if not b: break\n"
        "    os.write(1,b)\n";
    const std::string pidFile = (dir.path / "pid").string();
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return state.SkipWithError("pipe");
    const pid_t wrapper = ::fork();
    // The child takes the pipes as its input and output. If exec fails, _exit leaves without
    // running the exit handlers copied from the benchmark.
    if (wrapper == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        ::execl("/usr/bin/python3", "python3", KH_MOORPTY_SCRIPT, "/usr/bin/python3", "-c", agent.c_str(),
                pidFile.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::string socketPath;
    // Waits up to 15 s (1,500 times 10 ms) for both the agent's pid file and the socket named
    // after that pid.
    for (int i = 0; i < 1500 && socketPath.empty(); ++i) {
        std::ifstream f(pidFile);
        long long pid = 0;
        if (f >> pid) {
            const std::string p = "/tmp/moorpty-" + std::to_string(pid) + ".sock";
            if (std::filesystem::exists(p)) socketPath = p;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (socketPath.empty()) return state.SkipWithError("wrapper did not start");
    std::atomic<bool> stop{false};
    std::thread slow([&] {
        while (!stop) {
            const int fd = connectTo(socketPath);
            for (int i = 0; i < 100 && !stop && fd >= 0; ++i) {
                if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;
                // The 0.4 s between bytes is slept in 40 slices of 10 ms, so the thread notices
                // the stop flag quickly.
                for (int k = 0; k < 40 && !stop; ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fd >= 0) ::close(fd);
        }
    });
    std::vector<double> ms;
    for (auto _ : state) {
        // The next key is written only after the last one's echo has been read, so each sample
        // times a single key. Five seconds without an echo end the series, and the "keys" counter
        // then shows fewer than 200.
        for (int i = 0; i < 200; ++i) {
            const auto t0 = Steady::now();
            if (::write(in[1], "k", 1) != 1) break;
            char c = 0;
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1 || ::read(out[0], &c, 1) != 1) break;
            ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    }
    // The thread uses this function's locals and must be joined before they go; it also ends
    // before the wrapper it connects to is stopped.
    stop = true;
    slow.join();
    ::close(in[1]);
    ::kill(wrapper, SIGTERM);
    ::waitpid(wrapper, nullptr, 0);
    ::close(out[0]);
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["keys"] = static_cast<double>(ms.size());
        // With 200 samples the median is entry 100 and the 99th percentile entry 198.
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
        state.counters["max_ms"] = ms.back();
    }
}
BENCHMARK(BM_WrapperKeyEchoBesideSlowClient)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kh

BENCHMARK_MAIN();
