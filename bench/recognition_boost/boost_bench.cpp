// Learned-correction rewriting of a long recognised text with the most records the voice road
// passes (100 active records), and the token diff of a long correction.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/debug_log.h"
#include "recognition_boost/recognition_boost_extractor.h"
#include "recognition_boost/recognition_boost_post_processor.h"

using namespace kh;

namespace {

// Builds 100 active records with distinct counts from 100 down to 1. Every fifth one (i = 4, 9,
// ...) has a Latin term with two readings, the other 80 a word with one Chinese reading.
std::vector<StoredRecognitionHotword> records() {
    static const char* const han[] = {"克劳德",   "扣的", "吉特",   "哈布",   "派森",   "杰森",  "泰普",
                                      "斯克瑞普", "诺德", "瑞克特", "维特",   "康帕斯", "多克",  "库伯",
                                      "特拉",     "佛姆", "雷迪斯", "莫恩哥", "波斯特", "格雷斯"};
    std::vector<StoredRecognitionHotword> out;
    for (int i = 0; i < 100; ++i) {
        StoredRecognitionHotword h;
        h.state = RecognitionBoostHotwordState::active;
        h.count = 100 - i;
        if (i % 5 == 4) {
            h.word = "Term" + std::to_string(i) + " Kit";
            h.readings = {"term " + std::to_string(i) + " kid", "turn" + std::to_string(i) + " kit"};
        } else {
            h.word = "Word" + std::to_string(i);
            // Adding i / 20 shifts the second name by one for each block of 20, so the pairs do
            // not repeat: i = 0 joins names 0 and 0, i = 20 joins names 0 and 1.
            h.readings = {std::string(han[i % 20]) + han[(i / 20 + i) % 20] + "了"};
        }
        out.push_back(std::move(h));
    }
    return out;
}

std::string text3000(bool withMatches) {
    // The first sentence contains readings of records 20, 4 and 22, in that order; changing the
    // names or the formula in records() can silently turn it into a text without matches.
    const std::string sentence =
        withMatches ? "帮我用克劳德扣的了打开这个项目然后运行 term 4 kid 再检查一下吉特哈布了的状态，"
                    : "帮我打开这个项目然后运行所有的测试再检查一下当前分支的状态和最近的提交记录，";
    std::string t;
    while (true) {
        // Stop before passing 3,000 characters (each CJK character is three bytes here).
        std::string next = t + sentence;
        // The measure is bytes divided by three, so the 111-byte matching sentence fits 81 times
        // (8,991 bytes).
        if (next.size() / 3 > 3000) break;
        t = std::move(next);
    }
    return t;
}

// The library may call a benchmark function several times while it settles the iteration count;
// the static flag keeps the path override to one call.
void redirectLog() {
    static bool done = false;
    if (!done) {
        kh::DebugLog::overridePathForTesting(std::filesystem::temp_directory_path() /
                                             "kh_recognition_boost_bench.log");
        done = true;
    }
}

void BM_Rewrite3000CharsWith100Records(benchmark::State& state) {
    redirectLog();
    const auto recs = records();
    const std::string text = text3000(state.range(0) != 0);
    // Summed over all iterations and divided by their number at the end, which gives the words
    // reported per pass.
    std::size_t used = 0;
    for (auto _ : state) {
        auto out = RecognitionBoostPostProcessor::apply(
            text, recs, [&](const std::vector<std::string>& w) { used += w.size(); });
        benchmark::DoNotOptimize(out);
    }
    state.counters["usedWords"] = static_cast<double>(used) / static_cast<double>(state.iterations());
}
// Argument 1 runs the text with matches, 0 the one without, which shows the cost of searching
// alone.
BENCHMARK(BM_Rewrite3000CharsWith100Records)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The texts differ in 20 separate places, one per sentence, with equal text between them, so the
// diff has to realign after each replacement.
void BM_ExtractLongCorrection(benchmark::State& state) {
    std::string asr, revised;
    for (int i = 0; i < 20; ++i) {
        asr += "帮我在克劳德里面打开这个项目，";
        revised += "帮我在Claude里面打开这个项目，";
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(RecognitionBoostExtractor::extract(asr, revised));
}
BENCHMARK(BM_ExtractLongCorrection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
