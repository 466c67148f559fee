// Codex rollout reading timings:
//   BM_ParseRolloutTail          re-parsing a full 256 KiB tail of a streaming agent turn (the work of
//                                every scan of a changed log; bytes per second; target: at least
//                                100 MB/s on one core);
//   BM_ParseRolloutToolOutputs   the same with large tool outputs (few, long lines);
//   BM_TailReaderAppend          one refresh after an append of about 2 KiB to a 256 KiB tail;
//   BM_TailReaderUnchanged2000   refreshing 2,000 followed logs where nothing changed (one stat each).

#include "agents/monitors/codex_jsonl_tail_reader.h"
#include "agents/monitors/codex_rollout_record.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kh {
namespace {

namespace fs = std::filesystem;

// A realistic mix of records, repeated until the tail is full, cut at a line start.
std::string rolloutTail(std::size_t bytes, std::size_t outputSize) {
    // A run of one plain letter needs no JSON escaping, so it can be spliced between the raw
    // string pieces below and the record stays valid at whatever size the caller asks for.
    const std::string output(outputSize, 'o');
    const std::string turn =
        R"({"timestamp":"2025-06-01T10:15:31.101Z","type":"turn_context","payload":{"cwd":"/home/u/src/app","approval_policy":"on-request","sandbox_policy":{"mode":"workspace-write"},"model":"gpt-5-codex","effort":"medium","summary":"auto"}})"
        "\n"
        R"({"timestamp":"2025-06-01T10:15:32.202Z","type":"event_msg","payload":{"type":"task_started","model_context_window":272000}})"
        "\n"
        R"({"timestamp":"2025-06-01T10:15:33.303Z","type":"event_msg","payload":{"type":"user_message","message":"Please fix the failing test in the parser and explain what went wrong.","images":[]}})"
        "\n"
        R"({"timestamp":"2025-06-01T10:15:34.404Z","type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":"**Looking at the parser** I will read the test first."}],"content":null,"encrypted_content":"gAAAAABo0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"}})"
        "\n"
        R"({"timestamp":"2025-06-01T10:15:35.505Z","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"rg -n parse src | head -50\"],\"workdir\":\"/home/u/src/app\"}","call_id":"call_AbCdEf0123456789"}})"
        "\n"
        R"({"timestamp":"2025-06-01T10:15:36.606Z","type":"response_item","payload":{"type":"function_call_output","call_id":"call_AbCdEf0123456789","output":")" +
        output +
        R"("}})"
        "\n"
        R"({"timestamp":"2025-06-01T10:15:37.707Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":51234,"cached_input_tokens":40960,"output_tokens":2345,"reasoning_output_tokens":1024,"total_tokens":53579},"last_token_usage":{"input_tokens":12345,"cached_input_tokens":10240,"output_tokens":456,"reasoning_output_tokens":128,"total_tokens":12801},"model_context_window":258400},"rate_limits":{"primary":{"used_percent":12.0,"window_minutes":300,"resets_in_seconds":9000},"secondary":{"used_percent":40.0,"window_minutes":10080,"resets_in_seconds":400000}}}})"
        "\n"
        R"({"timestamp":"2025-06-01T10:15:38.808Z","type":"event_msg","payload":{"type":"agent_message","message":"The test failed because the parser dropped the last line; fixed and verified."}})"
        "\n"
        R"({"timestamp":"2025-06-01T10:15:39.909Z","type":"event_msg","payload":{"type":"task_complete","last_agent_message":"Fixed."}})"
        "\n";
    // Only whole turns are added, so the result starts at a record, ends with a newline and may
    // fall well short of the limit. A limit smaller than one turn gives an empty string.
    std::string tail;
    while (tail.size() + turn.size() <= bytes)
        tail += turn;
    return tail;
}

// Shared body of the two parse benchmarks, which differ only in the size of the tool output inside
// each turn. The text and the time given to the parser are fixed before the loop, so every
// iteration parses the same input and no file reading is timed.
void parseBench(benchmark::State& state, std::size_t outputSize) {
    const std::string tail = rolloutTail(CodexJSONLTailReader::kDefaultMaxTailBytes - 1, outputSize);
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state) {
        auto info = parseCodexTail(tail, now);
        // Keeps the parsed result observable; otherwise the optimiser could drop work whose
        // outcome nobody uses.
        benchmark::DoNotOptimize(info);
    }
    // Counts the text's real length rather than the requested limit, since the whole-turn rule in
    // rolloutTail leaves a gap that would inflate the rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tail.size()));
}

// With 600 bytes of output a turn is about 2.8 KB, so a 256 KiB tail holds about 94 turns of nine
// records each: many short lines.
void BM_ParseRolloutTail(benchmark::State& state) {
    parseBench(state, 600);
}
BENCHMARK(BM_ParseRolloutTail);

// With 20,000 bytes of output a turn is about 22 KB, so only 11 turns fit, or 99 lines. Comparing
// the two results separates the cost per record from the cost per byte.
void BM_ParseRolloutToolOutputs(benchmark::State& state) {
    parseBench(state, 20'000);
}
BENCHMARK(BM_ParseRolloutToolOutputs);

// Owns a fresh directory for one benchmark run. Declare it before the streams and readers that use
// its files, so that it is destroyed after them.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // This must be a writable array, not a pointer to a literal: mkdtemp replaces the X
        // characters in place. The path member then keeps its own copy of the name.
        char tmpl[] = "/tmp/kh-monitors-bench-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempFolder() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void BM_TailReaderAppend(benchmark::State& state) {
    TempFolder dir;
    const auto file = (dir.path / "rollout.jsonl").string();
    std::ofstream(file, std::ios::binary) << rolloutTail(CodexJSONLTailReader::kDefaultMaxTailBytes, 600);
    const std::string chunk = rolloutTail(2048, 100);
    CodexJSONLTailReader reader;
    // An untimed first read, so the timed calls measure a reader that has already met this file.
    reader.refresh(file);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    for (auto _ : state) {
        // Writing is kept off the clock. The flush hands the stream's buffer to the system before
        // the refresh, as the stream stays open through the loop.
        state.PauseTiming();
        out << chunk << std::flush;
        state.ResumeTiming();
        auto snap = reader.refresh(file);
        benchmark::DoNotOptimize(snap);
    }
}
BENCHMARK(BM_TailReaderAppend);

void BM_TailReaderUnchanged2000(benchmark::State& state) {
    TempFolder dir;
    CodexJSONLTailReader reader;
    std::vector<std::string> files;
    // At this limit three turns fit, so each log is about 7 KB.
    const std::string content = rolloutTail(8192, 200);
    for (int i = 0; i < 2000; ++i) {
        // Spreads the logs over 20 folders of 100: number 250, for example, goes into folder 2.
        const auto folder = dir.path / std::to_string(i / 100);
        fs::create_directories(folder);
        files.push_back((folder / ("rollout-" + std::to_string(i) + ".jsonl")).string());
        std::ofstream(files.back(), std::ios::binary) << content;
        // The first refresh of each log happens here, outside the timing, with the same path
        // string the loop uses later. One reader follows all the logs.
        reader.refresh(files.back());
    }
    for (auto _ : state) {
        for (const auto& f : files) {
            auto snap = reader.refresh(f);
            benchmark::DoNotOptimize(snap);
        }
    }
    // One item is one log refreshed, so the rate reads as refreshes per second while the reported
    // time covers a whole pass over 2,000 logs.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_TailReaderUnchanged2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kh

BENCHMARK_MAIN();
