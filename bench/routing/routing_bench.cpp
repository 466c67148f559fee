// Text routing timings:
//   BM_ExclusiveFirstByte  router entry to the first byte read by a wrapped agent on its PTY
//                          (target: median under 5 ms);
//   BM_FreeFirstKeyEvent   router entry to the first XTEST key press seen by an X client, for a
//                          60-character Chinese text (target: median under 30 ms);
//   BM_TypingThroughput    2,000 characters typed through XTEST (characters per second).
// Runs its own Xvfb; the exclusive case needs /usr/bin/python3.

#include <QApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <xcb/xcb.h>
#include <algorithm>

#include "base/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_synthetic_input.h"
#include "platform/input_session.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "routing/pty_injector.h"
#include "routing/wrapped_agent.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

using Clock = std::chrono::steady_clock;

// Median of the per-iteration times, in milliseconds, as a counter next to the mean.
void reportMedian(benchmark::State& state, std::vector<double> seconds) {
    // Without this check an empty run would index past the end. For an even count the upper middle
    // value is taken: of 200 times, index 100, the 101st smallest.
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1000.0;
}

// Gives 0 when stat fails, so an output file that does not exist yet counts as an empty one.
std::size_t fileSize(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

void BM_ExclusiveFirstByte(benchmark::State& state) {
    test::WrappedAgent agent;
    if (!agent.ok()) {
        state.SkipWithError("wrapper did not start");
        return;
    }
    SettingsStore settings{std::filesystem::path{}};
    FakeSyntheticInput input;
    FakeClipboard clipboard;
    KeyboardSimulator keyboard(input, clipboard, settings);
    const PtyInjector injector;
    InputRouter router(keyboard, injector, settings);
    InputRouter::Hooks hooks;
    // Answers every id with a session that is waiting for input and carries the wrapped agent's
    // process id. It holds the agent by reference, so the agent must outlive the router's use of
    // the hook.
    hooks.sessionResolver = [&](const std::string& id) -> std::optional<HookSession> {
        HookSession s;
        s.id = id;
        s.pid = agent.pid();
        s.phase = SessionPhase::waitingForInput();
        return s;
    };
    router.setHooks(hooks);
    // The id itself is arbitrary, as the resolver above accepts any; it has to be set before the
    // first route call.
    settings.set("exclusiveSelectedSessionId", "bench-session");
    std::vector<double> times;
    for (auto _ : state) {
        // The size must be read before routing. Read afterwards, it could already include the new
        // bytes, and the loop below would wait for a change that has happened.
        const std::size_t before = fileSize(agent.output());
        const auto start = Clock::now();
        router.route("测试一下延迟", InputSource::text);
        // Spins without sleeping, since a sleep would add its own granularity to a time of a few
        // milliseconds. Each turn costs one stat call.
        while (fileSize(agent.output()) == before) {
        }
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // UseManualTime makes the library rely on this value, so it has to be set in every
        // iteration.
        state.SetIterationTime(times.back());
    }
    reportMedian(state, times);
}
BENCHMARK(BM_ExclusiveFirstByte)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// An X window that has the keyboard focus and counts key presses.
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
        xcb_map_window(c, w);
        xcb_flush(c);
        // The X server refuses the focus to a window that is not viewable, so mapping comes first.
        // The display runs without a window manager, so the window has to take the focus itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        xcb_flush(c);
        // Throws away events left from the setup, so they cannot be taken for typed keys.
        drain();
    }
    ~KeyWindow() { xcb_disconnect(c); }
    // Empties the queue without blocking and returns the number of presses in it. Each event is
    // allocated by xcb and has to be freed here.
    int drain() {
        int presses = 0;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The top bit of the type only marks events sent by another client, so it is masked
            // off before comparing.
            if ((e->response_type & 0x7F) == XCB_KEY_PRESS) ++presses;
            std::free(e);
        }
        return presses;
    }
    // Blocks until a key press arrives, discarding other events. It also returns when the
    // connection breaks, as xcb then yields null; the result is worked out before the event is
    // freed.
    void waitForPress() {
        for (;;) {
            xcb_generic_event_t* e = xcb_wait_for_event(c);
            const bool press = e && (e->response_type & 0x7F) == XCB_KEY_PRESS;
            std::free(e);
            if (press || !e) return;
        }
    }
};

// Not owned: points at a local of main, and stays null when the X server did not start, in which
// case the benchmarks that need it are skipped.
test::XvfbDisplay* gDisplay = nullptr;

void BM_FreeFirstKeyEvent(benchmark::State& state) {
    if (!gDisplay || !gDisplay->ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    KeyWindow window(gDisplay->display());
    SettingsStore settings{std::filesystem::path{}};
    // Real input instead of the fake one, because the key presses have to reach the X window
    // above.
    auto input = makeSessionSyntheticInput({});
    FakeClipboard clipboard;
    KeyboardSimulator keyboard(*input, clipboard, settings);
    const PtyInjector injector;
    InputRouter router(keyboard, injector, settings);
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += "语音识别的文本输入测试";  // 60 characters
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        router.route(text, InputSource::hotkey);
        window.waitForPress();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        state.SetIterationTime(times.back());
        // The clock stops at the first press while the rest of the text may still be on its way.
        // Waiting first and draining second matters: leftover presses would end the next
        // iteration's wait at once.
        keyboard.waitIdle();
        window.drain();
    }
    reportMedian(state, times);
}
BENCHMARK(BM_FreeFirstKeyEvent)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_TypingThroughput(benchmark::State& state) {
    if (!gDisplay || !gDisplay->ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    KeyWindow window(gDisplay->display());
    SettingsStore settings{std::filesystem::path{}};
    auto input = makeSessionSyntheticInput({});
    FakeClipboard clipboard;
    KeyboardSimulator keyboard(*input, clipboard, settings);
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "Type 中文 and ASCII ok.";  // 20 characters
    for (auto _ : state) {
        keyboard.typeText(text);
        // Inside the timed part, so that the time covers typing still in progress when typeText
        // returns.
        keyboard.waitIdle();
        // Removes the presses of this round, which would otherwise pile up in the connection's
        // queue.
        window.drain();
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_TypingThroughput)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kh

// Written out instead of using the library's macro because the home folder, display and Qt
// application must exist before a benchmark runs. They are destroyed in reverse order, so the
// application goes before its display.
int main(int argc, char** argv) {
    kh::test::TempHome home;
    kh::test::XvfbDisplay display({.windowManager = false});
    // A failed display does not stop the program: the pointer stays null and the exclusive
    // benchmark can still run.
    if (display.ok()) {
        setenv("DISPLAY", display.display().c_str(), 1);
        kh::gDisplay = &display;
    }
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // that.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QLoggingCategory::setFilterRules("com.brightmoor.*=false");
    QApplication app(argc, argv);
    // Runs after QApplication, which removes the arguments Qt knows from argc and argv; the
    // library then parses what is left.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
