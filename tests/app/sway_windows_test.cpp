// The application as a user starts it on sway: its own windows shown (on sway's Xwayland, as the
// application chooses in a Wayland session with an X display), the bound Alt+1 pressed twice on a
// virtual keyboard, a sentence played into a private PulseAudio and answered by the stand-in
// recognition runtime. The recording capsule appears on screen and must never take the focus: sway's
// tree names the target window as focused all through the dictation, and the text lands there (a
// capsule that sway does not manage but focuses would have taken the text). A
// text with a line break, dictated into bash in foot, must run nothing until the person presses
// Return.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
bool waitUntil(Pred pred, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void giveTree(const fs::path& root) {
    ::chown(root.c_str(), test::SwaySession::kUser, test::SwaySession::kUser);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), test::SwaySession::kUser, test::SwaySession::kUser);
}

// One sway with the application running in it, windows shown, ready for dictations.
class ShownWindowsDictation {
public:
    // `recognised`: what the stand-in runtime answers for any audio.
    explicit ShownWindowsDictation(const std::string& recognised)
        : binary_(test::applicationCopy(copies_).string()),
          sway_("bindsym Mod1+1 exec " + binary_ + " --toggle-recording\n"),
          recognised_(recognised) {}

    // Empty when ready, else why not.
    std::string prepare() {
        if (!sway_.ok()) return "sway did not start: " + sway_.log();
        if (!pulse_.ok()) return pulse_.error();
        const fs::path tmp = fs::temp_directory_path();
        for (fs::path p = pulse_.runtimeDir(); p.string().starts_with(tmp.string() + "/");
             p = p.parent_path())
            ::chmod(p.c_str(), static_cast<mode_t>(fs::status(p).permissions()) | 0111);
        ::chmod((pulse_.runtimeDir() + "/native").c_str(), 0777);
        ProcessOptions slow;
        slow.timeout = 120s;
        const std::string raw = (home() / "raw.wav").string();
        speech_ = (home() / "speech.wav").string();
        if (!runProcess({"espeak-ng", "-v", "en", "-w", raw, "one two three"}, slow).ok())
            return "espeak-ng failed";
        if (!runProcess({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", speech_}, slow).ok())
            return "sox failed";
        const fs::path models = home() / ".local/share/KestreliaHost/models";
        const auto installed = runProcess(
            {std::string(KH_SOURCE_DIR) + "/scripts/standin-models", models.string(), recognised_}, slow);
        if (!installed.ok()) return installed.err + installed.out;
        fs::create_directories(home() / ".config/KestreliaHost");
        writeFileAtomically(home() / ".config/KestreliaHost/settings.json", "{\"asrEngine\": \"local\"}\n");
        giveTree(home());
        // sway's Xwayland display, from sway's own environment.
        const fs::path displayFile = home() / "display";
        sway_.swaymsg({"exec", "echo $DISPLAY > " + displayFile.string()});
        if (!waitUntil([&] { return readWholeFile(displayFile).value_or("").size() > 1; }, 10s))
            return "sway named no X display";
        display_ = readWholeFile(displayFile).value_or("");
        while (!display_.empty() && display_.back() == '\n')
            display_.pop_back();
        return {};
    }

    // Starts the application (windows shown) and waits until it can take a dictation.
    std::string startApplication(const std::vector<std::string>& arguments = {}) {
        // No QT_QPA_PLATFORM: the application picks its platform itself, as when a user starts it.
        std::vector<std::string> env = {"DISPLAY=" + display_,
                                        "XDG_SESSION_TYPE=wayland",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                                        "XDG_CONFIG_HOME=" + (home() / ".config").string(),
                                        "XDG_DATA_HOME=" + (home() / ".local/share").string(),
                                        "XDG_STATE_HOME=" + (home() / ".local/state").string(),
                                        "XDG_CACHE_HOME=" + (home() / ".cache").string(),
                                        "KH_FUNASR_RUNTIME=" + copies_.add(KH_STANDIN_RUNTIME).string(),
                                        "PULSE_SERVER=" + pulse_.serverAddress(),
                                        "PULSE_SOURCE=" + pulse_.captureSource()};
        std::vector<std::string> argv{binary_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        sway_.start(argv, (home() / "app.log").string(), env);
        if (!waitUntil([&] { return log().find("[InputCapabilities]") != std::string::npos; }, 45s))
            return "the application did not start: " + readWholeFile(home() / "app.log").value_or("");
        if (!waitUntil([&] { return log().find("[FunASR] SeACo engine ready") != std::string::npos; }, 30s))
            return "the recogniser was not ready: " + log();
        return {};
    }

    // Two presses of Alt+1 around the played sentence; `during` runs every 100 ms from the first
    // press until the text was handed to the keyboard (the typing road's log line).
    std::string dictate(const std::function<void()>& during) {
        const std::string toggled = "[instance] the toggle command asked to start or stop a dictation";
        const int before = countOf(log(), toggled);
        const std::string typed = "unicode-inject chars=";
        const int typedBefore = countOf(log(), typed);
        press({"-M", "alt", "1", "-m", "alt"});
        if (!waitUntil([&] { return countOf(log(), toggled) == before + 1; }, 15s)) return "no first toggle";
        for (int i = 0; i < 8; ++i) {
            during();
            std::this_thread::sleep_for(100ms);
        }
        if (!pulse_.play(speech_)) return "the sentence could not be played";
        during();
        press({"-M", "alt", "1", "-m", "alt"});
        if (!waitUntil(
                [&] {
                    during();
                    return countOf(log(), toggled) == before + 2;
                },
                15s))
            return "no second toggle";
        if (!waitUntil(
                [&] {
                    during();
                    return countOf(log(), typed) > typedBefore;
                },
                30s))
            return "nothing was typed: " + log();
        for (int i = 0; i < 5; ++i) {
            during();
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    void press(const std::vector<std::string>& keys) {
        std::vector<std::string> argv{"/usr/bin/wtype"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        sway_.start(argv, (home() / ("wtype" + std::to_string(++presses_) + ".log")).string());
    }

    test::SwaySession& sway() { return sway_; }
    test::ReadableCopies& copies() { return copies_; }
    const fs::path& home() const { return sway_.files(); }
    std::string log() const {
        return readWholeFile(home() / ".local/state/KestreliaHost/kestrelia.log").value_or("");
    }

private:
    test::ReadableCopies copies_;
    std::string binary_;
    test::PulseServer pulse_;
    test::SwaySession sway_;
    std::string recognised_, speech_, display_;
    int presses_ = 0;
};

bool toolsMissing(std::string* which) {
    for (const char* tool : {"sway", "wtype", "espeak-ng", "sox", "Xwayland", "wl-copy"})
        if (!findExecutable(tool)) {
            *which = tool;
            return true;
        }
    if (!test::PulseServer::installed()) {
        *which = "pulseaudio";
        return true;
    }
    return false;
}

TEST(SwayShownWindowsTest, TheTextLandsInTheFocusedWindowAndTheCapsuleNeverTakesTheFocus) {
    std::string missing;
    if (toolsMissing(&missing)) GTEST_SKIP() << missing << " is not installed";
    ShownWindowsDictation d("hello world 350");
    ASSERT_EQ(d.prepare(), "");
    const std::string window =
        d.copies().add(fs::path(KH_SOURCE_DIR) / "tests/platform/wayland_text_window.py").string();
    const std::string out = (d.home() / "typed.txt").string();
    d.sway().start({"/usr/bin/python3", window, out}, (d.home() / "window.log").string());
    ASSERT_TRUE(waitUntil([&] { return d.sway().focusedName() == "kh-text-target"; }, 15s)) << d.sway().log();
    ASSERT_EQ(d.startApplication(), "");
    // The main window may come up at the first start: the person goes back to the text window.
    d.sway().swaymsg({"[title=\"kh-text-target\"]", "focus"});
    ASSERT_TRUE(waitUntil([&] { return d.sway().focusedName() == "kh-text-target"; }, 10s));

    std::vector<std::string> focused;
    ASSERT_EQ(d.dictate([&] { focused.push_back(d.sway().focusedName()); }), "");
    waitUntil([&] { return readWholeFile(out).value_or("") == "hello world 350"; }, 10s);
    EXPECT_EQ(readWholeFile(out).value_or(""), "hello world 350") << d.log();
    std::vector<std::string> others;
    for (const std::string& name : focused)
        if (name != "kh-text-target") others.push_back(name);
    EXPECT_TRUE(others.empty()) << "focused instead: " << others.front() << "\n"
                                << d.sway().swaymsg({"-t", "get_tree"});
}

TEST(SwayShownWindowsTest, ATwoLineTextDictatedIntoBashRunsNothing) {
    std::string missing;
    if (toolsMissing(&missing)) GTEST_SKIP() << missing << " is not installed";
    if (!findExecutable("foot")) GTEST_SKIP() << "foot is not installed";
    ShownWindowsDictation d("touch khranfirsthalf\recho second line");
    ASSERT_EQ(d.prepare(), "");
    // bash without start-up files in foot, in the session's folder.
    d.sway().start({"/usr/bin/foot", "--title", "kh-terminal", "/bin/bash", "--norc", "--noprofile"},
                   (d.home() / "foot.log").string());
    ASSERT_TRUE(waitUntil([&] { return d.sway().focusedName() == "kh-terminal"; }, 15s)) << d.sway().log();
    ASSERT_EQ(d.startApplication(), "");
    d.sway().swaymsg({"[title=\"kh-terminal\"]", "focus"});
    ASSERT_TRUE(waitUntil([&] { return d.sway().focusedName() == "kh-terminal"; }, 10s));

    const auto ran = [&] {
        for (const auto& entry : fs::directory_iterator(d.home()))
            if (entry.path().filename().string().starts_with("khranfirsthalf")) return true;
        return false;
    };
    ASSERT_EQ(d.dictate([] {}), "");
    // What would have run has had time to.
    waitUntil([&] { return ran(); }, 2s);
    EXPECT_FALSE(ran()) << "a line ran before Return was pressed\n" << d.log();
    // The text is on bash's line: Return runs it.
    d.press({"-k", "Return"});
    EXPECT_TRUE(waitUntil([&] { return ran(); }, 10s)) << "the text never reached bash\n" << d.log();
}

// An error with a retry is the one capsule that takes the keys (Tab to its buttons, Escape to
// close): there it is a window sway manages, and sway gives it the focus.
TEST(SwayShownWindowsTest, AnErrorWithARetryTakesTheFocus) {
    std::string missing;
    if (toolsMissing(&missing)) GTEST_SKIP() << missing << " is not installed";
    ShownWindowsDictation d("hello");
    ASSERT_EQ(d.prepare(), "");
    const std::string window =
        d.copies().add(fs::path(KH_SOURCE_DIR) / "tests/platform/wayland_text_window.py").string();
    d.sway().start({"/usr/bin/python3", window, (d.home() / "typed.txt").string()},
                   (d.home() / "window.log").string());
    ASSERT_TRUE(waitUntil([&] { return d.sway().focusedName() == "kh-text-target"; }, 15s)) << d.sway().log();
    // The launch switch shows a failed recognition's capsule with a retry.
    ASSERT_EQ(d.startApplication({"--ui-test-editor=x", "--ui-test-editor-error"}), "");
    EXPECT_TRUE(waitUntil([&] { return d.sway().focusedName().find("识别失败") != std::string::npos; }, 20s))
        << d.sway().focusedName() << "\n"
        << d.sway().swaymsg({"-t", "get_tree"});
}

}  // namespace
}  // namespace kh
