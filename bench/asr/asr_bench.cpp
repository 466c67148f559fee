// The cloud recogniser's per-frame work on the feed path (one 200 ms audio packet every 200 ms)
// and on the receive path (one reply per packet).

#include "asr/doubao_wire.h"
#include "asr/gzip_codec.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

// 200 ms of 16 kHz mono s16le: a tone with some noise, like quiet speech.
std::string pcmChunk() {
    // The fixed seed gives the same bytes on every call, so runs can be compared and the packet
    // and checksum benchmarks work on equal input.
    std::mt19937 rng(1);
    // 0.2 s at 16,000 samples per second is 3,200 samples of two bytes each.
    std::string out(6400, '\0');
    for (int i = 0; i < 3200; ++i) {
        // The noise lies between -100 and 99, so the sum stays within about 3,100 either way and
        // fits 16 bits.
        const auto s =
            static_cast<std::int16_t>(3000 * std::sin(i * 0.07) + static_cast<int>(rng() % 200) - 100);
        // Low byte first: -2, which is 0xFFFE, is stored as FE FF.
        out[2 * i] = static_cast<char>(s & 0xFF);
        out[2 * i + 1] = static_cast<char>((s >> 8) & 0xFF);
    }
    return out;
}

void BM_BuildAudioPacket(benchmark::State& state) {
    const std::string pcm = pcmChunk();
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::doubao::buildAudioRequest(7, pcm, false));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pcm.size()));
}
BENCHMARK(BM_BuildAudioPacket);

void BM_ParseReply(benchmark::State& state) {
    nlohmann::json reply = {{"result", {{"text", "今天天气很好，我们去公园散步吧。"}}},
                            {"utterances", nlohmann::json::array()}};
    // Eight utterances of 900 ms, one starting each second; the last runs from 7,000 to 7,900 ms.
    for (int i = 0; i < 8; ++i) {
        reply["utterances"].push_back({{"text", "今天天气很好"},
                                       {"start_time", i * 1000},
                                       {"end_time", i * 1000 + 900},
                                       {"definite", true}});
    }
    const std::string body = *kh::Gzip::compress(reply.dump());
    std::string frame{0x11, static_cast<char>(0x91), 0x11, 0x00, 0, 0, 0, 5};
    // The length of the compressed body goes in high byte first: 300 bytes would be written as 00
    // 00 01 2C.
    for (int i = 3; i >= 0; --i)
        frame.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xFF));
    frame += body;
    for (auto _ : state) {
        // Parsing and reading the text are both inside the loop, so both are timed.
        auto r = kh::doubao::parseResponse(frame);
        benchmark::DoNotOptimize(r.text());
    }
}
BENCHMARK(BM_ParseReply);

void BM_Crc32(benchmark::State& state) {
    const std::string pcm = pcmChunk();
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::Gzip::crc32Checksum(pcm));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pcm.size()));
}
BENCHMARK(BM_Crc32);

}  // namespace

BENCHMARK_MAIN();
