// ADPCM decoding speed against real time: one second of device audio is 8,000 ADPCM bytes. The
// "x_realtime" counter is seconds of audio decoded per second of one core; the target is at
// least 200. The stream benchmark adds the packet path (header parse, sequence check, buffer,
// level, silence timer on a virtual clock) at the default MTU's packet size.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "base/clock.h"
#include "device/protocol/adpcm.h"
#include "device/protocol/audio_packet.h"
#include "device/protocol/audio_stream.h"

namespace {

std::vector<std::uint8_t> speechLikeAdpcm(std::size_t bytes) {
    std::vector<std::int16_t> pcm(bytes * 2);
    std::mt19937 rng(1);
    double phase = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        phase += 0.05 + 0.02 * std::sin(static_cast<double>(i) / 900.0);
        pcm[i] = static_cast<std::int16_t>(9000 * std::sin(phase) + static_cast<int>(rng() % 600) - 300);
    }
    kh::ADPCMEncoder enc;
    return enc.encode(pcm);
}

void BM_ADPCMDecodeOneSecond(benchmark::State& state) {
    const auto adpcm = speechLikeAdpcm(8000);
    std::vector<std::int16_t> out;
    for (auto _ : state) {
        kh::ADPCMDecoder d;
        out.clear();
        d.decodeInto(adpcm, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * adpcm.size()));
}
BENCHMARK(BM_ADPCMDecodeOneSecond);

void BM_AudioStreamOneSecond(benchmark::State& state) {
    const auto adpcm = speechLikeAdpcm(8000);
    const std::size_t per = static_cast<std::size_t>(state.range(0));
    std::vector<std::vector<std::uint8_t>> packets;
    for (std::size_t at = 0, seq = 0; at < adpcm.size(); at += per, ++seq)
        packets.push_back(
            kh::buildAudioPacket(5, 1, static_cast<std::uint16_t>(seq),
                                 std::span(adpcm).subspan(at, std::min(per, adpcm.size() - at))));
    kh::FakeClock clock;
    for (auto _ : state) {
        kh::DeviceAudioStream stream(clock);
        stream.setProtocolVersion(5);
        stream.onLevel = [](float l) { benchmark::DoNotOptimize(l); };
        for (const auto& p : packets)
            stream.handleNotification(p);
        stream.finalizeRecording();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioStreamOneSecond)->Arg(15)->Arg(239);

}  // namespace

BENCHMARK_MAIN();
