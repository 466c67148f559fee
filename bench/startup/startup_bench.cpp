// The application's start as a user starts it, measured from outside on the real binary
// (`kestreliahost`), each run with a HOME of its own, on a private session bus whose accessibility
// is switched on (so that the main window, not the repair screen, comes first):
//   BM_FirstFrame/kept    a HOME whose first run is done: the main window.
//   BM_FirstFrame/fresh   a fresh HOME: the first-run wizard.
//       Both start headless (`--ui-test-headless --ui-test-snapshot=<png>
//       --ui-test-snapshot-delay=0`, no display: offscreen); the time is from the start of the
//       process to its report that the first frame was grabbed and written (target: at most
//       300 ms at the median). Counters: cpu_s (user + system of the whole run), peak_MiB
//       (resident peak of the process), exit_ms (start to exit).
//   BM_IdleWindow/tab:1 (the device tab, where a start without a device opens) and /tab:0 (the
//       status tab): the main window open on a private X server, left alone: after 5 s, rss_MiB,
//       anon_MiB and threads; over the next 10 s, cpu_ticks of the process, wakeups (context
//       switches of all its threads) and render_wakeups (those of the scene graph's render
//       thread; none is wanted while nothing changes).
//
//   kh_startup_bench --benchmark_repetitions=7     the medians to quote
//   KH_STARTUP_BINARY=<other build>/src/app/kestreliahost kh_startup_bench ...   another build
//   KH_STARTUP_SHOTS=<folder> kh_startup_bench ...   keeps the first frames there

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "common/bench_common.h"
#include "support/desktop_app.h"
#include "support/temp_home.h"

extern char** environ;

namespace kh {
namespace {

using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The program started: this build's, or the one named by KH_STARTUP_BINARY (another build to
// compare with).
const std::string kBinary = std::getenv("KH_STARTUP_BINARY") ? std::getenv("KH_STARTUP_BINARY")
                                                             : KH_BINARY_DIR "/src/app/kestreliahost";
test::DesktopSession* gDesktop = nullptr;

// The environment of a start: this process's, with HOME, the XDG folders, the hook socket and
// the session bus of the run; without a display unless `display` is given.
std::vector<std::string> environmentFor(const fs::path& home, const std::optional<std::string>& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name == "HOME" ||
            name.rfind("XDG_", 0) == 0 || name == "DBUS_SESSION_BUS_ADDRESS" ||
            name == "KESTRELIA_HOOK_SOCKET" || name == "QT_LINUX_ACCESSIBILITY_ALWAYS_ON")
            continue;
        env.push_back(entry);
    }
    const std::string h = home.string();
    env.push_back("HOME=" + h);
    env.push_back("XDG_CONFIG_HOME=" + h + "/.config");
    env.push_back("XDG_DATA_HOME=" + h + "/.local/share");
    env.push_back("XDG_STATE_HOME=" + h + "/.local/state");
    env.push_back("XDG_CACHE_HOME=" + h + "/.cache");
    env.push_back("XDG_RUNTIME_DIR=" + h + "/run");
    env.push_back("KESTRELIA_HOOK_SOCKET=" + h + "/run/hook.sock");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + gDesktop->busAddress());
    if (display) env.push_back("DISPLAY=" + *display);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    return env;
}

// A HOME whose first run is done (or a fresh one).
void prepareHome(const fs::path& home, bool firstRunDone) {
    if (!firstRunDone) return;
    fs::create_directories(home / ".config/KestreliaHost");
    writeFileAtomically(home / ".config/KestreliaHost/settings.json",
                        R"({"hasCompletedFirstRunSetup": true})");
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // standard output and error
};

Child start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv, envp;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

struct FirstFrame {
    std::string error;
    double firstFrameS = 0, exitS = 0, cpuS = 0, peakMiB = 0;
};

FirstFrame firstFrame(bool firstRunDone) {
    FirstFrame result;
    test::TempDir home;
    prepareHome(home.path(), firstRunDone);
    const std::string png = (home.path() / "first.png").string();
    const auto began = SteadyClock::now();
    Child child =
        start({kBinary, "--ui-test-headless", "--ui-test-snapshot=" + png, "--ui-test-snapshot-delay=0"},
              environmentFor(home.path(), std::nullopt));
    if (child.pid < 0) {
        result.error = "cannot start " + kBinary;
        return result;
    }
    std::string said;
    char buffer[4096];
    const auto limit = began + std::chrono::seconds(60);
    while (SteadyClock::now() < limit) {
        pollfd p{child.out, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::read(child.out, buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
        if (result.firstFrameS == 0 && said.find("[ui-test-snapshot] written") != std::string::npos)
            result.firstFrameS = bench::seconds(SteadyClock::now() - began);
    }
    ::close(child.out);
    int status = 0;
    rusage usage{};
    if (SteadyClock::now() >= limit) ::kill(child.pid, SIGKILL);
    ::wait4(child.pid, &status, 0, &usage);
    result.exitS = bench::seconds(SteadyClock::now() - began);
    result.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (result.firstFrameS == 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.error = "no first frame: " + said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
    // KH_STARTUP_SHOTS=<folder>: the first frames kept there, to look at.
    if (const char* shots = std::getenv("KH_STARTUP_SHOTS"))
        fs::copy_file(png,
                      fs::path(shots) / (firstRunDone ? "first-frame-kept.png" : "first-frame-fresh.png"),
                      fs::copy_options::overwrite_existing);
    return result;
}

void BM_FirstFrame(benchmark::State& state) {
    if (!gDesktop || !gDesktop->ok()) {
        state.SkipWithError(gDesktop ? (gDesktop->missing() + gDesktop->error()).c_str() : "no session bus");
        return;
    }
    const bool firstRunDone = state.range(0) == 1;
    state.SetLabel(firstRunDone ? "kept HOME, main window" : "fresh HOME, wizard");
    double cpu = 0, peak = 0, exit = 0;
    for (auto _ : state) {
        const FirstFrame run = firstFrame(firstRunDone);
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            return;
        }
        state.SetIterationTime(run.firstFrameS);
        cpu += run.cpuS;
        peak = std::max(peak, run.peakMiB);
        exit += run.exitS;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cpu_s"] = cpu / n;
    state.counters["peak_MiB"] = peak;
    state.counters["exit_ms"] = exit / n * 1000.0;
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_FirstFrame)
    ->ArgName("kept")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One line of /proc/<pid>/status ("VmRSS:", "RssAnon:", "Threads:"): its number.
double statusField(const std::string& status, const char* name) {
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return std::atof(line.c_str() + std::strlen(name));
    return 0;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ThreadWakeups {
    double all = 0;     // context switches of every thread
    double render = 0;  // those of the scene graph's render threads
};

ThreadWakeups wakeups(pid_t pid) {
    ThreadWakeups w;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string status = readText(task.path() / "status");
        const double n = statusField(status, "voluntary_ctxt_switches:") +
                         statusField(status, "nonvoluntary_ctxt_switches:");
        w.all += n;
        if (readText(task.path() / "comm").rfind("QSGRenderThread", 0) == 0) w.render += n;
    }
    return w;
}

// utime + stime of the process in clock ticks.
double cpuTicks(pid_t pid) {
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks;
}

void BM_IdleWindow(benchmark::State& state) {
    if (!gDesktop || !gDesktop->ok()) {
        state.SkipWithError(gDesktop ? (gDesktop->missing() + gDesktop->error()).c_str() : "no X server");
        return;
    }
    state.SetLabel(state.range(0) == 0 ? "status tab" : "device tab (a start without a device)");
    for (auto _ : state) {
        test::TempDir home;
        prepareHome(home.path(), true);
        std::vector<std::string> args{kBinary};
        if (state.range(0) == 0) args.push_back("--ui-test-tab=status");
        Child child = start(args, environmentFor(home.path(), gDesktop->display().toStdString()));
        // Its output is read away on a thread of its own (a full pipe would stop it).
        std::string said;  // its last words, read only once it is gone
        std::thread drain([fd = child.out, &said] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                said.append(buffer, static_cast<std::size_t>(n));
                if (said.size() > 8192) said.erase(0, said.size() - 4096);
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const std::string status = readText("/proc/" + std::to_string(child.pid) + "/status");
        const ThreadWakeups before = wakeups(child.pid);
        const double ticksBefore = cpuTicks(child.pid);
        const auto idleFrom = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const ThreadWakeups after = wakeups(child.pid);
        const double ticks = cpuTicks(child.pid) - ticksBefore;
        state.SetIterationTime(bench::seconds(SteadyClock::now() - idleFrom));
        ::kill(child.pid, SIGTERM);
        int exitStatus = 0;
        ::waitpid(child.pid, &exitStatus, 0);
        drain.join();
        ::close(child.out);
        // A process that ended is gone or left as a zombie (no resident memory).
        if (status.empty() || statusField(status, "VmRSS:") == 0) {
            state.SkipWithError(("the application did not stay up: " + said).c_str());
            return;
        }
        state.counters["rss_MiB"] = statusField(status, "VmRSS:") / 1024.0;
        state.counters["anon_MiB"] = statusField(status, "RssAnon:") / 1024.0;
        state.counters["threads"] = statusField(status, "Threads:");
        state.counters["cpu_ticks"] = ticks;
        state.counters["wakeups"] = after.all - before.all;
        state.counters["render_wakeups"] = after.render - before.render;
    }
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_IdleWindow)
    ->ArgName("tab")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace kh

// The private desktop (X server, session bus with its accessibility bus on) comes before the
// benchmarks and outlives them.
int main(int argc, char** argv) {
    kh::test::TempHome home;
    QCoreApplication app(argc, argv);
    kh::test::DesktopSession desktop;
    kh::gDesktop = &desktop;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kh::gDesktop = nullptr;
    return 0;
}
