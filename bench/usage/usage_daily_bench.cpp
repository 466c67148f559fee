// The local AI usage figures of a generated Claude Code history (KH_USAGE_BENCH_MB, default 200 MB,
// in 500 sessions over 30 days), computed in-process by the usage ledger and, side by side, by the
// pinned `ccusage claude daily --json --breakdown --offline --no-color --timezone UTC --since …`
// (what the application ran every five minutes before). Prints:
//   first_s, first_peak_MB     a first full report from nothing (time; the process's peak resident
//                              memory right after it, which is before ccusage runs)
//   append_ms                  a refresh after 1 MB was appended to one session (median of 5)
//   unchanged_ms               a refresh with nothing changed (median of 20)
//   ccusage_s, ccusage_peak_MB the pinned tool's run (time; the child's peak resident memory)
//   ratio                      ccusage_s / first_s
//   figures_agree              1 when both give the same tokens per day and model, and costs within 1e-6
// KH_USAGE_BENCH_NO_CCUSAGE=1 leaves the tool out (the last four figures).
//
// `kh_usage_bench --first-report-only` makes the first full report once and exits, so a whole-process
// measurement (/usr/bin/time -v) sees its time and peak memory alone.

#include "base/json_util.h"
#include "base/process_runner.h"
#include "usage/local_ai_usage_service.h"
#include "usage/pricing.h"
#include "usage/usage_ledger.h"

#include <benchmark/benchmark.h>

#include <QDate>
#include <QDateTime>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace kh {
namespace {

namespace fs = std::filesystem;

// One string serves both sides: ccusage gets it as it stands and the ledger as the number
// 20261116, so both start on the same day.
constexpr const char* kSince = "20261116";  // 30 days: 2026-11-16 … 2026-12-15
// sessionLines picks from this list with rng() % 3, so a change in its length has to be made there
// too.
const char* kModels[] = {"claude-sonnet-4-20250514", "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001"};

// Writes whole user and assistant pairs until at least the wanted number of bytes is reached, so
// the result runs over by up to one round. serial is advanced in the caller's variable, which lets
// repeated calls for one session go on with new ids.
std::string sessionLines(std::mt19937& rng, int session, int& serial, std::size_t bytes) {
    const std::string pad(1500, 'w');
    std::string out;
    while (out.size() < bytes) {
        // Offsets 0 to 29 give 16 November to 15 December. Each pair draws its own day, so one
        // session is spread over the month and its lines are not in time order.
        const QDate day = QDate(2026, 11, 16).addDays(int(rng() % 30));
        char time[64];
        std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", day.year(), day.month(),
                      day.day(), int(rng() % 24), int(rng() % 60), int(rng() % 60));
        // The user line carries no usage figures; it is 200 to 1399 characters of filler that a
        // reader has to get past.
        const std::string user = std::string(R"({"type":"user","timestamp":")") + time +
                                 R"(","message":{"role":"user","content":")" +
                                 pad.substr(0, 200 + rng() % 1200) + "\"}}\n";
        const std::string id = std::to_string(session) + "-" + std::to_string(serial++);
        const std::string assistant =
            std::string(R"({"type":"assistant","timestamp":")") + time + R"(","requestId":"req_)" + id +
            R"(","message":{"id":"msg_)" + id + R"(","model":")" + kModels[rng() % 3] +
            R"(","usage":{"input_tokens":)" + std::to_string(rng() % 5000) +
            R"(,"cache_creation_input_tokens":)" + std::to_string(rng() % 20000) +
            R"(,"cache_read_input_tokens":)" + std::to_string(rng() % 150000) + R"(,"output_tokens":)" +
            std::to_string(rng() % 4000) + R"(},"content":[{"type":"text","text":")" +
            pad.substr(0, 100 + rng() % 1400) + "\"}]}}\n";
        out += user;
        out += assistant;
        // serial has already moved on, so the pair with id 6 is the first to be doubled, then 56,
        // 106 and so on, about 2 percent. Both tools must treat the repeat alike for their figures
        // to agree.
        if (serial % 50 == 7) out += assistant;  // a streamed duplicate: same message and request id
    }
    return out;
}

// The size is part of the folder's name, so corpora of different sizes lie side by side.
// makeCorpus reads the same variable with the same default, and the two have to stay in step.
fs::path corpusRoot() {
    const char* env = std::getenv("KH_USAGE_BENCH_MB");
    const std::size_t megabytes = env ? std::size_t(std::atoi(env)) : 200;
    return fs::temp_directory_path() / ("kh-usage-bench-30d-" + std::to_string(megabytes));
}

// An existing corpus is reused on the strength of the stamp file alone, so after a change to the
// generator the old folder must be deleted by hand. A folder without the stamp was left half
// written and is made anew.
fs::path makeCorpus() {
    const fs::path root = corpusRoot();
    const fs::path stamp = root / "complete";
    if (fs::exists(stamp)) return root;
    fs::remove_all(root);
    const char* env = std::getenv("KH_USAGE_BENCH_MB");
    const std::size_t megabytes = env ? std::size_t(std::atoi(env)) : 200;
    // One generator with a fixed seed runs through all sessions, so the content of each depends on
    // those before it.
    std::mt19937 rng(42);
    for (int s = 0; s < 500; ++s) {
        // The 500 sessions are dealt out over 40 projects: session 7 and session 47 both go to
        // -home-u-proj-7.
        const fs::path dir = root / "projects" / ("-home-u-proj-" + std::to_string(s % 40));
        fs::create_directories(dir);
        // Starting again from 0 is fine because each id begins with the session number, as in 7-0.
        // At 200 MB each session gets at least 419,430 bytes.
        int serial = 0;
        std::ofstream(dir / ("session-" + std::to_string(s) + ".jsonl"), std::ios::binary)
            << sessionLines(rng, s, serial, megabytes * 1024 * 1024 / 500);
    }
    // Written last, so that it exists only once the loop over the sessions has ended.
    std::ofstream(stamp) << "ok";
    return root;
}

// The ledger is given the projects folder itself, while ccusage gets the folder above it through
// CLAUDE_CONFIG_DIR.
UsageLedger::Roots rootsOf(const fs::path& root) {
    return {{root / "projects"}, {}};
}

// Midnight UTC two days before kSince, in milliseconds, so nothing from the reported days falls
// before it. It has to move along if kSince is set earlier.
std::int64_t keepFrom() {
    return QDateTime(QDate(2026, 11, 14), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
}

// The refresh comes first because the report is made from what the ledger holds; the benchmark
// times the two together.
UsageLedger::Report refreshAndReport(UsageLedger& ledger, const fs::path& root,
                                     const PricingCatalog& pricing) {
    ledger.refresh(rootsOf(root), keepFrom());
    return ledger.report("UTC", std::atoi(kSince), pricing);
}

// ru_maxrss is a high-water mark that does not fall again, so the moment of the call matters. For
// RUSAGE_CHILDREN it is the largest single child waited for, not a sum.
double peakMegabytes(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Sorts its own copy. An even count gives the upper of the two middle values, so 20 runs yield the
// 11th smallest; an empty list, as with zero append runs, gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Returns nothing when the run fails. The environment variable points the tool at the generated
// corpus instead of the user's own history, and output is limited to 64 MiB.
std::optional<std::vector<UsageDayRow>> ccusageRows(const fs::path& root) {
    ProcessOptions options;
    options.timeout = std::chrono::minutes(30);
    options.maxOutputBytes = 64u << 20;
    options.environment["CLAUDE_CONFIG_DIR"] = root.string();
    const auto r =
        runProcess({KH_SOURCE_DIR "/tools/ccusage/ccusage", "claude", "daily", "--json", "--breakdown",
                    "--offline", "--no-color", "--timezone", "UTC", "--since", kSince},
                   options);
    if (!r.ok()) return std::nullopt;
    return LocalAIUsageService::parseReport(r.out);
}

// Days are compared by position, so both lists must be in the same order. Models are matched by
// name, so their order within a day does not matter. A day without a breakdown on either side
// counts as a difference.
bool sameFigures(const std::vector<UsageDayRow>& ours, const std::vector<UsageDayRow>& theirs) {
    if (ours.size() != theirs.size()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (ours[i].date != theirs[i].date || ours[i].totalTokens != theirs[i].totalTokens) return false;
        if (!ours[i].modelBreakdowns || !theirs[i].modelBreakdowns) return false;
        std::map<std::string, UsageModelBreakdown> a, b;
        for (const auto& m : *ours[i].modelBreakdowns)
            a[m.modelName] = m;
        for (const auto& m : *theirs[i].modelBreakdowns)
            b[m.modelName] = m;
        if (a.size() != b.size()) return false;
        // The maps have the same size here, so finding every name of b in a proves that the sets
        // of models are equal.
        for (const auto& [name, m] : b) {
            const auto it = a.find(name);
            // The tolerance is absolute below a cost of 1 and relative above it: a cost of 250 may
            // differ by 0.00025.
            if (it == a.end() || it->second.counts != m.counts ||
                std::fabs(it->second.cost - m.cost) > 1e-6 * std::max(1.0, m.cost))
                return false;
        }
    }
    return true;
}

// One ledger goes through all the refreshes: from empty, after each append, then unchanged. The
// order matters, as each step builds on what the ledger has read before, and ours is kept from the
// first step for the comparison with ccusage.
void BM_UsageReportSideBySide(benchmark::State& state) {
    const fs::path root = makeCorpus();
    const PricingCatalog pricing = PricingCatalog::bundledDefaults();
    for (auto _ : state) {
        UsageLedger ledger;
        const auto t0 = std::chrono::steady_clock::now();
        const auto ours = refreshAndReport(ledger, root, pricing);
        const auto t1 = std::chrono::steady_clock::now();
        const double firstSeconds = seconds(t0, t1);
        state.counters["first_s"] = firstSeconds;
        state.counters["first_peak_MB"] = peakMegabytes(RUSAGE_SELF);

        const fs::path session = root / "projects" / "-home-u-proj-7" / "session-7.jsonl";
        std::mt19937 rng(7);
        // Far above the serials in the generated file, so the appended ids do not repeat any that
        // are already there.
        int serial = 1'000'000;
        const auto originalSize = fs::file_size(session);
        std::vector<double> append, unchanged;
        const int appendRuns =
            std::getenv("KH_USAGE_BENCH_APPENDS") ? std::atoi(std::getenv("KH_USAGE_BENCH_APPENDS")) : 5;
        for (int i = 0; i < appendRuns; ++i) {
            // The temporary stream is closed at the end of this statement, so the data is written
            // and generating it is over before the clock starts.
            std::ofstream(session, std::ios::binary | std::ios::app)
                << sessionLines(rng, 7, serial, 1u << 20);
            const auto a = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(refreshAndReport(ledger, root, pricing));
            append.push_back(seconds(a, std::chrono::steady_clock::now()) * 1000);
        }
        // The last append has already been taken in by the loop above, so even the first of these
        // runs finds nothing new.
        for (int i = 0; i < 20; ++i) {
            const auto a = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(refreshAndReport(ledger, root, pricing));
            unchanged.push_back(seconds(a, std::chrono::steady_clock::now()) * 1000);
        }
        state.counters["append_ms"] = median(append);
        state.counters["unchanged_ms"] = median(unchanged);
        // ccusage must read the same lines that ours was computed from, and the stamped corpus is
        // used again by later runs.
        fs::resize_file(session, originalSize);  // the history as the first report saw it

        // Only the variable's presence is tested, so even the value 0 leaves the tool out. The
        // iteration time still has to be set before continue, as the benchmark uses manual time.
        if (std::getenv("KH_USAGE_BENCH_NO_CCUSAGE")) {  // in-process figures only
            state.SetIterationTime(firstSeconds);
            continue;
        }
        const auto c0 = std::chrono::steady_clock::now();
        const auto theirs = ccusageRows(root);
        const double ccusageSeconds = seconds(c0, std::chrono::steady_clock::now());
        state.counters["ccusage_s"] = ccusageSeconds;
        state.counters["ccusage_peak_MB"] = peakMegabytes(RUSAGE_CHILDREN);
        state.counters["ratio"] = firstSeconds > 0 ? ccusageSeconds / firstSeconds : 0;
        // A failed ccusage run also gives 0 here, the same as differing figures.
        state.counters["figures_agree"] = theirs && sameFigures(ours.claude, *theirs) ? 1 : 0;
        state.SetIterationTime(firstSeconds);
    }
}
BENCHMARK(BM_UsageReportSideBySide)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kh

// The flag is looked for before the benchmark library sees the arguments, since
// ReportUnrecognizedArguments would reject it.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--first-report-only") == 0) {
            // If the corpus does not exist yet it is generated in this process and counts towards
            // a whole-process measurement, so it should be made by an earlier run.
            const auto root = kh::makeCorpus();
            kh::UsageLedger ledger;
            const auto report = kh::refreshAndReport(ledger, root, kh::PricingCatalog::bundledDefaults());
            std::printf("%zu days\n", report.claude.size());
            // An empty report gives exit code 1, so a script can tell that no usage was found.
            return report.claude.empty() ? 1 : 0;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
