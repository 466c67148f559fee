// The device tab open while the simulated pad streams push-to-talk audio at its real packet rate
// for 10 s: how often the tab's view models publish, and the CPU they add over the link alone.
// Virtual time on a fake clock; CPU is the process's time, with and without the tab's models.

#include <benchmark/benchmark.h>
#include <QObject>

#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/settings.h"
#include "common/bench_common.h"
#include "device/link/ble_manager.h"
#include "device/sim/device_simulator.h"
#include "ui/device/device_tab_model.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

const std::string kPadId = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B001";

struct Run {
    double cpuSeconds = 0;
    int card = 0, legacy = 0, others = 0;  // publishes of each view model
};

void pump(DeviceSimulator& sim) {
    for (int i = 0; i < 1000 && sim.flush() > 0; ++i) {
    }
}

// Connects the pad, optionally opens the tab, streams 10 s and returns the CPU and publishes.
Run streamTenSeconds(bool withTab) {
    FakeClock clock;
    SettingsStore settings{std::filesystem::path{}};
    SettingsStore::setStandard(&settings);
    registerStandardDefaults(settings);
    auto central = std::make_unique<DeviceSimulator>(clock);
    DeviceSimulator& sim = *central;
    BLEManager link(std::move(central), settings, clock, {});
    sim.addAdvertiser(SimulatedDevice::dialixPad(kPadId));
    link.startScan();
    pump(sim);
    for (const auto& d : link.discoveredDevices())
        link.connect(d);
    for (int i = 0; i < 50; ++i) {
        clock.advance(20ms);
        pump(sim);
    }

    std::unique_ptr<DeviceTabModel> tab;
    Run run;
    if (withTab) {
        DeviceTabParts parts;
        parts.link = &link;
        parts.settings = &settings;
        parts.clock = &clock;
        tab = std::make_unique<DeviceTabModel>(parts);
        auto other = [&run] { ++run.others; };
        QObject::connect(tab.get(), &DeviceTabModel::changed, other);
        QObject::connect(tab->card(), &DeviceCardModel::changed, [&run] { ++run.card; });
        QObject::connect(tab->legacy(), &LegacyDeviceModel::changed, [&run] { ++run.legacy; });
        QObject::connect(tab->discovery(), &DiscoveryModel::changed, other);
        QObject::connect(tab->preferences(), &PadPreferencesModel::changed, other);
    }
    std::vector<std::int16_t> pcm(16000 * 10);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(3000 * std::sin(static_cast<double>(i) * 0.05));
    const std::clock_t start = std::clock();
    const Millis length = sim.streamPcm(kPadId, pcm);
    for (Millis t{0}; t <= length + 200ms; t += 10ms) {
        clock.advance(10ms);
        pump(sim);
    }
    const std::clock_t end = std::clock();
    tab.reset();
    SettingsStore::setStandard(nullptr);
    run.cpuSeconds = static_cast<double>(end - start) / CLOCKS_PER_SEC;
    return run;
}

void BM_DeviceTabWhileStreaming(benchmark::State& state) {
    Run alone, open;
    for (auto _ : state) {
        alone = streamTenSeconds(false);
        open = streamTenSeconds(true);
    }
    state.counters["card_publishes_per_s"] = open.card / 10.0;
    state.counters["legacy_publishes_per_s"] = open.legacy / 10.0;
    state.counters["other_publishes_per_s"] = open.others / 10.0;
    state.counters["link_cpu_pct_of_core"] = alone.cpuSeconds / 10.0 * 100;
    state.counters["tab_extra_cpu_pct_of_core"] =
        std::max(0.0, open.cpuSeconds - alone.cpuSeconds) / 10.0 * 100;
    state.counters["load_avg"] = bench::loadAverage();
}
BENCHMARK(BM_DeviceTabWhileStreaming)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kh
