// The recognition history over a large folder, on the real clock and event loop:
//  - TrimStall: a history of N records (first argument: 1,000, 20,000 or 50,000) of which every
//    other one has an audio file (second argument: the file's size in KiB), the default limit of
//    200; one record is added, which trims all but 200 records and removes their audio files. A 5 ms
//    main-thread timer measures how late the event loop runs it from the addition until the last file is
//    removed; max_stall_ms is the longest stall of the main thread (the window's and the typing's wait),
//    add_ms the addition itself, removal_ms until the last file is gone.

#include "base/atomic_file.h"
#include "base/ids_time.h"
#include "base/settings.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/recognition_record_json.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bench_common.h"

namespace {

namespace fs = std::filesystem;

// history.json with `count` completed records, every other one with an audio file of `bytes`.
std::size_t seed(const fs::path& file, const fs::path& audio, std::size_t count, std::size_t bytes) {
    fs::remove_all(file.parent_path());
    fs::create_directories(audio);
    const std::string payload(bytes, '\x11');
    std::vector<kh::RecognitionRecord> records;
    std::size_t withAudio = 0;
    for (std::size_t i = 0; i < count; ++i) {
        kh::RecognitionRecord r;
        r.id = kh::makeUuid();
        r.text = "记录 " + std::to_string(i);
        r.phase = kh::ProcessingPhase::completed;
        r.hasWavData = i % 2 == 1;
        if (r.hasWavData) {
            std::string name = r.id;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::toupper(c); });
            std::ofstream(audio / (name + ".wav"), std::ios::binary) << payload;
            ++withAudio;
        }
        records.push_back(std::move(r));
    }
    kh::writeFileAtomically(file, kh::toJson(records).dump());
    return withAudio;
}

void BM_TrimStall(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("kh-history-bench-" + std::to_string(::getpid()));
    const fs::path file = root / "KestreliaHost" / "history.json";
    const fs::path audio = root / "KestreliaHost" / "audio";
    kh::SettingsStore settings{fs::path{}};
    settings.registerDefault("maxHistoryRecords", 200);
    double worst = 0, addWorst = 0, removalWorst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t withAudio = seed(file, audio, static_cast<std::size_t>(state.range(0)),
                                           static_cast<std::size_t>(state.range(1)) * 1024);
        kh::RecognitionHistoryManager history(file, audio, settings);
        // Counts the removals (the default removal, one file at a time).
        auto removed = std::make_shared<std::atomic<std::size_t>>(0);
        history.setAudioRemovalForTesting([removed](const fs::path& f) {
            std::error_code ec;
            fs::remove(f, ec);
            ++*removed;
        });
        state.ResumeTiming();

        double maxLag = 0;
        QElapsedTimer since;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            maxLag = std::max(maxLag, static_cast<double>(since.nsecsElapsed()) / 1e6 - 5.0);
            since.restart();
        });
        since.start();
        probe.start();
        QCoreApplication::processEvents();
        QElapsedTimer all;
        all.start();
        since.restart();
        kh::RecognitionRecord r;
        r.id = kh::makeUuid();
        r.text = "新的一句";
        r.phase = kh::ProcessingPhase::completed;
        history.addRecord(r);
        const double addMs = static_cast<double>(all.nsecsElapsed()) / 1e6;
        // The event loop runs on until the last file is gone (at most 60 s).
        while (*removed < withAudio - 99 && all.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double removalMs = static_cast<double>(all.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents();
        probe.stop();
        // The addition itself is a stall as well when it takes longer than the probe saw.
        maxLag = std::max(maxLag, addMs - 5.0);
        worst = std::max(worst, maxLag);
        addWorst = std::max(addWorst, addMs);
        removalWorst = std::max(removalWorst, removalMs);
        state.SetIterationTime(maxLag / 1000.0);
        state.PauseTiming();
        history.flush();
        state.ResumeTiming();
    }
    fs::remove_all(root);
    state.counters["max_stall_ms"] = worst;
    state.counters["add_ms"] = addWorst;
    state.counters["removal_ms"] = removalWorst;
    state.counters["load"] = kh::bench::loadAverage();
}
BENCHMARK(BM_TrimStall)
    ->Args({1'000, 0})
    ->Args({20'000, 0})
    ->Args({20'000, 200})
    ->Args({50'000, 0})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
