// The X11 global hotkey under Xvfb with openbox: xdotool presses keys, a small X client with the
// focus records which key events reach it, and the hotkey manager runs on the real adapter.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/process_runner.h"
#include "base/settings.h"
#include "platform/global_hotkey.h"
#include "platform/synthetic_input.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"
#include "voice/capture/global_hotkey_manager.h"

namespace kh {
namespace {

bool waitFor(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(20);
    return done();
}

std::string readLog() {
    DebugLog::flush();
    std::ifstream in(DebugLog::logFile());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class XcbHotkey : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb or openbox is not installed";
        if (!findExecutable("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        x = std::make_unique<test::XvfbDisplay>();
        ASSERT_TRUE(x->ok()) << x->error();
        env = std::make_unique<test::ScopedDisplayEnv>(x->display());
        unsetenv("XDG_SESSION_TYPE");
        DebugLog::overridePathForTesting(dir.path() / "debug.log");
        settings.registerDefault("hotkeyEnabled", true);
        settings.registerDefault("hotkeyKeyCode", 18);

        ASSERT_TRUE(startRecorder(recorder, lines))
            << "the recorder window never got the focus on " << x->display();
    }
    void TearDown() override {
        manager.reset();
        clock.reset();
        port.reset();
        recorder.kill();
        recorder.waitForFinished(3000);
        env.reset();
        x.reset();
        DebugLog::overridePathForTesting({});
    }

    // Starts a key recorder window, which takes the focus once shown; true once it says so. What
    // it printed meanwhile is added to `out`.
    static bool startRecorder(QProcess& window, std::string& out) {
        window.setProgram(QStringLiteral(KH_BINARY_DIR "/tests/platform/kh_key_recorder"));
        window.start();
        if (!window.waitForStarted(5000)) return false;
        return waitFor(
            [&] {
                out += window.readAllStandardOutput().toStdString();
                return out.find("ready") != std::string::npos;
            },
            10000);
    }
    // The hotkey manager over a port of its own, started; `toggles` counts its toggles.
    GlobalHotkeyManager& startManager() {
        port = makeGlobalHotkey();
        clock = makeSystemClock();
        manager = std::make_unique<GlobalHotkeyManager>(*port, settings, *clock);
        manager->setToggleHandler([this] { ++toggles; });
        manager->start();
        return *manager;
    }
    const std::string& seen() {
        lines += recorder.readAllStandardOutput().toStdString();
        return lines;
    }
    void press(const std::string& keys) {
        const auto r = runProcess({"xdotool", "key", keys}, {std::chrono::seconds(10)});
        ASSERT_TRUE(r.ok()) << r.err;
    }
    // Waits until the recorder printed `text` (false on time-out).
    bool recorderSees(const std::string& text, int ms = 3000) {
        return waitFor([&] { return seen().find(text) != std::string::npos; }, ms);
    }

    test::TempDir dir;
    std::unique_ptr<test::XvfbDisplay> x;
    std::unique_ptr<test::ScopedDisplayEnv> env;
    SettingsStore settings{std::filesystem::path{}};
    QProcess recorder;
    std::string lines;
    std::unique_ptr<GlobalHotkey> port;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<GlobalHotkeyManager> manager;
    int toggles = 0;
};

TEST_F(XcbHotkey, LeftAltOneTogglesOnceAndIsSwallowed) {
    GlobalHotkeyManager& manager = startManager();
    ASSERT_TRUE(port->available()) << port->unavailableReason();
    ASSERT_TRUE(manager.isActive());

    press("alt+1");
    EXPECT_TRUE(waitFor([&] { return toggles == 1; }, 5000));
    // A marker key proves the recorder had time to see everything before it.
    press("x");
    ASSERT_TRUE(recorderSees("press 0x78"));
    EXPECT_EQ(seen().find("press 0x31"), std::string::npos) << "the hotkey's key-down reached the window:\n"
                                                            << seen();
    EXPECT_EQ(toggles, 1);

    // With Shift (or Control) as well the key is not the hotkey and reaches the window.
    press("alt+shift+1");
    EXPECT_TRUE(recorderSees("press 0x31")) << seen();
    press("ctrl+alt+1");
    press("1");
    QTest::qWait(300);
    EXPECT_EQ(toggles, 1);

    // Disabled: the key is released to the applications.
    lines.clear();
    settings.set("hotkeyEnabled", false);
    QTest::qWait(100);
    press("alt+1");
    EXPECT_TRUE(recorderSees("press 0x31")) << seen();
    EXPECT_EQ(toggles, 1);
}

// One key table: a stored modifier is grabbed as the same X key the person presses for it and
// the same key our own typing posts for it (Command is Control, Control is Super, Option is Alt).
TEST_F(XcbHotkey, EachStoredModifierIsTheSameKeyForTheGrabTheKeyboardAndOurTyping) {
    struct Case {
        const char* name;
        std::uint64_t bit;
        const char* xdotoolChord;
    };
    const std::vector<Case> cases = {
        {"command", KeyModifier::command, "ctrl+1"},
        {"control", KeyModifier::control, "super+1"},
        {"option", KeyModifier::option, "alt+1"},
        {"shift", KeyModifier::shift, "shift+1"},
    };
    auto port = makeGlobalHotkey();
    ASSERT_TRUE(port->available()) << port->unavailableReason();
    auto typing = makeXTestSyntheticInput();
    ASSERT_TRUE(typing->available());
    constexpr std::uint64_t kFour =
        KeyModifier::command | KeyModifier::control | KeyModifier::option | KeyModifier::shift;
    for (const Case& c : cases) {
        std::vector<std::uint64_t> presses;
        const HotkeyId id = port->registerHotkey({18, c.bit}, [&](const HotkeyEvent& e) {
            if (e.pressed && !e.isRepeat) presses.push_back(e.flags & kFour);
        });
        ASSERT_NE(id, 0u) << c.name;
        press(c.xdotoolChord);
        ASSERT_TRUE(waitFor([&] { return presses.size() == 1; }, 5000)) << c.name << ": the key never fired";
        EXPECT_EQ(presses[0], c.bit) << c.name;
        ASSERT_TRUE(typing->postKey(18, c.bit)) << c.name;
        ASSERT_TRUE(waitFor([&] { return presses.size() == 2; }, 5000))
            << c.name << ": our chord missed the grab";
        EXPECT_EQ(presses[1], c.bit) << c.name;
        port->unregisterHotkey(id);
    }
    // None of them reached the window: every chord was the grabbed one.
    press("x");
    ASSERT_TRUE(recorderSees("press 0x78"));
    EXPECT_EQ(seen().find("press 0x31"), std::string::npos) << seen();
}

// Alt+1 pressed, "1" let go, Alt held 400 ms longer, while the thread that made the port is busy
// (here: running xdotool to its end). The focused window must see Alt go up as part of a chord
// (the empty mask key pressed while Alt is down), never alone, or Qt would give the keyboard to its
// menu bar; the handlers still run on the port's thread, once the thread is free.
TEST_F(XcbHotkey, ALoneAltIsMaskedAtOnceWhileThePortsThreadIsBusy) {
    auto port = makeGlobalHotkey();
    ASSERT_TRUE(port->available()) << port->unavailableReason();
    const auto portThread = std::this_thread::get_id();
    std::vector<bool> events;  // pressed, in order
    bool otherThread = false;
    ASSERT_NE(port->registerHotkey({18, KeyModifier::option},
                                   [&](const HotkeyEvent& e) {
                                       events.push_back(e.pressed);
                                       otherThread |= std::this_thread::get_id() != portThread;
                                   }),
              0u);
    const auto r = runProcess({"xdotool", "keydown", "alt", "keydown", "1", "sleep", "0.05", "keyup", "1",
                               "sleep", "0.4", "keyup", "alt"},
                              {std::chrono::seconds(10)});
    ASSERT_TRUE(r.ok()) << r.err;
    ASSERT_TRUE(recorderSees("release 0xffe9")) << seen();
    const std::string all = seen();
    const auto mask = all.find("press 0x0 ");
    ASSERT_NE(mask, std::string::npos) << "Alt went up alone:\n" << all;
    EXPECT_LT(mask, all.find("release 0xffe9")) << all;
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; }, 5000));
    EXPECT_EQ(events, (std::vector<bool>{true, false}));
    EXPECT_FALSE(otherThread);
}

TEST_F(XcbHotkey, KeyHeldByAnotherClientIsRetriedEveryTwoSeconds) {
    auto other = makeGlobalHotkey();
    ASSERT_NE(other->registerHotkey({18, KeyModifier::option}, [](const HotkeyEvent&) {}), 0u);

    GlobalHotkeyManager& manager = startManager();
    EXPECT_FALSE(manager.isActive());
    EXPECT_NE(readLog().find(
                  "[GlobalHotkeyManager] tapCreate failed ax=Y — will auto-retry every 2s until success"),
              std::string::npos);
    ASSERT_TRUE(waitFor([&] { return manager.retryAttemptCount() >= 2; }, 10000));
    EXPECT_FALSE(manager.isActive());

    other.reset();  // the other client lets go of the key
    ASSERT_TRUE(waitFor([&] { return manager.isActive(); }, 6000));
    const std::string log = readLog();
    const auto at = log.find("[GlobalHotkeyManager] tapCreate succeeded after ");
    ASSERT_NE(at, std::string::npos) << log;
    const int retries =
        std::stoi(log.substr(at + std::string("[GlobalHotkeyManager] tapCreate succeeded after ").size()));
    EXPECT_GE(retries, 3);
    EXPECT_NE(log.find(" retries", at), std::string::npos);

    press("alt+1");
    EXPECT_TRUE(waitFor([&] { return toggles == 1; }, 5000));
}

// The grab follows the focus window. Focus hopping between windows faster than the port can move
// its grab (a click through several windows, a window manager cycling them) must still leave the
// grab on the window that has the focus at the end: there the hotkey toggles and its key-down
// never reaches the window.
TEST_F(XcbHotkey, TheHotkeyWorksInTheWindowTheFocusEndsInAfterQuickHops) {
    // The window that has the focus now (each recorder takes it once it is shown).
    const auto focused = [] {
        const auto r = runProcess({"xdotool", "getwindowfocus"}, {std::chrono::seconds(10)});
        return r.out.substr(0, r.out.find('\n'));
    };
    const std::string first = focused();
    QProcess second;
    std::string said;
    ASSERT_TRUE(startRecorder(second, said)) << said << second.readAllStandardError().toStdString();
    const std::string other = focused();
    ASSERT_NE(first, other);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(other.empty());

    GlobalHotkeyManager& manager = startManager();
    ASSERT_TRUE(manager.isActive());

    for (int round = 1; round <= 12; ++round) {
        // 60 hops in one go, ending on the first recorder.
        std::vector<std::string> hops{"xdotool"};
        for (int i = 0; i < 30; ++i)
            for (const std::string& w : {other, first}) {
                hops.push_back("windowfocus");
                hops.push_back(w);
            }
        ASSERT_TRUE(runProcess(hops, {std::chrono::seconds(20)}).ok());
        QTest::qWait(150);
        lines.clear();
        press("alt+1");
        ASSERT_TRUE(waitFor([&] { return toggles == round; }, 3000))
            << "round " << round << ": the hotkey did not fire in the focused window";
        press("x");
        ASSERT_TRUE(recorderSees("press 0x78")) << "round " << round << ": " << seen();
        EXPECT_EQ(seen().find("press 0x31"), std::string::npos) << "round " << round << ": " << seen();
    }
    second.kill();
    second.waitForFinished(3000);
}

TEST(XcbHotkeyWayland, UnavailableWithAClearReason) {
    const char* old = std::getenv("XDG_SESSION_TYPE");
    const std::string saved = old ? old : "";
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    auto port = makeGlobalHotkey();
    EXPECT_FALSE(port->available());
    EXPECT_NE(port->unavailableReason().find("Wayland"), std::string::npos);
    std::string error;
    EXPECT_EQ(port->registerHotkey(
                  {18, KeyModifier::option}, [](const HotkeyEvent&) {}, &error),
              0u);
    EXPECT_FALSE(error.empty());
    if (old)
        setenv("XDG_SESSION_TYPE", saved.c_str(), 1);
    else
        unsetenv("XDG_SESSION_TYPE");
}

}  // namespace
}  // namespace kh
