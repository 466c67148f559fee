// Tray item and clipboard adapters on the offscreen platform, and the "not available" adapters.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/accessibility.h"
#include "platform/app_activator.h"
#include "platform/audio_devices.h"
#include "platform/audio_input.h"
#include "platform/ble_central.h"
#include "platform/clipboard.h"
#include "platform/crash_reporter.h"
#include "platform/global_hotkey.h"
#include "platform/input_session.h"
#include "platform/product_analytics.h"
#include "platform/synthetic_input.h"
#include "platform/tray_icon.h"
#include "platform/workspace.h"
#include "support/wait_until.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

TEST(QtTrayIcon, FirstShownRunsOnceAfterTheShowReturns) {
    auto tray = makeTrayIcon();
    tray->setIcon("audio-input-microphone");
    tray->setToolTip("KestreliaHost");
    bool quitCalled = false;
    tray->setMenu({{TrayMenuEntry::Kind::action, "打开主窗口", true, {}},
                   {TrayMenuEntry::Kind::separator, "", true, {}},
                   {TrayMenuEntry::Kind::action, "退出", true, [&] { quitCalled = true; }}});
    int firstShown = 0;
    tray->show([&] { ++firstShown; });
    EXPECT_EQ(firstShown, 0);  // queued, not inside show()
    // The second call comes before the event loop has run, so the first callback is still pending;
    // the pair must still give a single call.
    tray->show([&] { ++firstShown; });
    ASSERT_TRUE(test::waitUntil([&] { return firstShown > 0; }));
    // The wait above ends at the first call. Running the loop a little longer gives a wrongly
    // queued second one the chance to show up.
    test::spin(20ms);
    EXPECT_EQ(firstShown, 1);
    // Building and showing the menu must not trigger its actions.
    EXPECT_FALSE(quitCalled);
    tray->setMenu({});  // replacing the menu after show is fine
}

TEST(QtClipboard, SnapshotRestoresEveryFormat) {
    auto clipboard = makeClipboard();
    ASSERT_TRUE(clipboard->available());
    ClipboardSnapshot rich;
    // The last item starts with a NUL byte and is not valid UTF-8. Its length is passed
    // explicitly, as a string built from the literal alone would end at that NUL and be empty.
    rich.items = {{"text/plain", "hello"},
                  {"text/html", "<b>hello</b>"},
                  {"application/x-kh-test", std::string("\x00\x01\xff", 3)}};
    clipboard->restore(rich);
    const ClipboardSnapshot saved = clipboard->snapshot();
    // Looks for the exact pair of format and bytes, so the order may differ and the platform may
    // offer further formats.
    for (const auto& item : rich.items) {
        const auto it = std::find(saved.items.begin(), saved.items.end(), item);
        EXPECT_NE(it, saved.items.end()) << item.first;
    }

    // Just the growth of the counter is checked, not its step, since one change may be counted
    // more than once.
    const auto before = clipboard->changeCount();
    clipboard->setText("注入的文本");
    EXPECT_EQ(clipboard->text(), "注入的文本");
    EXPECT_GT(clipboard->changeCount(), before);

    // Setting the text has replaced the rich content, so the formats found below can come from the
    // snapshot alone.
    clipboard->restore(saved);
    EXPECT_EQ(clipboard->text(), "hello");
    const ClipboardSnapshot back = clipboard->snapshot();
    for (const auto& item : rich.items)
        EXPECT_NE(std::find(back.items.begin(), back.items.end(), item), back.items.end()) << item.first;

    // Restoring a snapshot without items clears the clipboard, and the text then reads as absent.
    clipboard->restore(ClipboardSnapshot{});
    EXPECT_FALSE(clipboard->text().has_value());
}

TEST(UnavailablePorts, SayNotAvailableAndDoNothing) {
    // Keyboard, hotkey and microphone have real adapters: without a display or a sound server
    // (every test process has a private runtime folder) they must refuse, not pretend.
    unsetenv("DISPLAY");
    // Both variables go before any adapter is made, so that neither X11 nor Wayland can be reached
    // through them. The change holds for the rest of the process.
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(makeWorkspace()->available());
    EXPECT_FALSE(makeWorkspace()->frontmostApp().has_value());
    EXPECT_FALSE(makeAppActivator()->activate(1));
    EXPECT_FALSE(makeAccessibility()->isTrusted());
    EXPECT_EQ(makeSessionSyntheticInput({})->typeText("x"), TypingOutcome::unavailable);
    EXPECT_FALSE(makeSessionSyntheticInput({})->secureInputEnabled());
    std::string error;
    // The id 0 means that nothing was registered; the reason comes back through the error text.
    EXPECT_EQ(makeGlobalHotkey()->registerHotkey(
                  {18, 0}, [](const HotkeyEvent&) {}, &error),
              0u);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(makeAudioInput()->start(0, [](std::span<const std::int16_t>) {}).ok);
    EXPECT_TRUE(makeAudioDevices()->inputDevices().empty());

    auto ble = makeBleCentral();
    // The exact state depends on the machine, so the test just rules out a usable radio.
    EXPECT_NE(ble->powerState(), BlePowerState::poweredOn);
    std::string failed;
    BleCentralEvents events;
    // The handler must be set before connecting. The failure is reported from within connect(), as
    // the check below runs without an event loop in between.
    events.failedToConnect = [&](const std::string& id, const std::string&) { failed = id; };
    ble->setEvents(events);
    ble->connect("AA:BB");
    EXPECT_EQ(failed, "AA:BB");

    auto analytics = makeProductAnalytics();
    analytics->configure({"", "https://example.invalid"});
    EXPECT_FALSE(analytics->isConfigured());
    auto crash = makeCrashReporter();
    crash->start({"", "production", 0.1});
    EXPECT_FALSE(crash->isStarted());
}

}  // namespace
}  // namespace kh
