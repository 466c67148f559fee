// The first dictation after login on GNOME 43, as a user meets it: a headless GNOME Shell with its
// own portals, the overview GNOME opens at start still open, a native GTK window the person means
// to dictate into, and the real binary as users start it (its own windows shown on Xwayland, a
// temporary HOME, the stand-in recogniser). The README's custom shortcut (Alt+1) runs the toggle
// command; the portal's dialog is answered as a person answers it. The text either lands in the
// window once the overview is closed, or it stays on the clipboard and the person is told once;
// never pasted into nothing with the clipboard given back. Skipped where a piece is missing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/gnome_session.h"
#include "platform/session_selections.h"
#include "support/application_copy.h"
#include "support/pulse_server.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit, std::chrono::milliseconds step = 50ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(step);
    }
    return pred();
}

void chownTree(const fs::path& root) {
    ::chown(root.c_str(), test::GnomeSession::kUser, test::GnomeSession::kUser);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), test::GnomeSession::kUser, test::GnomeSession::kUser);
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

constexpr int kOne = 2;
const std::string kSpoken = "我要三百五十个", kExpected = "我要350个。";
const std::string kOnClipboard = "无法在此桌面直接输入，文字已复制到剪贴板，请手动粘贴";
const std::string kWindowChanged = "输入窗口已切换，文字已复制到剪贴板，请手动粘贴";
const std::string kNotCopied = "无法输入文字，也无法复制到剪贴板；文字已保存在历史记录中";
const std::string kKeysHeld = "按键未松开，文字已复制到剪贴板，请手动粘贴";

// How the person leaves the overview once the dictation is stopped, if at all: a click on the
// window they mean (it is activated), or Escape (the desktop gives the focus to the window it
// chooses). Mutter may end either with the focus in the application's own window, shown last:
// the text is never pasted there, but left on the clipboard with the notice.
enum class Closing { clickOnTheWindow, escape, never };

void dictateWithTheOverviewOpen(Closing closing) {
    for (const char* tool : {"espeak-ng", "sox", "wl-copy", "wl-paste", "dbus-monitor"})
        if (!findExecutable(tool)) GTEST_SKIP() << tool << " is not installed";
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    test::ReadableCopies copies;
    const std::string binary = test::applicationCopy(copies).string();
    const std::string runtime = copies.add(KH_STANDIN_RUNTIME).string();
    const std::string window =
        copies.add(fs::path(KH_SOURCE_DIR) / "tests/platform/wayland_text_window.py").string();

    test::GnomeSession::Options options;
    options.shortcutCommand = binary + " --toggle-recording";
    options.overviewOpen = true;
    test::GnomeSession gnome(options);
    if (!gnome.ok()) GTEST_SKIP() << gnome.reason();

    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    const fs::path tmp = fs::temp_directory_path();
    for (fs::path p = pulse.runtimeDir(); p.string().starts_with(tmp.string() + "/"); p = p.parent_path())
        ::chmod(p.c_str(), static_cast<mode_t>(fs::status(p).permissions()) | 0111);
    ::chmod((pulse.runtimeDir() + "/native").c_str(), 0777);

    const fs::path home = gnome.files() / "app";
    fs::create_directories(home);
    ProcessOptions slow;
    slow.timeout = 120s;
    const std::string raw = (home / "raw.wav").string(), speech = (home / "speech.wav").string();
    ASSERT_TRUE(runProcess({"espeak-ng", "-v", "cmn", "-w", raw, kSpoken}, slow).ok());
    ASSERT_TRUE(runProcess({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", speech}, slow).ok());
    const fs::path models = home / ".local/share/KestreliaHost/models";
    const auto installed = runProcess(
        {std::string(KH_SOURCE_DIR) + "/scripts/standin-models", models.string(), kSpoken + "。"}, slow);
    ASSERT_TRUE(installed.ok()) << installed.err << installed.out;
    fs::create_directories(home / ".config/KestreliaHost");
    writeFileAtomically(home / ".config/KestreliaHost/settings.json", "{\"asrEngine\": \"local\"}\n");
    chownTree(gnome.files());

    // What the person is told, as the desktop's notification service receives it.
    const fs::path notices = gnome.files() / "notices.log";
    gnome.start({"/usr/bin/dbus-monitor", "--session",
                 "interface='org.freedesktop.Notifications',member='Notify',"
                 "destination='org.freedesktop.Notifications'"},
                notices.string());
    auto told = [&](const std::string& notice) {
        return countOf(readWholeFile(notices).value_or(""), notice);
    };
    // Every notice of the typing road.
    auto toldAnything = [&] {
        int n = 0;
        for (const std::string& notice : {kOnClipboard, kWindowChanged, kNotCopied, kKeysHeld})
            n += told(notice);
        return n;
    };

    // The window the person means to dictate into: started, but the overview keeps the focus.
    const fs::path typedFile = gnome.files() / "typed";
    auto typed = [&] { return readWholeFile(typedFile).value_or(""); };
    gnome.start({"/usr/bin/python3", window, typedFile.string(), "kh-target"},
                (gnome.files() / "target.log").string(), {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(waitFor(
        [&] {
            return gnome.eval(
                       "global.get_window_actors().some(a => a.meta_window.get_title() == 'kh-target')") ==
                   "true";
        },
        60s, 100ms))
        << gnome.logs();

    // No QT_QPA_PLATFORM: the application picks its platform itself, as when a user starts it.
    gnome.start({binary}, (home / "app.log").string(),
                {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                 "XDG_DATA_HOME=" + (home / ".local/share").string(),
                 "XDG_STATE_HOME=" + (home / ".local/state").string(),
                 "XDG_CACHE_HOME=" + (home / ".cache").string(), "KH_FUNASR_RUNTIME=" + runtime,
                 "PULSE_SERVER=" + pulse.serverAddress(), "PULSE_SOURCE=" + pulse.captureSource()});
    const fs::path debugLog = home / ".local/state/KestreliaHost/kestrelia.log";
    auto log = [&] { return readWholeFile(debugLog).value_or(""); };
    auto logs = [&] {
        return log() + readWholeFile(home / "app.log").value_or("") + readWholeFile(notices).value_or("") +
               gnome.logs();
    };
    ASSERT_TRUE(waitFor([&] { return log().find("[FunASR] SeACo engine ready") != std::string::npos; }, 90s))
        << logs();
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(gnome.eval("Main.overview.visible"), "true") << logs();
    const int noticesBefore = toldAnything();

    ASSERT_TRUE(gnome.chord(test::GnomeSession::kLeftAlt, kOne, 60ms)) << logs();
    ASSERT_TRUE(waitFor([&] { return log().find("[Audio] Recording started") != std::string::npos; }, 30s))
        << logs();
    ASSERT_TRUE(pulse.play(speech));
    ASSERT_TRUE(gnome.chord(test::GnomeSession::kLeftAlt, kOne, 60ms)) << logs();
    std::this_thread::sleep_for(300ms);
    if (closing == Closing::clickOnTheWindow)
        gnome.eval(
            "Main.activateWindow(global.get_window_actors().map(a => a.meta_window)"
            ".find(w => w.get_title() == 'kh-target'))");
    if (closing == Closing::escape) gnome.eval("Main.overview.hide()");
    const bool outcome = waitFor([&] { return !typed().empty() || toldAnything() > noticesBefore; }, 60s);
    std::this_thread::sleep_for(6s);  // a paste or a giving back on its way is done by now
    ASSERT_TRUE(outcome) << logs();
    std::cout << "[gnome] first dictation with the overview open: "
              << (typed().empty() ? "not typed" : "typed") << ", " << toldAnything() - noticesBefore
              << " notice(s), the focus in \"" << gnome.focusedTitle() << "\"\n";
    if (!typed().empty()) {
        EXPECT_EQ(typed(), kExpected) << logs();
        EXPECT_EQ(toldAnything(), noticesBefore) << logs();
        return;
    }
    // Not typed: told once that the text is on the clipboard, and it is there when the person
    // closes the overview to paste it.
    EXPECT_EQ(toldAnything(), noticesBefore + 1) << logs();
    if (closing == Closing::never) {
        EXPECT_EQ(told(kOnClipboard), 1) << logs();
    } else {
        EXPECT_EQ(told(kOnClipboard) + told(kWindowChanged), 1) << logs();
    }
    gnome.eval("Main.overview.hide()");
    ASSERT_TRUE(waitFor([&] { return gnome.eval("Main.overview.visible") == "false"; }, 20s)) << logs();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(test::selectionText(gnome, false).value_or("<none>"), kExpected) << logs();
}

// The window clicked in the overview: the text lands there, or (the focus in a window of ours) it
// is on the clipboard with the notice.
TEST(GnomeFirstTextTest, ClickingTheWindowInTheOverviewTheFirstDictationLandsOrIsOnTheClipboard) {
    dictateWithTheOverviewOpen(Closing::clickOnTheWindow);
}

// The overview left with Escape, the focus given to a window of ours: never pasted into it.
TEST(GnomeFirstTextTest, LeavingTheOverviewForOurWindowTheFirstDictationStaysOnTheClipboard) {
    dictateWithTheOverviewOpen(Closing::escape);
}

// The overview never closed: no window has the keyboard, and the text waits on the clipboard.
TEST(GnomeFirstTextTest, WithTheOverviewLeftOpenTheFirstDictationStaysOnTheClipboard) {
    dictateWithTheOverviewOpen(Closing::never);
}

}  // namespace
}  // namespace kh
