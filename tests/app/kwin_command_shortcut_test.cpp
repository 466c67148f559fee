// The toggle command bound to Left Alt+1 as a KDE command shortcut, held as people hold keys: a
// headless KWin whose kglobalaccel runs the command at the press and again at every key repeat
// (the first repeat one repeat delay later, then 25 a second), the real binary running as the
// session's user with a private PulseAudio and the stand-in recognition runtime. Each hold, however
// long, must start or stop the dictation once. Run with KDE's own repeat delay and with a longer one
// a user may choose (which also stands for a first repeat that comes late on a busy machine), and
// with one repeat's run stalled for seconds before it gets going, as on a busy machine.
// Skipped, with the reason, where a piece of the desktop is missing or KWin cannot start.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/kwin_keys.h"
#include "platform/kwin_session.h"
#include "support/application_copy.h"
#include "support/pulse_server.h"
#include "support/readable_copies.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::DesktopKeys;
using test::waitFor;

constexpr int kLeftAlt = 56, kOne = 2;

void chownTree(const fs::path& root) {
    ::chown(root.c_str(), test::KWinSession::kUser, test::KWinSession::kUser);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), test::KWinSession::kUser, test::KWinSession::kUser);
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct Holds {
    const char* name;
    int repeatDelayMs;  // 0: KDE's own
    std::vector<int> holdMs;
    // A repeat's run stalls 2.5 s between being made and becoming the command, as a run on a busy
    // machine that takes that long to load: the first run to start once the press has arrived.
    bool stallOneRepeat = false;
};

class KWinCommandShortcutTest : public ::testing::TestWithParam<Holds> {};

TEST_P(KWinCommandShortcutTest, EachHoldTogglesTheDictationOnce) {
    const Holds& holds = GetParam();
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    test::ReadableCopies copies;
    const std::string binary = test::applicationCopy(copies).string();
    const std::string runtime = copies.add(KH_STANDIN_RUNTIME).string();
    const std::string keysHelper =
        copies.add(fs::path(KH_SOURCE_DIR) / "tests/platform/portal_keys.py").string();

    // The command shortcut as System Settings writes one: a desktop entry marked as a command
    // shortcut and its group in kglobalshortcutsrc.
    fs::path marker;
    test::KWinSession kde([&](const fs::path& files) {
        std::string command = binary + " --toggle-recording";
        if (holds.stallOneRepeat) {
            // Exec keeps the process's start time: the run still says when KWin made it.
            marker = files / "stall-next-run";
            const fs::path stalling = files / "stalling-toggle";
            std::ofstream(stalling) << "#!/bin/sh\nif rm " << marker.string()
                                    << " 2>/dev/null; then sleep 2.5; fi\n"
                                    << "exec " << binary << " --toggle-recording\n";
            ::chmod(stalling.c_str(), 0755);
            command = stalling.string();
        }
        fs::create_directories(files / ".local/share/applications");
        std::ofstream(files / ".local/share/applications/net.local.kestreliahost-toggle.desktop")
            << "[Desktop Entry]\nExec=" << command
            << "\nName=KestreliaHost dictation\nNoDisplay=true\nStartupNotify=false\n"
               "Type=Application\nX-KDE-GlobalAccel-CommandShortcut=true\n";
        fs::create_directories(files / ".config");
        std::ofstream(files / ".config/kglobalshortcutsrc")
            << "[net.local.kestreliahost-toggle.desktop]\n_k_friendly_name=KestreliaHost dictation\n"
               "_launch=Alt+1,none,KestreliaHost dictation\n";
        if (holds.repeatDelayMs > 0)
            std::ofstream(files / ".config/kcminputrc")
                << "[Keyboard]\nKeyRepeat=repeat\nRepeatDelay=" << holds.repeatDelayMs << "\nRepeatRate=25\n";
    });
    if (!kde.ok()) GTEST_SKIP() << kde.reason();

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
    const fs::path models = home / ".local/share/KestreliaHost/models";
    const auto installed = runProcess(
        {std::string(KH_SOURCE_DIR) + "/scripts/standin-models", models.string(), "我要三百五十个。"}, slow);
    ASSERT_TRUE(installed.ok()) << installed.err << installed.out;
    fs::create_directories(home / ".config/KestreliaHost");
    // The application's own hotkey is off: Alt+1 belongs to the command shortcut.
    writeFileAtomically(home / ".config/KestreliaHost/settings.json",
                        "{\"asrEngine\": \"local\", \"hotkeyEnabled\": false}\n");
    chownTree(kde.files());

    DesktopKeys keys(kde, keysHelper);
    ASSERT_TRUE(keys.ready()) << keys.log() << kde.logs();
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
    ASSERT_TRUE(waitFor([&] { return log().find("[FunASR] SeACo engine ready") != std::string::npos; }, 60s))
        << logs();

    const std::string asked = "[instance] the toggle command asked to start or stop a dictation";
    const std::string ignored = "[instance] toggle ignored";
    for (std::size_t i = 0; i < holds.holdMs.size(); ++i) {
        const std::size_t from = log().size();
        const auto pressed = std::chrono::steady_clock::now();
        ASSERT_TRUE(keys.key(kLeftAlt, true) && keys.key(kOne, true)) << keys.log();
        if (holds.stallOneRepeat) {
            // The press's own run is here: the next run to start is a repeat, and it stalls.
            waitFor([&] { return occurrences(log().substr(from), asked) > 0; }, 5s, 10ms);
            std::ofstream(marker) << "stall\n";
        }
        std::this_thread::sleep_until(pressed + std::chrono::milliseconds(holds.holdMs[i]));
        ASSERT_TRUE(keys.key(kOne, false) && keys.key(kLeftAlt, false)) << keys.log();
        // The stalled run comes up to 2.5 s after the others.
        if (holds.stallOneRepeat) std::this_thread::sleep_for(3s);
        // The key is up: the runs still under way arrive, then nothing more.
        int seen = -1;
        waitFor(
            [&] {
                const int now = occurrences(log().substr(from), asked);
                return std::exchange(seen, now) == now;
            },
            30s, 1500ms);
        const std::string part = log().substr(from);
        const int requests = occurrences(part, asked);
        const int toggles = requests - occurrences(part, ignored);
        std::cout << "[kwin] hold " << i << " (" << holds.holdMs[i] << " ms): " << requests
                  << " runs of the command, " << toggles << " toggle(s)" << std::endl;
        // The key repeated (else this tells nothing), and the press was one toggle.
        EXPECT_GT(requests, 1) << part;
        EXPECT_EQ(toggles, 1) << "hold " << i << " of " << holds.holdMs[i] << " ms\n" << part;
        if (holds.stallOneRepeat) {
            EXPECT_FALSE(fs::exists(marker)) << "no run stalled";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    KWin, KWinCommandShortcutTest,
    ::testing::Values(Holds{"KdeRepeatDelay", 0, {1500, 1500, 1500, 1500, 1500, 3000, 3000}},
                      Holds{"LongRepeatDelay", 900, {1500, 1500, 1500, 1500, 1500, 2500}},
                      Holds{"ARepeatStallsOnItsWay", 0, {1500, 1500, 1500}, true}),
    [](const ::testing::TestParamInfo<Holds>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kh
