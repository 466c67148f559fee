// The pad's gestures to the host's reaction, on a simulated pad over the real device link and
// the voice road's forwarding, in virtual time: a dial turn (0x3C) to its key press handed to the
// keyboard, and a button C hold to the first 0x5B frame written to the pad with 30 running
// applications. Targets: under 5 ms and under 50 ms median. Posting through XTest and the
// window manager's reading of the windows come on top (measured by the X tests, not here).

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

#include "app/device_controls.h"
#include "base/clock.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/sim/device_simulator.h"
#include "platform/fake/fake_workspace.h"
#include "scenes/actions/device_action_controller.h"
#include "scenes/actions/scene_action_adapters.h"

namespace {

// Drives a simulated pad through the real link and controller and times two gestures inside one
// process. A control frame leaves the simulator, passes the link and the attached controls to the
// controller, and ends either as a counted key press or as a frame in the simulator's list of
// writes. The fixture does the connecting once per benchmark, on a fake clock that moves only when
// told to. Whatever a timed gesture causes must therefore happen within its pumps, without waiting
// for a timer.
const std::string kPad = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B0B1";

class CountingKeys final : public kh::SceneKeyOutput {
public:
    int presses = 0;
    void pressKeyCombo(std::uint16_t, std::uint64_t) override { ++presses; }
    void pressMediaKey(kh::MediaKey) override { ++presses; }
    bool ensureTrusted(const char*) override { return true; }
    void holdSwitcherKey(bool) override {}
};

// sim and keys are plain pointers into objects handed on to link and controller, so they are of
// use only while those two live.
struct Pad {
    kh::FakeClock clock;
    kh::SettingsStore settings{std::filesystem::path{}};
    kh::DeviceSimulator* sim = nullptr;
    std::unique_ptr<kh::BLEManager> link;
    std::unique_ptr<kh::SceneModeStore> store;
    std::shared_ptr<kh::DeviceActionModeController> controller;
    std::unique_ptr<kh::DeviceControls> controls;
    CountingKeys* keys = nullptr;

    explicit Pad(const std::filesystem::path& folder) {
        // The instance is global and points at a member of this struct, so the destructor has to
        // take it back.
        kh::Clock::setInstance(&clock);
        kh::DeviceEventLog::overridePathForTesting(folder / "ble-events.log");
        auto central = std::make_unique<kh::DeviceSimulator>(clock);
        // The pointer is taken before the simulator is moved into the link.
        sim = central.get();
        sim->addAdvertiser(kh::SimulatedDevice::dialixPad(kPad));
        link =
            std::make_unique<kh::BLEManager>(std::move(central), settings, clock, kh::BLEManager::Options{});
        pump();
        link->startScan();
        pump();
        for (const auto& d : link->discoveredDevices())
            if (d.id == kPad) link->connect(d);
        // 40 steps of 20 ms make 800 ms of virtual time for the connection. Small steps let
        // replies and timers take turns, which one long jump would not.
        for (int i = 0; i < 40; ++i) {
            clock.advance(kh::Millis(20));
            pump();
        }
        link->requestDevicePreferences();
        for (int i = 0; i < 20; ++i) {
            clock.advance(kh::Millis(20));
            pump();
        }
        store = std::make_unique<kh::SceneModeStore>(settings, folder / "scene-modes.json");
        kh::DeviceActionControllerDeps deps;
        deps.sceneModes = store.get();
        deps.link = kh::makeBleSceneDeviceLink(*link);
        auto k = std::make_unique<CountingKeys>();
        keys = k.get();
        deps.keys = std::move(k);
        auto w = std::make_unique<kh::FakeWorkspace>();
        for (int i = 0; i < 30; ++i)
            w->apps.push_back({1000 + i, "org.example.App" + std::to_string(i),
                               "Application " + std::to_string(i), i == 0});
        deps.workspace = std::move(w);
        deps.clock = &clock;
        deps.selectedLanguage = [] { return kh::DeviceDisplayLanguage::english; };
        controller = std::make_shared<kh::DeviceActionModeController>(std::move(deps));
        controls = std::make_unique<kh::DeviceControls>(kh::DeviceControlTargets{});
        controls->attachActions(*link, controller);
    }
    // Users go before what they use: the controls and the controller both work on the link, and
    // the link on the clock, which as the first member is destroyed last.
    ~Pad() {
        controls.reset();
        controller.reset();
        link.reset();
        kh::DeviceEventLog::overridePathForTesting({});
        kh::Clock::setInstance(nullptr);
    }
    void pump() {
        // Stops as soon as a flush delivers nothing; the limit of 10 rounds keeps an exchange that
        // feeds itself from looping forever.
        for (int i = 0; i < 10 && sim->flush() > 0; ++i) {
        }
        QCoreApplication::processEvents();
    }
    // The Qt events handled at the end of the first pump can queue new pad traffic, which the
    // second one delivers.
    void notify(kh::BleBytes frame) {
        sim->sendControl(kPad, frame);
        pump();
        pump();
    }
};

std::filesystem::path scratch() {
    auto p = std::filesystem::temp_directory_path() / "kh-scene-bench";
    std::filesystem::create_directories(p);
    return p;
}

void BM_DialTurnToKeyPress(benchmark::State& state) {
    Pad pad(scratch());
    pad.notify({0x3C, 0x00, 0x03, 0x03, 0x00});  // enter the custom-one scene
    pad.notify({0x3C, 0x01, 0x03, 0x04, 0x00});  // release arms the dial
    for (auto _ : state) {
        const int before = pad.keys->presses;
        pad.notify({0x3C, 0x01, 0x03, 0x05, 0x01});
        // Compared with the count just before the turn, so exactly one press per turn passes.
        if (pad.keys->presses != before + 1) state.SkipWithError("no key press");
    }
}
BENCHMARK(BM_DialTurnToKeyPress)->Unit(benchmark::kMicrosecond);

void BM_ButtonCHoldToFirstSwitcherFrame(benchmark::State& state) {
    Pad pad(scratch());
    for (auto _ : state) {
        // Without this, a 0x5B frame from an earlier iteration would pass for an answer to this
        // hold.
        pad.sim->clearWrites();
        pad.notify({0x3C, 0x00, 0x02, 0x03, 0x00});
        bool sent = false;
        for (const auto& w : pad.sim->writes())
            if (!w.value.empty() && w.value[0] == 0x5B) sent = true;
        if (!sent) state.SkipWithError("no switcher frame");
        // The release and the 1200 ms of virtual time after it (60 × 20) ready the pad for the
        // next hold and stay out of the figure.
        state.PauseTiming();
        pad.notify({0x3C, 0xFF, 0x02, 0x04, 0x00});  // the release closes it
        for (int i = 0; i < 60; ++i) {
            pad.clock.advance(kh::Millis(20));
            pad.pump();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ButtonCHoldToFirstSwitcherFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
