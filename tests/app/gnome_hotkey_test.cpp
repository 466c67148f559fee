// The hotkey on a GNOME 43 desktop with KDE's portal backend installed beside GNOME's, as
// `scripts/setup` leaves a machine: GNOME's portal then serves GlobalShortcuts through KDE's
// backend, which binds keys in KDE's shortcut service that GNOME never delivers. A headless GNOME
// Shell with every installed backend (no pinning) and the real binary as the session's user: the
// application must not claim that shortcut (nor ask for it every 2 s) but offer the toggle
// command, which the README's custom shortcut (Alt+1) runs; and it must say that GNOME 43's
// RemoteDesktop (version 1) keeps no grant. Skipped, with the reason, where a piece is missing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/gnome_session.h"
#include "support/application_copy.h"
#include "support/pulse_server.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

void chownTree(const fs::path& root) {
    ::chown(root.c_str(), test::GnomeSession::kUser, test::GnomeSession::kUser);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), test::GnomeSession::kUser, test::GnomeSession::kUser);
}

constexpr int kOne = 2;

TEST(GnomeHotkeyTest, WithKdesBackendToo) {
    if (!fs::exists("/usr/share/xdg-desktop-portal/portals/kde.portal"))
        GTEST_SKIP() << "xdg-desktop-portal-kde is not installed: no mixed backends here";
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    test::ReadableCopies copies;
    const std::string binary = test::applicationCopy(copies).string();
    const std::string runtime = copies.add(KH_STANDIN_RUNTIME).string();

    test::GnomeSession::Options options;
    options.portals = test::GnomeSession::Portals::allInstalled;
    options.answerDialogs = false;
    options.shortcutCommand = binary + " --toggle-recording";
    test::GnomeSession gnome(options);
    if (!gnome.ok()) GTEST_SKIP() << gnome.reason();

    // The case itself: the portal offers GlobalShortcuts here, through KDE's backend.
    const auto offered = gnome.run(
        {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
         "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties.Get",
         "string:org.freedesktop.portal.GlobalShortcuts", "string:version"},
        30s);
    ASSERT_NE(offered.out.find("uint32 1"), std::string::npos) << offered.out << offered.err << gnome.logs();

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
    const fs::path models = home / ".local/share/KestreliaHost/models";
    const auto installed = runProcess(
        {std::string(KH_SOURCE_DIR) + "/scripts/standin-models", models.string(), "我要三百五十个。"}, slow);
    ASSERT_TRUE(installed.ok()) << installed.err << installed.out;
    fs::create_directories(home / ".config/KestreliaHost");
    writeFileAtomically(home / ".config/KestreliaHost/settings.json", "{\"asrEngine\": \"local\"}\n");
    chownTree(gnome.files());

    gnome.start({binary}, (home / "app.log").string(),
                {"QT_QPA_PLATFORM=offscreen", "HOME=" + home.string(),
                 "XDG_CONFIG_HOME=" + (home / ".config").string(),
                 "XDG_DATA_HOME=" + (home / ".local/share").string(),
                 "XDG_STATE_HOME=" + (home / ".local/state").string(),
                 "XDG_CACHE_HOME=" + (home / ".cache").string(), "KH_FUNASR_RUNTIME=" + runtime,
                 "PULSE_SERVER=" + pulse.serverAddress(), "PULSE_SOURCE=" + pulse.captureSource()});
    const fs::path debugLog = home / ".local/state/KestreliaHost/kestrelia.log";
    auto log = [&] { return readWholeFile(debugLog).value_or(""); };
    auto logs = [&] { return log() + readWholeFile(home / "app.log").value_or("") + gnome.logs(); };
    ASSERT_TRUE(waitFor([&] { return log().find("[FunASR] SeACo engine ready") != std::string::npos; }, 90s))
        << logs();
    // What the pages are given: the toggle command, and a grant asked for after every start.
    EXPECT_NE(log().find("[InputCapabilities] session=wayland desktop=GNOME hotkey=toggleCommand "
                         "typing=portalRemoteDesktop remoteDesktopVersion=1"),
              std::string::npos)
        << log();
    // No shortcut is asked for, and nothing is asked again every 2 s.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(log().find("will auto-retry every 2s"), std::string::npos) << log();
    EXPECT_EQ(log().find("waiting for the desktop to confirm the global shortcut"), std::string::npos)
        << log();

    // The toggle command, bound as the README says, starts a dictation.
    ASSERT_TRUE(gnome.chord(test::GnomeSession::kLeftAlt, kOne, 300ms));
    EXPECT_TRUE(waitFor([&] { return log().find("[Audio] Recording started") != std::string::npos; }, 30s))
        << logs();
}

}  // namespace
}  // namespace kh
