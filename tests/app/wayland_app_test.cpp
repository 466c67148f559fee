// The application started as a user would in a Wayland session without a global-shortcut portal:
// a headless sway whose configuration binds Alt+1 to "kestreliahost --toggle-recording", the real
// binary running as the session's user, and Alt+1 pressed on a virtual keyboard (wtype). Each
// press reaches the running instance as one toggle, and the start-up log names the ways this
// session offers (the toggle command, the virtual keyboard). The others go on to spoken
// sentences (ASCII, Chinese, emoji): espeak-ng played into a private PulseAudio while recording, the stand-in
// recognition runtime, and the text typed through the virtual keyboard into a native GTK window.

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
#include "platform/sway_session.h"
#include "support/application_copy.h"
#include "support/pulse_server.h"
#include "support/readable_copies.h"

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

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(WaylandAppTest, AltOneBoundInSwayTogglesTheRunningApplication) {
    if (!findExecutable("sway")) GTEST_SKIP() << "sway is not installed";
    if (!findExecutable("wtype")) GTEST_SKIP() << "wtype is not installed";
    test::ReadableCopies copies;
    const std::string binary = test::applicationCopy(copies).string();
    test::SwaySession sway("bindsym Mod1+1 exec " + binary + " --toggle-recording\n");
    ASSERT_TRUE(sway.ok()) << sway.log();

    // No portal on any bus: the hotkey is the toggle command; the app's windows render offscreen.
    const fs::path home = sway.files();
    const std::string appLog = (home / "app.log").string();
    sway.start(
        {binary}, appLog,
        {"QT_QPA_PLATFORM=offscreen", "XDG_SESSION_TYPE=wayland",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "XDG_CONFIG_HOME=" + (home / ".config").string(),
         "XDG_DATA_HOME=" + (home / ".local/share").string(),
         "XDG_STATE_HOME=" + (home / ".local/state").string(),
         "XDG_CACHE_HOME=" + (home / ".cache").string()});
    const fs::path socket = sway.runtime() / "KestreliaHost" / "instance.sock";
    const fs::path debugLog = home / ".local/state/KestreliaHost/kestrelia.log";
    auto log = [&] { return readWholeFile(debugLog).value_or(""); };
    ASSERT_TRUE(waitFor(
        [&] { return fs::exists(socket) && log().find("[InputCapabilities]") != std::string::npos; }, 45s))
        << readWholeFile(appLog).value_or("") << log();
    EXPECT_NE(log().find("[InputCapabilities] session=wayland desktop=<unknown> hotkey=toggleCommand "
                         "typing=virtualKeyboard"),
              std::string::npos)
        << log();

    const std::string toggled = "[instance] the toggle command asked to start or stop a dictation";
    for (int expected : {1, 2}) {
        sway.start({"/usr/bin/wtype", "-M", "alt", "1", "-m", "alt"}, (home / "wtype.log").string());
        EXPECT_TRUE(waitFor([&] { return occurrences(log(), toggled) == expected; }, 15s))
            << "press " << expected << "\n"
            << sway.log() << log();
    }
}

// A desktop runs a command bound to a held key again at every key repeat (sway does unless the
// binding says --no-repeat, KDE's kglobalaccel always): however long the key is held, one press
// is one toggle. The repeat starts sooner here than on a desktop's defaults (600 ms).
TEST(WaylandAppTest, AHeldKeyBoundToTheCommandTogglesOnce) {
    if (!findExecutable("sway")) GTEST_SKIP() << "sway is not installed";
    if (!findExecutable("wtype")) GTEST_SKIP() << "wtype is not installed";
    test::ReadableCopies copies;
    const std::string binary = test::applicationCopy(copies).string();
    test::SwaySession sway(
        "input type:keyboard repeat_delay 250\ninput type:keyboard repeat_rate 25\n"
        "bindsym Mod1+1 exec " +
        binary + " --toggle-recording\n");
    ASSERT_TRUE(sway.ok()) << sway.log();
    const fs::path home = sway.files();
    sway.start(
        {binary}, (home / "app.log").string(),
        {"QT_QPA_PLATFORM=offscreen", "XDG_SESSION_TYPE=wayland",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "XDG_CONFIG_HOME=" + (home / ".config").string(),
         "XDG_DATA_HOME=" + (home / ".local/share").string(),
         "XDG_STATE_HOME=" + (home / ".local/state").string(),
         "XDG_CACHE_HOME=" + (home / ".cache").string()});
    const fs::path socket = sway.runtime() / "KestreliaHost" / "instance.sock";
    const fs::path debugLog = home / ".local/state/KestreliaHost/kestrelia.log";
    auto log = [&] { return readWholeFile(debugLog).value_or(""); };
    ASSERT_TRUE(waitFor(
        [&] { return fs::exists(socket) && log().find("[InputCapabilities]") != std::string::npos; }, 45s))
        << readWholeFile(home / "app.log").value_or("") << log();

    const std::string requested = "[instance] the toggle command asked to start or stop a dictation";
    sway.start({"/usr/bin/wtype", "-M", "alt", "-P", "1", "-s", "1200", "-p", "1", "-m", "alt"},
               (home / "wtype.log").string());
    ASSERT_TRUE(waitFor([&] { return occurrences(log(), requested) >= 1; }, 15s)) << sway.log() << log();
    // Until the requests stop coming (the key is up and every command has run).
    int requests = 0;
    for (int quiet = 0; quiet < 4;) {
        waitFor([] { return false; }, 500ms);
        const int now = occurrences(log(), requested);
        quiet = now == requests ? quiet + 1 : 0;
        requests = now;
    }
    if (requests < 2) GTEST_SKIP() << "the compositor did not repeat the binding";
    const std::string ignored = "[instance] toggle ignored: ";
    EXPECT_EQ(occurrences(log(), ignored), requests - 1) << log();
    // The next press, once the key was up a while, toggles again.
    sway.start({"/usr/bin/wtype", "-M", "alt", "1", "-m", "alt"}, (home / "wtype2.log").string());
    ASSERT_TRUE(waitFor([&] { return occurrences(log(), requested) == requests + 1; }, 15s)) << log();
    EXPECT_EQ(occurrences(log(), ignored), requests - 1) << log();
}

// Gives the session's user the whole tree below `root`.
void chownTree(const fs::path& root) {
    ::chown(root.c_str(), test::SwaySession::kUser, test::SwaySession::kUser);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), test::SwaySession::kUser, test::SwaySession::kUser);
}

// One dictation: what is spoken (and in which espeak-ng voice), what the stand-in runtime answers
// for it, and what the window must hold afterwards: the normalised sentence, exactly.
struct Dictation {
    const char* name;
    const char* voice;
    const char* spoken;
    const char* recognised;
    const char* typed;
};

class SpokenSentence : public ::testing::TestWithParam<Dictation> {};

TEST_P(SpokenSentence, IsTypedExactlyIntoANativeWindowAfterTwoPressesOfTheBoundKey) {
    const Dictation& d = GetParam();
    for (const char* tool : {"sway", "wtype", "espeak-ng", "sox"})
        if (!findExecutable(tool)) GTEST_SKIP() << tool << " is not installed";
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    test::ReadableCopies copies;
    const std::string binary = test::applicationCopy(copies).string();
    const std::string runtime = copies.add(KH_STANDIN_RUNTIME).string();
    const std::string window =
        copies.add(fs::path(KH_SOURCE_DIR) / "tests/platform/wayland_text_window.py").string();
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    // The session's user reaches the daemon's socket (the daemon accepts anonymous clients).
    // (Only the daemon's own folders below the temporary folder are opened for traversal.)
    const fs::path tmp = fs::temp_directory_path();
    for (fs::path p = pulse.runtimeDir(); p.string().starts_with(tmp.string() + "/"); p = p.parent_path())
        ::chmod(p.c_str(), static_cast<mode_t>(fs::status(p).permissions()) | 0111);
    ::chmod((pulse.runtimeDir() + "/native").c_str(), 0777);

    test::SwaySession sway("bindsym Mod1+1 exec " + binary + " --toggle-recording\n");
    ASSERT_TRUE(sway.ok()) << sway.log();
    const fs::path home = sway.files();

    // The utterance, as 16 kHz mono (the tools get time enough on a busy machine).
    ProcessOptions slow;
    slow.timeout = 120s;
    const std::string raw = (home / "raw.wav").string(), speech = (home / "speech.wav").string();
    ASSERT_TRUE(runProcess({"espeak-ng", "-v", d.voice, "-w", raw, d.spoken}, slow).ok());
    ASSERT_TRUE(runProcess({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", speech}, slow).ok());
    // The stand-in offline model set (its transcript table answers any audio) and the local engine.
    const fs::path models = home / ".local/share/KestreliaHost/models";
    const auto installed = runProcess(
        {std::string(KH_SOURCE_DIR) + "/scripts/standin-models", models.string(), d.recognised}, slow);
    ASSERT_TRUE(installed.ok()) << installed.err << installed.out;
    fs::create_directories(home / ".config/KestreliaHost");
    writeFileAtomically(home / ".config/KestreliaHost/settings.json", "{\"asrEngine\": \"local\"}\n");
    chownTree(home);

    const std::string out = (home / "typed.txt").string();
    sway.start({"/usr/bin/python3", window, out}, (home / "window.log").string());
    ASSERT_TRUE(waitFor([&] { return sway.focusedName() == "kh-text-target"; }, 15s));

    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                    "XDG_SESSION_TYPE=wayland",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                                    "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                    "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                    "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                    "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                    "KH_FUNASR_RUNTIME=" + runtime,
                                    "PULSE_SERVER=" + pulse.serverAddress(),
                                    "PULSE_SOURCE=" + pulse.captureSource()};
    sway.start({binary}, (home / "app.log").string(), env);
    const fs::path debugLog = home / ".local/state/KestreliaHost/kestrelia.log";
    auto log = [&] { return readWholeFile(debugLog).value_or(""); };
    ASSERT_TRUE(waitFor([&] { return log().find("[InputCapabilities]") != std::string::npos; }, 45s))
        << readWholeFile(home / "app.log").value_or("");
    // The local recogniser is ready before the first press.
    ASSERT_TRUE(waitFor([&] { return log().find("[FunASR] SeACo engine ready") != std::string::npos; }, 30s))
        << log();

    const std::string toggled = "[instance] the toggle command asked to start or stop a dictation";
    sway.start({"/usr/bin/wtype", "-M", "alt", "1", "-m", "alt"}, (home / "wtype1.log").string());
    ASSERT_TRUE(waitFor([&] { return occurrences(log(), toggled) == 1; }, 15s)) << log();
    waitFor([] { return false; }, 500ms);  // the capture opens
    ASSERT_TRUE(pulse.play(speech));
    waitFor([] { return false; }, 300ms);
    sway.start({"/usr/bin/wtype", "-M", "alt", "1", "-m", "alt"}, (home / "wtype2.log").string());
    ASSERT_TRUE(waitFor([&] { return occurrences(log(), toggled) == 2; }, 15s)) << log();

    const std::string expected = d.typed;
    waitFor([&] { return readWholeFile(out).value_or("").size() >= expected.size(); }, 30s);
    waitFor([] { return false; }, 300ms);  // anything more would have arrived by now
    EXPECT_EQ(readWholeFile(out).value_or(""), expected)
        << log() << readWholeFile(home / "app.log").value_or("");
}

INSTANTIATE_TEST_SUITE_P(
    WaylandAppTest, SpokenSentence,
    ::testing::Values(Dictation{"chinese", "cmn", "我要三百五十个", "我要三百五十个。", "我要350个。"},
                      Dictation{"ascii", "en", "hello world, three fifty", "hello world 350",
                                "hello world 350"},
                      Dictation{"emoji", "cmn", "好的，没问题", "好的😀没问题👍", "好的😀没问题👍"}),
    [](const ::testing::TestParamInfo<Dictation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kh
