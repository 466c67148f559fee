// Capture throughput: converting a 48 kHz stereo float device stream to 16 kHz mono s16 in
// 4,096-frame buffers (the target is at least 500 s of audio per second of one core), and the
// per-buffer work of the capture core (level, pre-roll ring).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/linux/pcm_converter.h"
#include "voice/capture/pcm_audio.h"
#include "voice/capture/preroll_ring.h"

namespace {

std::vector<std::uint8_t> stereoFloat(std::size_t frames) {
    std::vector<float> s(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 48000.0));
        s[2 * i] = v;
        s[2 * i + 1] = -v;
    }
    std::vector<std::uint8_t> bytes(s.size() * 4);
    std::memcpy(bytes.data(), s.data(), bytes.size());
    return bytes;
}

void BM_Convert48kStereoFloatTo16kMono(benchmark::State& state) {
    constexpr std::size_t kFrames = 4096;
    const auto buffer = stereoFloat(kFrames * 16);
    auto conv = kh::PcmConverter::create(48000, 2, kh::PcmSampleFormat::float32);
    std::vector<std::int16_t> out;
    out.reserve(kFrames);
    std::size_t at = 0;
    const std::size_t bytesPerBuffer = kFrames * 8;
    for (auto _ : state) {
        out.clear();
        conv->convert({buffer.data() + at, bytesPerBuffer}, out);
        benchmark::DoNotOptimize(out.data());
        at = (at + bytesPerBuffer) % buffer.size();
    }
    // Seconds of audio converted per second of this core.
    state.counters["audio_s_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert48kStereoFloatTo16kMono);

void BM_LevelOfOneBuffer(benchmark::State& state) {
    std::vector<std::int16_t> s(1366, 1234);
    const std::string bytes = kh::pcmBytes(s);
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::pcmLevel(bytes));
}
BENCHMARK(BM_LevelOfOneBuffer);

void BM_PrerollRingAppend(benchmark::State& state) {
    kh::PrerollRing ring;
    const std::string chunk(2732, 'x');
    for (auto _ : state) {
        ring.append(chunk);
        benchmark::DoNotOptimize(ring.contents().data());
    }
}
BENCHMARK(BM_PrerollRingAppend);

}  // namespace

BENCHMARK_MAIN();
