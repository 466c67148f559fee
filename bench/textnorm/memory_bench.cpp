// Peak heap of inverse text normalisation on long hostile texts, per input byte. Its own program
// because the heap accounting (every malloc counted) would slow the speed benchmarks down.

#include "malloc_accounting.h"
#include "textnorm/chinese_itn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

// Texts of about `bytes` bytes built by repeating one shape: the shapes that make the normaliser
// hold the most per input byte (long runs without a place to cut, dense whitelist phrases, ranges
// that expand, characters that need grapheme segmentation).
std::string hostileText(int shape, std::size_t bytes) {
    static const char* const kUnits[] = {
        "1234567890",                      // 0: ASCII digits, no place to cut
        "一二三四五六七八九零",            // 1: one spoken digit string
        "三百五十二万零七百",              // 2: numerals with units, no break
        "一个",                            // 3: a whitelist phrase everywhere
        "三五十一二三十五六五百二三",      // 4: spoken ranges
        "e\u0301\u0915\u094D\u0937",       // 5: clusters (combining marks, conjuncts)
        "我有三个苹果和两千五百万元",      // 6: sentences without punctuation
        "二零二四年三月五日下午三点半，",  // 7: dates and times with breaks
    };
    std::string unit = kUnits[shape];
    std::string text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes)
        text += unit;
    return text;
}

// Peak heap above the input during one normalisation, per input byte (the output included). The
// normaliser works in bounded pieces, so this stays a small constant whatever the text.
void BM_NormalizeMemory(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const std::size_t bytes = static_cast<std::size_t>(state.range(1)) << 20;
    const kh::ChineseITNConfig config = state.range(2) == 0 ? kh::ChineseITNConfig::defaultConfig()
                                                            : kh::ChineseITNConfig::weTextOfficialTest();
    const std::string text = hostileText(shape, bytes);
    double worst = 0;
    for (auto _ : state) {
        const std::size_t before = kh::bench::heapInUse();
        kh::bench::resetHeapPeak();
        {
            const std::string out = kh::ChineseITN::normalize(text, config);
            benchmark::DoNotOptimize(out.data());
        }
        const double perByte =
            static_cast<double>(kh::bench::heapPeak() - before) / static_cast<double>(text.size());
        worst = std::max(worst, perByte);
    }
    state.counters["peak_bytes_per_input_byte"] = worst;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NormalizeMemory)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {4}, {0, 1}})
    ->Args({0, 30, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
