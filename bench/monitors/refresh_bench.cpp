// Codex session monitor refresh timings over a CODEX_HOME of 2,000 session folders, one rollout
// log each, all recent:
//   BM_ScanUnchanged            a scan after file events (no open-file probe) where no log
//                               changed (target: under 20 ms);
//   BM_ScanUnchangedWithProbe   the timer's scan, which also reads every codex process's open
//                               files from /proc;
//   BM_ScanOneChangedLog        a scan after one log grew by one record.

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
