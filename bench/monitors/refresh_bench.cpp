// Codex session monitor refresh timings over a CODEX_HOME of 2,000 session folders, one rollout
// log each, all recent:
//   BM_ScanUnchanged            a scan after file events (no open-file probe) where no log
//                               changed (target: under 20 ms);
//   BM_ScanUnchangedWithProbe   the timer's scan, which also reads every codex process's open
//                               files from /proc;
//   BM_ScanOneChangedLog        a scan after one log grew by one record;
//   BM_ScanUnchangedAfterPrompt an unchanged scan while a prompt noted for one log keeps it hot.
//
// Release build, Dec 2026, 8-vCPU VM where one system call costs 1-5 us, load average 12-18
// from other builds (medians of 3; CPU time):
//                                 before      after
//   BM_ScanUnchanged              44-52 ms    0.7-1.0 ms
//   BM_ScanUnchangedWithProbe     52-82 ms    13-19 ms (the /proc probe is nearly all of it)
//   BM_ScanOneChangedLog          44-48 ms    3-5 ms
//   BM_ScanUnchangedAfterPrompt   169 ms      0.9 ms
// Before, every scan listed and stat'ed every session folder (7 system calls per folder, two
// thirds of the time), copied and compared every session, and with a prompt noted resolved every
// log's path through the file system. Now the folders are watched, unchanged logs are checked
// against the published sessions in place, and logs' resolved paths come from the root's.

#include "agents/monitors/codex_session_monitor.h"
#include "agents/monitors/process_probes.h"
#include "base/clock.h"
#include "platform/process_table.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace kh {
namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 2000;

struct Fixture {
    fs::path root;
    fs::path codexHome;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<CodexSessionMonitor> monitor;
    fs::path lastLog;
    std::string lastId;

    explicit Fixture(bool liveProbe) {
        root = fs::temp_directory_path() / ("kh-monitor-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        codexHome = root / "codex";
        setenv("HOME", root.c_str(), 1);
        clock = std::make_unique<FakeClock>(std::chrono::system_clock::now());
        for (int i = 0; i < kFolders; ++i) {
            const std::string id = "00000000-0000-4000-8000-" +
                                   std::string(12 - std::to_string(i).size(), '0') + std::to_string(i);
            const auto dir = codexHome / "sessions" / "2025" / std::to_string(1 + i % 12) / std::to_string(i);
            fs::create_directories(dir);
            lastLog = dir / ("rollout-2025-06-15T10-00-00-" + id + ".jsonl");
            lastId = id;
            std::ofstream(lastLog)
                << R"({"timestamp":"2025-06-15T10:00:00Z","type":"session_meta","payload":{"id":")" << id
                << R"(","cwd":"/w","originator":"codex_cli_rs"}})"
                << "\n"
                << R"({"timestamp":"2025-06-15T10:00:01Z","type":"turn_context","payload":{"model":"gpt-5-codex"}})"
                << "\n"
                << R"({"timestamp":"2025-06-15T10:00:02Z","type":"event_msg","payload":{"type":"task_complete"}})"
                << "\n";
        }
        CodexSessionMonitor::Options options;
        options.clock = clock.get();
        options.dataDir = codexHome;
        options.sidecarDir = root / "tmp";
        options.usageFolder = root / "usage";
        options.watchFiles = false;
        if (!liveProbe) options.attachedProbe = [] { return std::set<std::string>{}; };
        fs::create_directories(options.sidecarDir);
        monitor = std::make_unique<CodexSessionMonitor>(options);
        monitor->scan(true);
    }
    ~Fixture() {
        monitor.reset();
        fs::remove_all(root);
    }
};

void BM_ScanUnchanged(benchmark::State& state) {
    Fixture f(false);
    for (auto _ : state)
        f.monitor->scan(false);
    state.counters["sessions"] = static_cast<double>(f.monitor->sessions().size());
}
BENCHMARK(BM_ScanUnchanged)->Unit(benchmark::kMillisecond);

void BM_ScanUnchangedWithProbe(benchmark::State& state) {
    Fixture f(true);
    for (auto _ : state)
        f.monitor->scan(true);
}
BENCHMARK(BM_ScanUnchangedWithProbe)->Unit(benchmark::kMillisecond);

void BM_ScanUnchangedAfterPrompt(benchmark::State& state) {
    Fixture f(false);
    // A prompt noted for one log keeps its path hot for a day.
    f.monitor->noteUserPrompt("codex-cli:" + f.lastId, f.lastLog.string());
    for (auto _ : state)
        f.monitor->scan(false);
}
BENCHMARK(BM_ScanUnchangedAfterPrompt)->Unit(benchmark::kMillisecond);

void BM_ScanOneChangedLog(benchmark::State& state) {
    Fixture f(false);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(f.lastLog, std::ios::app)
            << R"({"timestamp":"2025-06-15T10:00:03Z","type":"event_msg","payload":{"type":"task_started","n":)"
            << ++n << "}}\n";
        state.ResumeTiming();
        f.monitor->scan(false);
    }
}
BENCHMARK(BM_ScanOneChangedLog)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kh

BENCHMARK_MAIN();
