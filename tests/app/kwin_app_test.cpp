// The application on a KDE Plasma desktop as a user meets it: a headless KWin with the XDG desktop
// portal and its KDE backend on a private session bus, the real binary running as the session's
// user, and a native Wayland GTK window in front. Left Alt+1 is pressed on the desktop's keyboard
// (through a RemoteDesktop session of the test's own, which KWin feeds through its fake-input
// device, so the keys meet KWin's global shortcuts as a keyboard's do); the application binds it
// through the GlobalShortcuts portal, records a sentence played into a private PulseAudio, and the
// stand-in recognition runtime's text is pasted into the window through the RemoteDesktop portal,
// Alt still held after the second press (KDE ends the shortcut when 1 is up); the clipboard the
// person had copied before (an image in a Qt window, every type of it) is given back afterwards.
// Skipped, with the reason, where a piece of the desktop is missing or KWin cannot start.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/kwin_keys.h"
#include "platform/kwin_session.h"
#include "platform/session_selections.h"
#include "support/application_copy.h"
#include "support/pulse_server.h"
#include "support/readable_copies.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::DesktopKeys;
using test::waitFor;

// Gives the session's user the whole tree below `root`.
void chownTree(const fs::path& root) {
    ::chown(root.c_str(), test::KWinSession::kUser, test::KWinSession::kUser);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), test::KWinSession::kUser, test::KWinSession::kUser);
}

constexpr int kLeftAlt = 56, kOne = 2, kX = 45, kBackSpace = 14;

TEST(KWinAppTest, AltOneDictatesIntoANativeWindowThroughThePortals) {
    for (const char* tool : {"espeak-ng", "sox", "wl-copy"})
        if (!findExecutable(tool)) GTEST_SKIP() << tool << " is not installed";
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    test::KWinSession kde;
    if (!kde.ok()) GTEST_SKIP() << kde.reason();

    test::ReadableCopies copies;
    const std::string binary = test::applicationCopy(copies).string();
    const std::string runtime = copies.add(KH_STANDIN_RUNTIME).string();
    const std::string window =
        copies.add(fs::path(KH_SOURCE_DIR) / "tests/platform/wayland_text_window.py").string();
    const std::string keysHelper =
        copies.add(fs::path(KH_SOURCE_DIR) / "tests/platform/portal_keys.py").string();
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    // The session's user reaches the daemon's socket (the daemon accepts anonymous clients).
    const fs::path tmp = fs::temp_directory_path();
    for (fs::path p = pulse.runtimeDir(); p.string().starts_with(tmp.string() + "/"); p = p.parent_path())
        ::chmod(p.c_str(), static_cast<mode_t>(fs::status(p).permissions()) | 0111);
    ::chmod((pulse.runtimeDir() + "/native").c_str(), 0777);

    const fs::path home = kde.files() / "app";
    fs::create_directories(home);
    ProcessOptions slow;
    slow.timeout = 120s;
    const std::string raw = (home / "raw.wav").string(), speech = (home / "speech.wav").string();
    ASSERT_TRUE(runProcess({"espeak-ng", "-v", "cmn", "-w", raw, "我要三百五十个"}, slow).ok());
    ASSERT_TRUE(runProcess({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", speech}, slow).ok());
    const fs::path models = home / ".local/share/KestreliaHost/models";
    const auto installed = runProcess(
        {std::string(KH_SOURCE_DIR) + "/scripts/standin-models", models.string(), "我要三百五十个。"}, slow);
    ASSERT_TRUE(installed.ok()) << installed.err << installed.out;
    fs::create_directories(home / ".config/KestreliaHost");
    writeFileAtomically(home / ".config/KestreliaHost/settings.json", "{\"asrEngine\": \"local\"}\n");
    chownTree(kde.files());

    DesktopKeys keys(kde, keysHelper);
    ASSERT_TRUE(keys.ready()) << keys.log() << kde.logs();

    // What the person had copied before the dictation: an image in a Qt window (a dozen types,
    // image/png among them), which goes on offering it from behind the window in front.
    const fs::path offererLog = kde.files() / "offerer.log";
    kde.start({copies.add(KH_SELECTION_OFFERER).string(), "--at-once", "image"}, offererLog.string(),
              {"QT_QPA_PLATFORM=wayland"});
    ASSERT_TRUE(waitFor(
        [&] { return readWholeFile(offererLog).value_or("").find("offered") != std::string::npos; }, 60s))
        << readWholeFile(offererLog).value_or("") << kde.logs();
    const auto mine = test::selectionContent(kde, false);
    ASSERT_GE(mine.size(), 3u);
    ASSERT_TRUE(std::any_of(mine.begin(), mine.end(), [](const auto& t) { return t.first == "image/png"; }));

    // The window in front takes the desktop's keys: a character typed and taken back.
    const fs::path out = kde.files() / "typed.txt";
    auto typed = [&] { return readWholeFile(out).value_or(""); };
    kde.start({"/usr/bin/python3", window, out.string()}, (kde.files() / "window.log").string());
    ASSERT_TRUE(waitFor(
        [&] { return readWholeFile(kde.files() / "window.log").value_or("").starts_with("ready"); }, 60s))
        << readWholeFile(kde.files() / "window.log").value_or("");
    // (Until the window is shown and focused a key may go nowhere: pressed again until one lands.)
    ASSERT_TRUE(waitFor(
        [&] {
            if (!typed().empty()) return true;
            keys.tap(kX);
            return waitFor([&] { return !typed().empty(); }, 5s);
        },
        60s, 0ms))
        << keys.log() << kde.logs();
    const std::string probe = typed();
    ASSERT_EQ(probe, std::string(probe.size(), 'x'));
    for (std::size_t i = 0; i < probe.size(); ++i)
        ASSERT_TRUE(keys.tap(kBackSpace));
    ASSERT_TRUE(waitFor([&] { return typed().empty(); }, 15s)) << typed();

    kde.start({binary}, (home / "app.log").string(),
              {"QT_QPA_PLATFORM=offscreen", "HOME=" + home.string(),
               "XDG_CONFIG_HOME=" + (home / ".config").string(),
               "XDG_DATA_HOME=" + (home / ".local/share").string(),
               "XDG_STATE_HOME=" + (home / ".local/state").string(),
               "XDG_CACHE_HOME=" + (home / ".cache").string(), "KH_FUNASR_RUNTIME=" + runtime,
               "PULSE_SERVER=" + pulse.serverAddress(), "PULSE_SOURCE=" + pulse.captureSource()});
    const fs::path debugLog = home / ".local/state/KestreliaHost/kestrelia.log";
    auto log = [&] { return readWholeFile(debugLog).value_or(""); };
    auto logs = [&] {
        return log() + readWholeFile(home / "app.log").value_or("") + keys.log() + kde.logs();
    };
    ASSERT_TRUE(waitFor([&] { return log().find("[InputCapabilities]") != std::string::npos; }, 60s))
        << logs();
    EXPECT_NE(log().find("[InputCapabilities] session=wayland desktop=KDE hotkey=portalShortcut "
                         "typing=portalRemoteDesktop"),
              std::string::npos)
        << log();
    // KDE bound the key the application asked for, and the hotkey manager holds it.
    ASSERT_TRUE(waitFor(
        [&] { return log().find("[GlobalHotkeyManager] tapCreate succeeded") != std::string::npos; }, 60s))
        << logs();
    EXPECT_NE(log().find(": bound to Alt+1"), std::string::npos) << log();
    ASSERT_TRUE(waitFor([&] { return log().find("[FunASR] SeACo engine ready") != std::string::npos; }, 60s))
        << logs();

    // Alt+1 as a person presses it: Alt, 1, release 1, release Alt.
    ASSERT_TRUE(keys.tap(kLeftAlt, kOne)) << keys.log();
    ASSERT_TRUE(waitFor([&] { return log().find("[Audio] Recording started") != std::string::npos; }, 30s))
        << logs();
    ASSERT_TRUE(pulse.play(speech));
    // The second time Alt stays down until the text is there: KDE ends the shortcut when 1 is up,
    // and KWin would combine a held Alt with the paste keys.
    ASSERT_TRUE(keys.key(kLeftAlt, true) && keys.key(kOne, true));
    const auto released = keys.key(kOne, false);
    ASSERT_TRUE(released) << keys.log();
    const bool arrived = waitFor([&] { return !typed().empty(); }, 60s, 1ms);
    const auto firstCharacter = std::chrono::steady_clock::now();
    ASSERT_TRUE(keys.key(kLeftAlt, false));
    ASSERT_TRUE(arrived) << logs();
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(firstCharacter - *released);
    std::cout << "[kwin] key release to first character: " << latency.count() << " ms" << std::endl;
    RecordProperty("keyReleaseToFirstCharacterMs", static_cast<int>(latency.count()));

    const std::string expected = "我要350个。";
    waitFor([&] { return typed().size() >= expected.size(); }, 30s);
    waitFor([] { return false; }, 300ms);  // anything more would have arrived by now
    EXPECT_EQ(typed(), expected) << logs();
    // What the person had copied, given back after the paste with every type and the same bytes.
    EXPECT_TRUE(waitFor([&] { return test::selectionContent(kde, false) == mine; }, 20s, 200ms))
        << test::selectionContent(kde, false).size() << " types now, " << mine.size() << " before\n"
        << logs();
}

}  // namespace
}  // namespace kh
