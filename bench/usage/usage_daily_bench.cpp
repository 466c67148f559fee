// Side by side: per-day, per-model token totals and cost of a generated corpus of Claude Code
// transcripts, computed with the project's transcript reader and with the pinned
// `ccusage daily --offline --json --breakdown`. Corpus size: KH_USAGE_BENCH_MB (default 200) over
// 500 sessions. Reports both times, the ratio and whether the figures agree.
//
// Counting rule that differs: ccusage de-duplicates a record only when it carries both a message
// id and a request id (key "<message id>:<request id>"); the transcript cost here skips any record
// whose request id was seen before. The generated corpus gives every duplicate both ids, so the
// two count the same records.

#include "base/json_util.h"
#include "base/process_runner.h"
#include "usage/pricing.h"
#include "usage/session_transcript_reader.h"
#include "usage/transcript_files.h"
#include "usage/transcript_line.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace kh {
namespace {

namespace fs = std::filesystem;

struct Figures {
    std::int64_t input = 0, output = 0, cacheCreation = 0, cacheRead = 0;
    double cost = 0;
};
using Table = std::map<std::pair<std::string, std::string>, Figures>;  // (day, model)

const char* kModels[] = {"claude-sonnet-4-20250514", "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001"};

fs::path makeCorpus(std::size_t megabytes) {
    const fs::path root = fs::temp_directory_path() / ("kh-usage-bench-" + std::to_string(megabytes));
    const fs::path stamp = root / "complete";
    if (fs::exists(stamp)) return root;
    fs::remove_all(root);
    std::mt19937 rng(42);
    const std::size_t perSession = megabytes * 1024 * 1024 / 500;
    const std::string pad(1500, 'w');
    for (int s = 0; s < 500; ++s) {
        const fs::path dir = root / "projects" / ("-home-u-proj-" + std::to_string(s % 40));
        fs::create_directories(dir);
        std::ofstream out(dir / ("session-" + std::to_string(s) + ".jsonl"), std::ios::binary);
        std::size_t written = 0;
        for (int i = 0; written < perSession; ++i) {
            char time[64];
            std::snprintf(time, sizeof time, "2026-12-%02dT%02d:%02d:%02d.000Z", 1 + int(rng() % 10),
                          int(rng() % 24), int(rng() % 60), int(rng() % 60));
            const std::string user = std::string(R"({"type":"user","timestamp":")") + time +
                                     R"(","message":{"role":"user","content":")" +
                                     pad.substr(0, 200 + rng() % 1200) + "\"}}\n";
            const std::string id = std::to_string(s) + "-" + std::to_string(i);
            const std::string assistant =
                std::string(R"({"type":"assistant","timestamp":")") + time + R"(","requestId":"req_)" + id +
                R"(","message":{"id":"msg_)" + id + R"(","model":")" + kModels[rng() % 3] +
                R"(","usage":{"input_tokens":)" + std::to_string(rng() % 5000) +
                R"(,"cache_creation_input_tokens":)" + std::to_string(rng() % 20000) +
                R"(,"cache_read_input_tokens":)" + std::to_string(rng() % 150000) + R"(,"output_tokens":)" +
                std::to_string(rng() % 4000) + R"(},"content":[{"type":"text","text":")" +
                pad.substr(0, 100 + rng() % 1400) + "\"}]}}\n";
            out << user << assistant;
            written += user.size() + assistant.size();
            if (i % 50 == 7) out << assistant;  // a streamed duplicate: same message and request id
        }
    }
    std::ofstream(stamp) << "ok";
    return root;
}

Table ours(const fs::path& root, const PricingCatalog& pricing) {
    Table table;
    std::set<std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(root / "projects")) {
        if (entry.path().extension() != ".jsonl") continue;
        const auto chunk = ClaudeTranscriptTailReader::readHead(entry.path(), entry.file_size());
        if (!chunk) continue;
        for (const auto& line : chunk->lines) {
            // Only assistant records with usage count: skip the others before parsing (Claude Code
            // writes keys unescaped, so a line without the key holds no usage object).
            if (line.find("\"usage\"") == std::string::npos) continue;
            const auto r = transcript_detail::parseObjectLine(line);
            if (!r || json::getString(*r, "type") != "assistant") continue;
            const auto* message = json::getObject(*r, "message");
            const auto* usage = message ? json::getObject(*message, "usage") : nullptr;
            if (!usage) continue;
            const auto requestId = json::getString(*r, "requestId");
            if (requestId && !seen.insert(*requestId).second) continue;
            const auto time = json::getString(*r, "timestamp");
            const auto model = json::getString(*message, "model");
            if (!time || time->size() < 10 || !model) continue;
            auto& f = table[{time->substr(0, 10), *model}];
            const std::int64_t in = transcript_detail::intOrZero(*usage, "input_tokens");
            const std::int64_t out = transcript_detail::intOrZero(*usage, "output_tokens");
            const std::int64_t cw = transcript_detail::intOrZero(*usage, "cache_creation_input_tokens");
            const std::int64_t cr = transcript_detail::intOrZero(*usage, "cache_read_input_tokens");
            f.input += in;
            f.output += out;
            f.cacheCreation += cw;
            f.cacheRead += cr;
            const auto id = normalizeModelId(*model, pricing);
            if (const auto p = pricing.models.find(id); p != pricing.models.end())
                f.cost += (p->second.input * double(in) + p->second.cacheWrite5m * double(cw) +
                           p->second.cacheRead * double(cr) + p->second.output * double(out)) /
                          1e6;
        }
    }
    return table;
}

std::optional<Table> theirs(const fs::path& root) {
    ProcessOptions options;
    options.timeout = std::chrono::minutes(30);
    options.maxOutputBytes = 64u << 20;
    options.environment["CLAUDE_CONFIG_DIR"] = root.string();
    const auto r =
        runProcess({KH_SOURCE_DIR "/tools/ccusage/ccusage", "claude", "daily", "--json", "--breakdown",
                    "--offline", "--no-color", "--timezone", "UTC", "--since", "20261201"},
                   options);
    if (!r.ok()) return std::nullopt;
    const auto decoded = json::decodeObject(r.out, 64u << 20);
    if (!decoded.value) return std::nullopt;
    Table table;
    for (const auto& day : (*decoded.value)["daily"])
        for (const auto& m : day["modelBreakdowns"]) {
            auto& f = table[{day["date"].get<std::string>(), m["modelName"].get<std::string>()}];
            f.input = m["inputTokens"].get<std::int64_t>();
            f.output = m["outputTokens"].get<std::int64_t>();
            f.cacheCreation = m["cacheCreationTokens"].get<std::int64_t>();
            f.cacheRead = m["cacheReadTokens"].get<std::int64_t>();
            f.cost = m["cost"].get<double>();
        }
    return table;
}

bool same(const Table& a, const Table& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, f] : a) {
        const auto it = b.find(key);
        if (it == b.end()) return false;
        const auto& g = it->second;
        if (f.input != g.input || f.output != g.output || f.cacheCreation != g.cacheCreation ||
            f.cacheRead != g.cacheRead || std::fabs(f.cost - g.cost) > 1e-6 * std::max(1.0, g.cost))
            return false;
    }
    return true;
}

void BM_DailyTotalsSideBySide(benchmark::State& state) {
    const char* env = std::getenv("KH_USAGE_BENCH_MB");
    const fs::path root = makeCorpus(env ? std::size_t(std::atoi(env)) : 200);
    const PricingCatalog pricing = PricingCatalog::bundledDefaults();
    double oursSeconds = 0, theirsSeconds = 0;
    bool agree = false;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const Table a = ours(root, pricing);
        auto t1 = std::chrono::steady_clock::now();
        const auto b = theirs(root);
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds = std::chrono::duration<double>(t1 - t0).count();
        theirsSeconds = std::chrono::duration<double>(t2 - t1).count();
        agree = b && same(a, *b);
        state.SetIterationTime(oursSeconds);
    }
    state.counters["ours_s"] = oursSeconds;
    state.counters["ccusage_s"] = theirsSeconds;
    state.counters["ratio"] = oursSeconds > 0 ? theirsSeconds / oursSeconds : 0;
    state.counters["figures_agree"] = agree ? 1 : 0;
}
BENCHMARK(BM_DailyTotalsSideBySide)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kh

BENCHMARK_MAIN();
