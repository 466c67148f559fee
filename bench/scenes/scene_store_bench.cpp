// The scene-mode store with 32 modes of the largest size (256 KiB each as written, long binding
// lists), each step split as the scene-mode manager splits it between the main thread and its
// file worker: three imports of up to ten modes into the three defaults (the confirmation, on the
// main thread: the decoded document merged), the import of the 32nd mode (the preview's decoding
// on the worker, the confirmation), one edit (a title changed, as the editor saves it),
// "导出全部…" of the 32 (the modes copied on the main thread, encoded on the worker) and the
// preview of that file (worker), then the next start. Reported: the longest time the main thread
// spends in one step or one event-loop turn (target: under 50 ms), the worker's times, the time
// until the edit is on disk, how long the next start reads and how many modes it finds, and the
// process's peak resident memory.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "base/atomic_file.h"
#include "base/settings.h"
#include "common/bench_common.h"
#include "scenes/scene_mode_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kModeBytes = 256u << 10;

std::string uuid(int n) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return id;
}

std::size_t writtenSize(const kh::SceneModeDefinition& mode) {
    kh::SceneModeDocument doc;
    doc.modes = {mode};
    return kh::toJson(doc).dump(2).size();
}

// A custom mode of about kModeBytes as the store writes it.
kh::SceneModeDefinition largest(int n) {
    kh::SceneModeDefinition m;
    m.id = uuid(n);
    m.order = n;
    m.copy.english = {"Mode " + std::to_string(n), {"B", "C", "D"}};
    m.copy.simplifiedChinese = kh::SceneModeCopy{"模式 " + std::to_string(n), {"B 行", "C 行", "D 行"}};
    for (int k = 0; writtenSize(m) < kModeBytes - 512; k += 64)
        for (int i = k; i < k + 64; ++i) {
            char id[64];
            std::snprintf(id, sizeof id, "org.example.m%02d.application-%06d", n, i);
            m.appBindings.push_back({id, "Application " + std::to_string(i)});
        }
    while (writtenSize(m) > kModeBytes - 128)
        m.appBindings.pop_back();
    return m;
}

std::string document(const std::vector<kh::SceneModeDefinition>& modes) {
    kh::SceneModeDocument doc;
    doc.modes = modes;
    return kh::toJson(doc).dump(2);
}

// Waits for the writes (a build whose store writes on the calling thread has nothing to wait for).
template <class Store>
void flushIfAny(Store& store) {
    if constexpr (requires { store.flush(); }) store.flush();
}

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ThirtyTwoLargestModesImportAndEdit(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "kh-scene-store-bench";
    const fs::path file = folder / "scene-modes.json";
    // The store holds the three defaults and 28 modes of the largest size (brought in by three
    // imports, untimed); the timed import adds the 32nd.
    std::vector<std::string> batches;
    for (int from = 3; from < 31; from += 10) {
        std::vector<kh::SceneModeDefinition> part;
        for (int n = from; n < std::min(from + 10, 31); ++n)
            part.push_back(largest(n));
        batches.push_back(document(part));
    }
    const std::string importFile = document({largest(40)});
    // Readied as the manager's worker readies an import (decoded, ids checked, sizes measured).
    std::vector<kh::SceneModePreparedImport> decodedBatches;
    for (const auto& batch : batches)
        decodedBatches.push_back(
            kh::SceneModeStore::prepareImport(*kh::SceneModeStore::decodeAndValidate(batch).document, {}));
    std::vector<double> stalls, cpuStalls, loads, previews, imports, edits, turnMaxima, toDisk, exports,
        exportWorker, wholePreviews, batchImports;
    std::size_t written = 0, reloaded = 0;
    for (auto _ : state) {
        fs::remove_all(folder);
        kh::SettingsStore settings{fs::path{}};
        auto store = std::make_unique<kh::SceneModeStore>(settings, file);
        double longest = 0, longestCpu = 0, turns = 0;
        const auto timed = [&](const std::function<void()>& step) {
            const auto start = Clock::now();
            const double cpuStart = threadCpuMs();
            step();
            const double ms = kh::bench::seconds(Clock::now() - start) * 1000;
            longest = std::max(longest, ms);
            longestCpu = std::max(longestCpu, threadCpuMs() - cpuStart);
            return ms;
        };
        const auto runTurns = [&] {
            for (int i = 0; i < 20; ++i)
                turns = std::max(turns, timed([] { QCoreApplication::processEvents(); }));
        };
        for (const auto& batch : decodedBatches) {
            batchImports.push_back(timed([&] { store->importDocument(batch); }));
            runTurns();
        }
        flushIfAny(*store);
        if (store->modes().size() != 31) {
            state.SkipWithError("the 28 modes were not taken");
            break;
        }
        // The preview's decoding runs on the manager's worker: not a stall of the main thread.
        std::optional<kh::SceneModePreparedImport> decoded;
        {
            const auto start = Clock::now();
            std::set<std::string> taken;
            for (const auto& mode : store->modes())
                taken.insert(mode.id);
            if (auto document = kh::SceneModeStore::decodeAndValidate(importFile).document)
                decoded = kh::SceneModeStore::prepareImport(std::move(*document), std::move(taken));
            previews.push_back(kh::bench::seconds(Clock::now() - start) * 1000);
        }
        imports.push_back(timed([&] {
            if (!decoded || !store->importDocument(*decoded).added)
                state.SkipWithError("the import was refused");
        }));
        runTurns();
        kh::SceneModeDefinition changed = store->modes()[10];
        changed.copy.english.title = "Edited";
        const auto editStart = Clock::now();
        edits.push_back(timed([&] { store->update(changed); }));
        runTurns();
        flushIfAny(*store);
        toDisk.push_back(kh::bench::seconds(Clock::now() - editStart) * 1000);
        // "导出全部…" of the 32 modes, then that file opened again for an import's preview.
        std::vector<kh::SceneModeDefinition> chosen;
        exports.push_back(timed([&] { chosen = store->modesToExport(std::nullopt); }));
        std::string exported;
        {
            const auto start = Clock::now();
            exported = kh::SceneModeStore::exportDocument(chosen);
            exportWorker.push_back(kh::bench::seconds(Clock::now() - start) * 1000);
        }
        {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(kh::SceneModeStore::decodeAndValidate(exported));
            wholePreviews.push_back(kh::bench::seconds(Clock::now() - start) * 1000);
        }
        stalls.push_back(longest);
        cpuStalls.push_back(longestCpu);
        turnMaxima.push_back(turns);
        store.reset();
        written = fs::file_size(file);
        // The next start: how long it reads, and what it finds.
        const auto start = Clock::now();
        store = std::make_unique<kh::SceneModeStore>(settings, file);
        loads.push_back(kh::bench::seconds(Clock::now() - start) * 1000);
        reloaded = store->modes().size();
        store.reset();
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["longest_stall_ms"] = stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
    state.counters["median_stall_ms"] = median(stalls);
    // The main thread's own processor time in its longest step: what the figures above come to on a
    // machine that is not busy with other work.
    state.counters["longest_stall_cpu_ms"] =
        cpuStalls.empty() ? 0 : *std::max_element(cpuStalls.begin(), cpuStalls.end());
    state.counters["preview_worker_ms"] = median(previews);
    state.counters["import_ms"] = median(imports);
    state.counters["import_batch_ms"] =
        batchImports.empty() ? 0 : *std::max_element(batchImports.begin(), batchImports.end());
    state.counters["export_all_main_ms"] = median(exports);
    state.counters["export_all_worker_ms"] = median(exportWorker);
    state.counters["preview_all_worker_ms"] = median(wholePreviews);
    state.counters["edit_ms"] = median(edits);
    state.counters["turn_ms"] = median(turnMaxima);
    state.counters["edit_to_disk_ms"] = median(toDisk);
    state.counters["restart_load_ms"] = median(loads);
    state.counters["restart_modes"] = double(reloaded);
    state.counters["document_MB"] = double(written) / 1e6;
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024;
    state.counters["load_avg"] = kh::bench::loadAverage();
    fs::remove_all(folder);
}
BENCHMARK(BM_ThirtyTwoLargestModesImportAndEdit)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
