// The settings pages' hot spots: the custom hotword counter over a megabyte of text (it runs on
// the main thread at every edit; target 20 ms), next to the hotword parser it stands for; and how
// long a permissions refresh holds the main thread while the probe's peers take 2 s to answer
// (target: no stall over 20 ms; the answers arrive later from the page's queue).

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <string>

#include "platform/fake/fake_permission_probe.h"
#include "recognition_boost/asr_hotword_input_parser.h"
#include "ui/settings_pages/permissions_page_model.h"
#include "ui/settings_pages/settings_page_rules.h"

namespace {

std::string megabyteOfLines() {
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i)
        text += "术语" + std::to_string(i) + "\n";
    return text;
}

std::string megabyteOfDuplicates() {
    // Every line the same word: the counter must read to the end to know it stays at 1.
    std::string text;
    while (text.size() < (1u << 20))
        text += "Kestrelia\n";
    return text;
}

std::string megabyteWithoutSeparators() {
    return std::string(1u << 20, 'k');
}

void BM_CounterLines(benchmark::State& state) {
    const std::string text = megabyteOfLines();
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::settings_pages::countHotwords(text, 20));
}
BENCHMARK(BM_CounterLines)->Unit(benchmark::kMillisecond);

void BM_CounterDuplicates(benchmark::State& state) {
    const std::string text = megabyteOfDuplicates();
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::settings_pages::countHotwords(text, 20));
}
BENCHMARK(BM_CounterDuplicates)->Unit(benchmark::kMillisecond);

void BM_CounterOnePiece(benchmark::State& state) {
    const std::string text = megabyteWithoutSeparators();
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::settings_pages::countHotwords(text, 20));
}
BENCHMARK(BM_CounterOnePiece)->Unit(benchmark::kMillisecond);

void BM_ParserLines(benchmark::State& state) {
    const std::string text = megabyteOfLines();
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::ASRHotwordInputParser::parse(text, 20));
}
BENCHMARK(BM_ParserLines)->Unit(benchmark::kMillisecond);

// The main thread's share of a refresh while every probe answer takes 2 s.
void BM_PermissionRefreshOnMainThread(benchmark::State& state) {
    kh::FakePermissionProbe probe;
    probe.delayMs = 2000;
    kh::PermissionsPageSources sources;
    sources.probe = &probe;
    sources.keyListening = [] { return true; };
    sources.bluetoothOn = [] { return true; };
    kh::PermissionsPageModel page(sources);
    for (auto _ : state) {
        page.refresh();
        QCoreApplication::processEvents();
    }
    probe.delayMs = 0;
}
BENCHMARK(BM_PermissionRefreshOnMainThread)->Unit(benchmark::kMicrosecond)->Iterations(1);

}  // namespace
