// The local recogniser's work around the runtime, measured over the stand-in runtime: one
// 3,200-sample feed through the two-pass bridge (every 200 ms while speaking; the figure includes
// the stand-in's own voice detection), the hotword text and hashes made before every utterance,
// the offline recogniser's WAV reading and the benchmark socket's decoding of a 60 s request
// (read on the server's own thread, never the main thread). Targets: a feed well under 1 ms, 500
// hotwords under 1 ms, a 60 s request decoded in under 0.5 s.

#include "asr/local/bench_server.h"
#include "asr/local/funasr_seaco_engine.h"
#include "asr/local/funasr_streaming_engine.h"
#include "asr/local/pcm_wav.h"
#include "asr/local/tpass_bridge.h"

#include <benchmark/benchmark.h>
#include <QByteArray>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

std::vector<std::int16_t> speech(std::size_t n) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(3000 * std::sin(double(i) * 0.07));
    return s;
}

std::string wavOf(const std::vector<std::int16_t>& s) {
    std::string w(44, '\0');
    std::memcpy(w.data(), "RIFF", 4);
    std::memcpy(w.data() + 8, "WAVEfmt ", 8);
    w[16] = 16;
    std::memcpy(w.data() + 36, "data", 4);
    const auto bytes = static_cast<std::uint32_t>(s.size() * 2);
    for (int i = 0; i < 4; ++i)
        w[40 + i] = static_cast<char>((bytes >> (8 * i)) & 255);
    w.append(reinterpret_cast<const char*>(s.data()), bytes);
    return w;
}

void BM_TpassFeed3200(benchmark::State& state) {
    ::unsetenv("KH_FUNASR_CALL_LOG");
    auto load = kh::loadFunasrRuntime(std::filesystem::path(KH_BINARY_DIR) / "runtime/libfunasr_standin.so");
    if (!load.runtime) {
        state.SkipWithError(load.error.c_str());
        return;
    }
    const auto dir = std::filesystem::temp_directory_path() / "kh-asr-local-bench";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "model_quant.onnx") << "x";
    auto* ctx = kh::funasr_tpass_init(load.runtime, dir.c_str(), "", "", "", 1);
    kh::funasr_tpass_set_hotwords(ctx, "Claude 20\n终端 10");
    const auto chunk = speech(3200);
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kh::funasr_tpass_feed(ctx, chunk.data(), 3200, 0));
        if (++n % 50 == 0) kh::funasr_tpass_reset(ctx);  // 10 s utterances
    }
    kh::funasr_tpass_free(ctx);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TpassFeed3200);

void BM_HotwordTextAndHash(benchmark::State& state) {
    std::vector<kh::ASRHotword> words;
    for (int i = 0; i < state.range(0); ++i)
        words.push_back({"项目词汇" + std::to_string(i), 10 + i % 20});
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kh::FunASRStreamingEngine::textHash(kh::FunASRStreamingEngine::hotwordText(words)));
        benchmark::DoNotOptimize(kh::FunASRSeacoEngine::hotwordHash(words));
    }
}
BENCHMARK(BM_HotwordTextAndHash)->Arg(20)->Arg(500);

void BM_WavToSamples60s(benchmark::State& state) {
    const std::string wav = wavOf(speech(16000 * 60));
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::pcm16WavToInt16(wav));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wav.size()));
}
BENCHMARK(BM_WavToSamples60s);

void BM_BenchRequest60s(benchmark::State& state) {
    const std::string wav = wavOf(speech(16000 * 60));
    const std::string body = "{\"engine\":\"local\",\"wav_b64\":\"" +
                             QByteArray::fromStdString(wav).toBase64().toStdString() + "\"}";
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::parseBenchRequest(body));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_BenchRequest60s);

}  // namespace

BENCHMARK_MAIN();
