// Costs of the shared helpers that sit on hot paths: one debug-log line, one settings write,
// strict JSON decoding, grapheme-safe cutting, the fake clock and one short child process.

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/json_util.h"
#include "base/process_runner.h"
#include "base/settings.h"
#include "base/text_utf8.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

namespace {

// Owns a temporary folder: made by the constructor, removed with its contents by the destructor.
struct ScratchDir {
    ScratchDir() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a string it can
        // change. On failure the program aborts, as there would be no folder to write to.
        std::string tmpl = (std::filesystem::temp_directory_path() / "kh-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~ScratchDir() {
        // With an error code, remove_all reports failure instead of throwing; an exception leaving
        // a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// The first call makes the folder and later calls share it, so each benchmark must use its own
// file name. It is removed at normal program exit.
std::filesystem::path scratchDir() {
    static ScratchDir dir;
    return dir.path;
}

// In the four-thread run each thread sets the same path. The benchmark loop starts only when all
// threads have reached it, so no line is logged before the path is set.
void BM_DebugLogLine(benchmark::State& state) {
    kh::DebugLog::overridePathForTesting(scratchDir() / "kestrelia.log");
    for (auto _ : state)
        kh::debugLog("[Bench] a typical line of about sixty bytes for the log file");
}
BENCHMARK(BM_DebugLogLine)->Threads(1)->Threads(4);

void BM_SettingsSetPersisted(benchmark::State& state) {
    kh::SettingsStore store(scratchDir() / "settings.json");
    kh::registerStandardDefaults(store);
    // Thirty extra entries are stored before timing starts, so the timed writes work on a store
    // that is not nearly empty.
    for (int i = 0; i < 30; ++i)
        store.set("key" + std::to_string(i), "value");
    // Counting up makes each write store a new value, so none can be skipped as unchanged.
    std::int64_t n = 0;
    for (auto _ : state)
        store.set("hotkeyKeyCode", ++n);
}
BENCHMARK(BM_SettingsSetPersisted);

void BM_SettingsTypedRead(benchmark::State& state) {
    kh::SettingsStore store({});
    kh::registerStandardDefaults(store);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.boolValue("claudeIntegrationEnabled"));
}
BENCHMARK(BM_SettingsTypedRead);

void BM_JsonDecodeObject(benchmark::State& state) {
    std::string text = "{\"records\":[";
    // The first record gets no leading comma, which strict JSON would reject.
    for (int i = 0; i < state.range(0); ++i)
        text +=
            (i ? "," : "") +
            std::string(
                R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","text":"你好世界 hello","n":12.5,"ok":true})");
    text += "]}";
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::json::decodeObject(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonDecodeObject)->Arg(10)->Arg(500);

void BM_CutToBytesAtGrapheme(benchmark::State& state) {
    // One repeat is 36 bytes: 13 for the Chinese text and its space, 4 for the accented e and its
    // space, 19 for the joined emoji and its space. The whole is 720 bytes, and the limit of 120
    // falls in the fourth repeat (3 × 36 + 12), right after its Chinese characters.
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "语音输入 e\u0301 \U0001F468\u200D\U0001F469\u200D\U0001F467 ";
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::utf8::cutToBytesAtGrapheme(text, 120));
}
BENCHMARK(BM_CutToBytesAtGrapheme);

void BM_FakeClockAdvance(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh clock for each iteration keeps timers from piling up. Periods run from 100 to
        // 199 ms, so within the 60 virtual seconds the shortest is due 600 times and the longest
        // 301 times.
        kh::FakeClock clock;
        int fired = 0;
        for (int i = 0; i < 100; ++i)
            clock.repeating(std::chrono::milliseconds(100 + i), [&] { ++fired; });
        clock.advance(std::chrono::seconds(60));
        benchmark::DoNotOptimize(fired);
    }
}
BENCHMARK(BM_FakeClockAdvance);

// The child does no work of its own, so the figure is the cost of starting a process and
// collecting its result.
void BM_RunTrue(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::runProcess({"/bin/true"}));
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond);

}  // namespace

// The library's own main(), so no Qt application object exists while these benchmarks run.
BENCHMARK_MAIN();
