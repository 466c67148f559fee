// The pad's gestures to their effect on a real X desktop: a private Xvfb with openbox, 30 xterms
// of distinct window classes and one window that counts key presses; a simulated pad over the
// real device link; the real EWMH workspace and the XTest keyboard.
//   BM_DialTurnToXTestKeyPress   a dial turn (0x3C) in a scene to its key press arriving at the
//                                focused X client (target: median under 5 ms);
//   BM_ButtonCHoldToFirstFrame   a button C hold to the first 0x5B frame written to the pad, the
//                                list built from the 31 managed windows (target: median under 50 ms);
//   BM_DialTapToActiveWindow     a dial press in the device's switcher to the chosen application's
//                                window being the window manager's active window.
// The pad's own link runs on virtual time; what is timed runs on the machine's clock.

#include <QApplication>
#include <QLoggingCategory>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "app/device_controls.h"
#include "base/clock.h"
#include "base/settings.h"
#include "common/bench_common.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/sim/device_simulator.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/input_session.h"
#include "platform/synthetic_input.h"
#include "platform/window_focus.h"
#include "platform/workspace.h"
#include "routing/keyboard_simulator.h"
#include "scenes/actions/device_action_controller.h"
#include "scenes/actions/scene_action_adapters.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

using Steady = std::chrono::steady_clock;

// Measures the pad's gestures up to their effect on a private X display. main brings up the
// display and the terminals first; each benchmark checks that both are there, then connects its
// own simulated pad and feeds it control frames. The pad's link and controller run on a fake
// clock, while start and end are taken from the steady clock and handed over as manual iteration
// times. Samples are also kept in a list, from which the median and the 90th percentile are
// reported.
constexpr int kClients = 30;
const std::string kPad = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B0B1";

// Points at a local of main and stays null when the display did not come up, which ready() checks.
test::XvfbDisplay* gDisplay = nullptr;
// Holds either all the terminals or too few, in which case every benchmark skips; main ends the
// processes.
std::vector<std::unique_ptr<QProcess>> gTerminals;

// Takes a copy because sorting would disturb the caller's order. Both indexes stay inside the list
// for any size above zero: 200 samples give 100 and 180, 30 give 15 and 27.
void reportMedian(benchmark::State& state, std::vector<double> seconds) {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1000.0;
    state.counters["p90_ms"] = seconds[seconds.size() * 9 / 10] * 1000.0;
    state.counters["load"] = bench::loadAverage();
}

// An X client whose window takes the keyboard focus and counts key presses.
struct KeyWindow {
    xcb_connection_t* c = nullptr;
    xcb_window_t w = 0;
    explicit KeyWindow(const std::string& display) {
        c = xcb_connect(display.c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        w = xcb_generate_id(c);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        // WM_CLASS is two strings, each ended by a zero byte. sizeof counts both and the final
        // zero, 9 + 1 + 9 + 1 = 20 bytes, where strlen would stop at the first.
        const char cls[] = "benchkeys\0BenchKeys";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof cls,
                            cls);
        xcb_map_window(c, w);
        xcb_flush(c);
        // X refuses the focus to a window that is not yet viewable, so the window manager gets
        // time to map it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        focus();
    }
    ~KeyWindow() { xcb_disconnect(c); }
    // Discards the events that came before or during the change of focus, so that the next press
    // seen belongs to the next gesture.
    void focus() {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        xcb_flush(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        drain();
    }
    // Polling never blocks, so this takes only what has already arrived. xcb allocates each event
    // with malloc and leaves freeing it to the caller.
    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c))
            std::free(e);
    }
    // Blocks until a press arrives or the connection ends, which xcb reports as a null event;
    // other events are dropped.
    bool waitForPress() {
        for (;;) {
            xcb_generic_event_t* e = xcb_wait_for_event(c);
            // The top bit of response_type marks events made by SendEvent, so it is masked off
            // before comparing. The result is worked out before the event is freed.
            const bool press = e && (e->response_type & 0x7F) == XCB_KEY_PRESS;
            std::free(e);
            if (press) return true;
            if (!e) return false;
        }
    }
};

// The simulated pad over the real link, with the controller on the real X desktop.
struct Pad {
    // Declared first and so destroyed last, since the link and the controller hold on to it.
    FakeClock clock;
    SettingsStore settings{std::filesystem::path{}};
    DeviceSimulator* sim = nullptr;
    std::unique_ptr<BLEManager> link;
    std::unique_ptr<SceneModeStore> store;
    std::unique_ptr<SyntheticInput> input;
    FakeClipboard clipboard;
    std::unique_ptr<KeyboardSimulator> keyboard;
    std::shared_ptr<DeviceActionModeController> controller;
    std::unique_ptr<DeviceControls> controls;

    // Connects the pad in virtual time first (800 ms for the connection, 400 ms after asking for
    // the preferences), and only then builds the controller on the finished link.
    explicit Pad(const std::filesystem::path& folder) {
        Clock::setInstance(&clock);
        DeviceEventLog::overridePathForTesting(folder / "ble-events.log");
        auto central = std::make_unique<DeviceSimulator>(clock);
        sim = central.get();
        sim->addAdvertiser(SimulatedDevice::dialixPad(kPad));
        link = std::make_unique<BLEManager>(std::move(central), settings, clock, BLEManager::Options{});
        pump();
        link->startScan();
        pump();
        for (const auto& d : link->discoveredDevices())
            if (d.id == kPad) link->connect(d);
        for (int i = 0; i < 40; ++i) {
            clock.advance(Millis(20));
            pump();
        }
        link->requestDevicePreferences();
        for (int i = 0; i < 20; ++i) {
            clock.advance(Millis(20));
            pump();
        }
        store = std::make_unique<SceneModeStore>(settings, folder / "scene-modes.json");
        input = makeSessionSyntheticInput({});
        keyboard = std::make_unique<KeyboardSimulator>(*input, clipboard, settings);
        DeviceActionControllerDeps deps;
        deps.sceneModes = store.get();
        deps.link = makeBleSceneDeviceLink(*link);
        // The keyboard is looked up at each use through this object, so the Pad must stay where it
        // is and the controller must go before the keyboard.
        deps.keys = makeKeyboardSceneKeys([this] { return keyboard.get(); });
        deps.workspace = makeWorkspace();
        // Only the measuring uses real time; the controller's own timers stand still until the
        // clock is advanced.
        deps.clock = &clock;
        deps.selectedLanguage = [] { return DeviceDisplayLanguage::english; };
        deps.ownAppId = "kestreliahost";
        controller = std::make_shared<DeviceActionModeController>(std::move(deps));
        controls = std::make_unique<DeviceControls>(DeviceControlTargets{});
        controls->attachActions(*link, controller);
    }
    // The controller is released before the keyboard and the link it works through. The keyboard
    // goes before the input, clipboard and settings it was built on, which are members and follow
    // after this body.
    ~Pad() {
        controls.reset();
        controller.reset();
        keyboard.reset();
        link.reset();
        DeviceEventLog::overridePathForTesting({});
        Clock::setInstance(nullptr);
    }
    // Lets the simulator and the link answer each other until nothing moves, for 10 rounds at
    // most, then runs the Qt events this has queued.
    void pump() {
        for (int i = 0; i < 10 && sim->flush() > 0; ++i) {
        }
        QCoreApplication::processEvents();
    }
    // Returns once the direct consequences have been worked off; the second pump carries traffic
    // that the first one's Qt events set going.
    void notify(BleBytes frame) {
        sim->sendControl(kPad, frame);
        pump();
        pump();
    }
    // Looks at everything written since the last clearWrites(), so callers clear first. Empty
    // writes are passed over because they have no first byte.
    bool wroteSwitcherFrame() const {
        for (const auto& w : sim->writes())
            if (!w.value.empty() && w.value[0] == 0x5B) return true;
        return false;
    }
};

std::filesystem::path scratch() {
    auto p = std::filesystem::temp_directory_path() / "kh-scene-x-bench";
    std::filesystem::create_directories(p);
    return p;
}

// Needs the full number of terminals: with fewer, the list would be shorter and the timings not
// comparable. The caller must return on false.
bool ready(benchmark::State& state) {
    if (gDisplay && gDisplay->ok() && int(gTerminals.size()) == kClients) return true;
    state.SkipWithError("no Xvfb with openbox and 30 xterms");
    return false;
}

void BM_DialTurnToXTestKeyPress(benchmark::State& state) {
    if (!ready(state)) return;
    KeyWindow window(gDisplay->display());
    Pad pad(scratch());
    pad.notify({0x3C, 0x00, 0x03, 0x03, 0x00});  // enter the custom-one scene
    pad.notify({0x3C, 0x01, 0x03, 0x04, 0x00});  // the release arms the dial
    // Takes the focus back and drops any key presses the two setup frames may have caused.
    window.focus();
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Steady::now();
        pad.notify({0x3C, 0x01, 0x03, 0x05, 0x01});
        if (!window.waitForPress()) {
            state.SkipWithError("the X connection closed");
            break;
        }
        // Ends when the client has received the press, so the way through the X server is
        // included.
        times.push_back(bench::seconds(Steady::now() - start));
        state.SetIterationTime(times.back());
        // Lets the keyboard finish and empties the queue; a leftover press would otherwise end the
        // next wait at once.
        pad.keyboard->waitIdle();
        window.drain();
    }
    reportMedian(state, times);
}
BENCHMARK(BM_DialTurnToXTestKeyPress)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ButtonCHoldToFirstFrame(benchmark::State& state) {
    if (!ready(state)) return;
    Pad pad(scratch());
    std::vector<double> times;
    for (auto _ : state) {
        // Done before the clock is read, so that clearing is not timed and an old frame cannot
        // count.
        pad.sim->clearWrites();
        const auto start = Steady::now();
        pad.notify({0x3C, 0x00, 0x02, 0x03, 0x00});
        const bool sent = pad.wroteSwitcherFrame();
        times.push_back(bench::seconds(Steady::now() - start));
        state.SetIterationTime(times.back());
        if (!sent) state.SkipWithError("no switcher frame");
        const auto& selection = pad.controller->applicationSwitcherSelection();
        // Read while the list is still open. It shows how many applications the timed frame was
        // built from, or 0 without a selection.
        state.counters["apps"] = selection ? double(selection->applications.size()) : 0;
        pad.notify({0x3C, 0xFF, 0x02, 0x04, 0x00});  // the release closes it
        // 60 × 20 ms = 1200 ms of virtual time, outside the measured span, so that the next hold
        // starts from rest.
        for (int i = 0; i < 60; ++i) {
            pad.clock.advance(Millis(20));
            pad.pump();
        }
    }
    reportMedian(state, times);
}
BENCHMARK(BM_ButtonCHoldToFirstFrame)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_DialTapToActiveWindow(benchmark::State& state) {
    if (!ready(state)) return;
    Pad pad(scratch());
    const auto focus = makeWindowFocus();
    std::vector<double> times;
    for (auto _ : state) {
        pad.notify({0x3C, 0x00, 0x02, 0x03, 0x00});  // open the list
        // The last byte as a signed number is 253 - 256 = -3.
        pad.notify({0x3C, 0xFF, 0x03, 0x05, 0xFD});  // three steps toward the end
        const auto& selection = pad.controller->applicationSwitcherSelection();
        if (!selection || selection->applications.empty()) {
            state.SkipWithError("no list");
            break;
        }
        // Copied before the press, because selection refers to the controller's own state, which
        // the press can change.
        const int pid = selection->applications[std::size_t(selection->selectedIndex)].processIdentifier;
        const auto start = Steady::now();
        pad.notify({0x3C, 0xFF, 0x03, 0x01, 0x00});  // press: activate the chosen one
        bool active = false;
        // Polls without sleeping, since a pause would be added to the result. After five seconds
        // it gives up, so a window that never becomes active cannot hang the run.
        while (!active && Steady::now() - start < std::chrono::seconds(5)) {
            const auto a = focus->activeWindow();
            active = a && a->pid == pid;
        }
        times.push_back(bench::seconds(Steady::now() - start));
        state.SetIterationTime(times.back());
        if (!active) {
            state.SkipWithError("the chosen window did not become active");
            break;
        }
        pad.notify({0x3C, 0xFF, 0x02, 0x04, 0x00});
        for (int i = 0; i < 60; ++i) {
            pad.clock.advance(Millis(20));
            pad.pump();
        }
    }
    reportMedian(state, times);
}
BENCHMARK(BM_DialTapToActiveWindow)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// 30 xterms of their own window classes, each managed by the window manager.
void startTerminals() {
    const auto focus = makeWindowFocus();
    for (int i = 0; i < kClients; ++i) {
        auto t = std::make_unique<QProcess>();
        char cls[32];
        std::snprintf(cls, sizeof cls, "BenchTerm%02d", i);
        t->start("xterm", {"-class", cls, "-T", cls, "-geometry", "40x5", "-e", "sleep", "3600"});
        // Returning here leaves fewer than kClients entries, which ready() turns into a skip.
        if (!t->waitForStarted(5000)) return;
        gTerminals.push_back(std::move(t));
    }
    // A started process has no window yet, so up to a minute is allowed for all of them to be
    // managed.
    const auto deadline = Steady::now() + std::chrono::seconds(60);
    while (Steady::now() < deadline) {
        // Windows are matched to terminals by process id; the set makes several windows of one
        // process count once.
        std::set<int> managed;
        for (const auto& w : focus->windows())
            managed.insert(w.window.pid);
        int found = 0;
        for (const auto& t : gTerminals)
            found += managed.count(int(t->processId())) ? 1 : 0;
        if (found == kClients) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    gTerminals.clear();  // not all of them came up: the benchmarks skip
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    kh::test::TempHome home;
    kh::test::XvfbDisplay display;
    if (display.ok()) {
        // Set before the terminals start, as child processes inherit the environment and would
        // otherwise open on another display.
        setenv("DISPLAY", display.display().c_str(), 1);
        kh::gDisplay = &display;
    }
    // Qt itself stays off the X display; only the workspace, the input and the test's own client
    // talk to it.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QLoggingCategory::setFilterRules("com.brightmoor.*=false");
    QApplication app(argc, argv);
    if (display.ok()) kh::startTerminals();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The processes are ended while the application object and the display still exist. Left to
    // the global list, they would be destroyed only after main returns.
    for (auto& t : kh::gTerminals) {
        t->kill();
        t->waitForFinished(3000);
    }
    kh::gTerminals.clear();
    return 0;
}
