// The keymap-read watch against a real X server: a client that pauses inside its burst of reads
// must not be taken as done before the burst ends.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/linux/xrecord_keymap_reads.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// Rewrites key codes 8 and 9 with what they hold: a keymap change that changes nothing. (A read
// of one key code is the watch's own marker, so this reads two.)
void touchKeymap(Display* display) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display, 8, 2, &per);
    ASSERT_NE(syms, nullptr);
    XChangeKeyboardMapping(display, 8, per, syms, 2);
    XFree(syms);
    XFlush(display);
}

// A client that reads the keymap once, pauses, then reads it `rest` more times.
struct BurstyClient {
    Display* display;
    std::atomic<bool> pauseOver{false};
    void burst(std::chrono::milliseconds pause, int rest) {
        const auto readOnce = [&] {
            int per = 0;
            if (KeySym* syms = XGetKeyboardMapping(display, 8, 248, &per)) XFree(syms);
        };
        readOnce();
        std::this_thread::sleep_for(pause);
        pauseOver = true;
        for (int i = 0; i < rest; ++i)
            readOnce();
    }
};

struct PauseCase {
    const char* name;
    int firstPauseMs;  // inside the first burst
};

class KeymapReadsPause : public ::testing::TestWithParam<PauseCase> {};

// The first burst may pause longer than the watch's quiet moment (400 ms) or not (150 ms); either
// way, the next change waits until the client has made all its reads, even across a pause.
TEST_P(KeymapReadsPause, ALaterChangeWaitsForTheWholeBurst) {
    if (!test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    test::XvfbDisplay x(test::XvfbDisplay::Options{.windowManager = false});
    ASSERT_TRUE(x.ok()) << x.error();
    Display* ours = XOpenDisplay(x.display().c_str());
    Display* theirs = XOpenDisplay(x.display().c_str());
    ASSERT_TRUE(ours && theirs);
    const Window window = XCreateSimpleWindow(theirs, DefaultRootWindow(theirs), 0, 0, 10, 10, 0, 0, 0);
    XSync(theirs, False);
    auto reads = XRecordKeymapReads::open(ours, x.display().c_str());
    ASSERT_NE(reads, nullptr) << "no RECORD extension";
    constexpr int kRest = 30;

    for (const int pauseMs : {GetParam().firstPauseMs, 120}) {
        BurstyClient client{theirs};
        reads->changing(window);
        touchKeymap(ours);
        reads->changed();
        std::thread reader([&] { client.burst(std::chrono::milliseconds(pauseMs), kRest); });
        const bool read = reads->waitUntilRead(10s);
        const bool afterThePause = client.pauseOver.load();
        reader.join();
        EXPECT_TRUE(read);
        if (pauseMs == GetParam().firstPauseMs) continue;  // the first burst teaches the count
        EXPECT_TRUE(afterThePause) << "the wait ended inside the burst";
    }
    reads.reset();
    XDestroyWindow(theirs, window);
    XCloseDisplay(theirs);
    XCloseDisplay(ours);
}

INSTANTIATE_TEST_SUITE_P(FirstBurst, KeymapReadsPause,
                         ::testing::Values(PauseCase{"pauseShorterThanTheQuiet", 150},
                                           PauseCase{"pauseLongerThanTheQuiet", 400}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kh
