// The recognition post-processing chain of subsystem text normalisation on dictated sentences:
// inverse text normalisation with the merging of spelled letters, the punctuation fixer and the
// programming-term normaliser, in the order the voice chain runs them.

#include "textnorm/chinese_itn.h"
#include "textnorm/programming_text.h"
#include "textnorm/punctuation_fixer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string>& sentences() {
    static const std::vector<std::string> s = {
        // About sixty characters each: numbers, dates, times, money, code terms.
        "帮我把二零二四年三月五日下午三点半的会议改到明天上午十点三十，预算大概三百五十万元左右，参会的有二十"
        "一个人。",
        "把 use state 换成 use reducer，然后在 src 斜杠 app 点 ts 里面把端口改成八零八零，版本升级到 v "
        "一点二点三。",
        "这个接口的超时时间设成三点五秒，重试三到五次，失败率控制在百分之零点五以内，否则就回滚到上一个版本吧"
        "。",
        "我们今年的营收增长了百分之三十五，利润是两千五百万，员工从一百二十人增加到三百人，明年目标翻一番好"
        "吗",
        "请在 A P I "
        "文档里补充说明：请求体最大十兆，每分钟最多六十次调用，返回码四零四表示资源不存在，五零三表示服务繁忙"
        "。",
    };
    return s;
}

const std::vector<std::string>& terms() {
    static const std::vector<std::string> t = {"useState", "useReducer", "KestreliaHost", "textnorm",
                                               "ChineseITN"};
    return t;
}

std::string chain(const std::string& text) {
    std::string out = kh::ITNPostProcessor::mergeSpelledLetters(
        kh::ChineseITN::normalize(text, kh::ChineseITNConfig::defaultConfig()));
    out = kh::RecognitionPunctuationPostProcessor::apply(out);
    return kh::ProgrammingTextPostProcessor::analyze(out, terms()).text;
}

// One sixty-character utterance through the whole chain.
void BM_ChainUtterance(benchmark::State& state) {
    const std::string& text = sentences()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state)
        benchmark::DoNotOptimize(chain(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ChainUtterance)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// ITN alone on the same utterances.
void BM_NormalizeUtterance(benchmark::State& state) {
    const std::string& text = sentences()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::ChineseITN::normalize(text, kh::ChineseITNConfig::defaultConfig()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NormalizeUtterance)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The programming-term stage alone, on the text as it reaches it.
void BM_ProgrammingUtterance(benchmark::State& state) {
    const std::string text = kh::RecognitionPunctuationPostProcessor::apply(
        kh::ITNPostProcessor::mergeSpelledLetters(kh::ChineseITN::normalize(
            sentences()[static_cast<std::size_t>(state.range(0))], kh::ChineseITNConfig::defaultConfig())));
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::ProgrammingTextPostProcessor::analyze(text, terms()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ProgrammingUtterance)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Throughput over a batch of utterances (each its own call, as the voice chain makes them).
void BM_ChainThroughput(benchmark::State& state) {
    std::size_t bytes = 0;
    for (const auto& s : sentences())
        bytes += s.size();
    for (auto _ : state)
        for (const auto& s : sentences())
            benchmark::DoNotOptimize(chain(s));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ChainThroughput)->Unit(benchmark::kMicrosecond);

// A long dictation (about 2,000 characters) in one call.
void BM_ChainLongText(benchmark::State& state) {
    std::string text;
    while (text.size() < 6000)
        for (const auto& s : sentences())
            text += s;
    for (auto _ : state)
        benchmark::DoNotOptimize(chain(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ChainLongText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
