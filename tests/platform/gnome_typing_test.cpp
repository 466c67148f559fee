// Typing on GNOME 43 as a person dictates there: a headless GNOME Shell with its own portal, the
// README's custom shortcut (Alt+1, gsd-media-keys) running the toggle, and the text typed by the
// session's adapter under the keyboard simulator (kh_wayland_typing_driver, run in the session)
// into each kind of window: GTK, Qt, Konsole, GNOME Terminal, foot and xterm under Xwayland. Alt
// is let go 0.7 s after the 1, as people do; the text must arrive exactly, read back from the
// window (from the program inside a terminal). The first text follows the portal's dialog,
// answered through AT-SPI. One desktop for the whole table.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/desktop_windows.h"
#include "platform/gnome_session.h"
#include "platform/session_selections.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit, std::chrono::milliseconds step = 20ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(step);
    }
    return pred();
}

constexpr int kOne = 2;
// Chinese, an emoji and ASCII punctuation: what a dictation gives.
const std::string kText = "echo 你好 Wayland ✓ done";

// A GNOME session whose shortcut (Left Alt+1) runs a script that hands kText to the typing driver,
// with the driver started and ready. The script is written once the session folder exists;
// gsd-media-keys reads the command when the key is pressed.
class GnomeTypingTest : public ::testing::Test {
protected:
    void startDriver(const std::string& name, bool overviewOpen = false) {
        trigger_ = fs::temp_directory_path() / ("kh-gnome-" + name + "-" + std::to_string(::getpid()));
        writeFileAtomically(trigger_, "#!/bin/sh\nexit 1\n");
        fs::permissions(trigger_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        test::GnomeSession::Options options;
        options.shortcutCommand = trigger_.string();
        options.overviewOpen = overviewOpen;
        gnome_ = std::make_unique<test::GnomeSession>(options);
        if (!gnome_->ok()) GTEST_SKIP() << gnome_->reason();
        for (const char* tool : {"wl-copy", "wl-paste"})
            if (!findExecutable(tool)) GTEST_SKIP() << tool << " is not installed";
        const fs::path fifo = gnome_->files() / "texts";
        ::mkfifo(fifo.c_str(), 0600);
        ::chown(fifo.c_str(), test::GnomeSession::kUser, test::GnomeSession::kUser);
        const fs::path textFile = gnome_->files() / "text";
        writeFileAtomically(textFile, kText + "\n");
        ::chmod(textFile.c_str(), 0644);
        writeFileAtomically(trigger_,
                            "#!/bin/sh\ncat '" + textFile.string() + "' > '" + fifo.string() + "'\n");
        fs::permissions(trigger_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        driverLog = gnome_->files() / "driver.log";
        debugLog = gnome_->files() / "driver-debug.log";
        gnome_->start({gnome_->copies().add(KH_TYPING_DRIVER).string(), fifo.string(), debugLog.string()},
                      driverLog.string());
        ASSERT_TRUE(waitFor([&] { return readWholeFile(driverLog).value_or("").starts_with("ready"); }, 30s))
            << logs();
    }
    void TearDown() override {
        if (!trigger_.empty()) fs::remove(trigger_);
    }
    std::string logs() const {
        return "driver:\n" + readWholeFile(driverLog).value_or("") + "\ndebug:\n" +
               readWholeFile(debugLog).value_or("") + "\n" + gnome_->logs();
    }

    fs::path driverLog, debugLog;
    std::unique_ptr<test::GnomeSession> gnome_;

private:
    fs::path trigger_;
};

TEST_F(GnomeTypingTest, AltLetGoLateTheTextArrivesExactlyInEveryWindow) {
    ASSERT_NO_FATAL_FAILURE(startDriver("toggle"));
    if (IsSkipped()) return;
    test::GnomeSession& gnome = *gnome_;
    auto logs = [&] { return this->logs(); };
    EXPECT_EQ(readWholeFile(driverLog).value_or(""), "ready typing=portal\n") << logs();

    int row = 0;
    for (const test::DesktopWindow& window : test::desktopWindows()) {
        SCOPED_TRACE(window.name);
        if (*window.program && !findExecutable(window.program)) {
            std::cout << "[gnome] " << window.name << ": not installed, skipped\n";
            continue;
        }
        const fs::path out = gnome.files() / ("typed-" + std::string(window.name));
        const std::string before = gnome.focusedTitle();
        test::startDesktopWindow(gnome, gnome.copies(), window, out, KH_QT_TARGET);
        // The window is up and has the focus (a terminal's reader is raw by then).
        ASSERT_TRUE(waitFor(
            [&] {
                const std::string title = gnome.focusedTitle();
                return !title.empty() && title != before &&
                       (!window.terminal || fs::exists(out.string() + ".ready"));
            },
            60s, 100ms))
            << gnome.focusedTitle() << "\n"
            << readWholeFile(gnome.files() / (std::string(window.name) + ".log")).value_or("") << logs();
        std::this_thread::sleep_for(500ms);
        auto received = [&] { return readWholeFile(out).value_or(""); };
        const std::string already = received();

        // Alt+1 as a person presses it, Alt let go 0.7 s after the 1.
        const std::size_t told = std::string(readWholeFile(driverLog).value_or("")).size();
        const auto released = gnome.chord(test::GnomeSession::kLeftAlt, kOne, 700ms);
        ASSERT_TRUE(released) << logs();
        const bool arrived = waitFor([&] { return received() != already; }, 15s, 1ms);
        const auto firstCharacter = std::chrono::steady_clock::now();
        waitFor([&] { return received().size() >= already.size() + kText.size(); }, 10s);
        std::this_thread::sleep_for(400ms);  // anything more would have arrived by now
        EXPECT_TRUE(arrived) << logs();
        EXPECT_EQ(received(), already + kText) << logs();
        const std::string notices = readWholeFile(driverLog).value_or("").substr(told);
        EXPECT_EQ(notices.find("told "), std::string::npos) << notices;
        if (arrived)
            std::cout
                << "[gnome] " << window.name << ": key release to first character "
                << std::chrono::duration_cast<std::chrono::milliseconds>(firstCharacter - *released).count()
                << " ms (Alt up 700 ms after the 1)\n";
        ++row;
    }
    EXPECT_EQ(gnome.dialogsAnswered(), 1) << logs();
}

// The person's own clipboard and primary selection, as they were before the dictation, are
// there again once the text has been pasted, empty ones empty again; and the window the person
// is in loses the focus once per dictation at most (one hand-over for the selections and the
// modifiers), never a second time to give the selections back.
TEST_F(GnomeTypingTest, TheClipboardAndPrimarySelectionAreGivenBackAfterADictation) {
    ASSERT_NO_FATAL_FAILURE(startDriver("keep"));
    if (IsSkipped()) return;
    test::GnomeSession& gnome = *gnome_;
    auto logs = [&] { return this->logs(); };

    const std::string mine = "我复制的 text 😀\nsecond line", selected = "words I selected";
    ASSERT_TRUE(test::setSelectionText(gnome, mine, false)) << logs();
    ASSERT_TRUE(test::setSelectionText(gnome, selected, true)) << logs();
    const test::DesktopWindow gtk = test::desktopWindows().front();
    const fs::path out = gnome.files() / "typed-gtk";
    test::startDesktopWindow(gnome, gnome.copies(), gtk, out, KH_QT_TARGET);
    ASSERT_TRUE(waitFor([&] { return gnome.focusedTitle() == "kh-gtk-target"; }, 60s, 100ms)) << logs();
    std::this_thread::sleep_for(500ms);

    const fs::path focus = out.string() + ".focus";
    auto focusLosses = [&] {
        const std::string events = readWholeFile(focus).value_or("");
        int losses = 0;
        for (auto at = events.find("out\n"); at != std::string::npos; at = events.find("out\n", at + 1))
            ++losses;
        return losses;
    };
    auto given = [&] {
        const std::string log = readWholeFile(debugLog).value_or("");
        int count = 0;
        for (auto at = log.find("primary selection was given back"); at != std::string::npos;
             at = log.find("primary selection was given back", at + 1))
            ++count;
        return count;
    };
    for (int dictation = 0; dictation < 3; ++dictation) {
        SCOPED_TRACE(dictation);
        const bool empty = dictation == 2;
        if (empty) {
            // Both selections emptied by the person: empty again afterwards.
            for (bool primary : {false, true}) {
                std::vector<std::string> clear{"/usr/bin/wl-copy", "--clear"};
                if (primary) clear.push_back("--primary");
                ASSERT_TRUE(gnome.run(clear, 20s).ok()) << logs();
            }
            ASSERT_TRUE(waitFor([&] { return gnome.focusedTitle() == "kh-gtk-target"; }, 20s, 50ms))
                << logs();
            std::this_thread::sleep_for(300ms);
        }
        const std::string already = readWholeFile(out).value_or("");
        const int lossesBefore = focusLosses();
        ASSERT_TRUE(gnome.chord(test::GnomeSession::kLeftAlt, kOne, 60ms)) << logs();
        EXPECT_TRUE(waitFor([&] { return readWholeFile(out).value_or("") == already + kText; }, 20s))
            << readWholeFile(out).value_or("") << logs();
        // Read once they are given back: reading takes the focus on GNOME, and would race the
        // giving back for it.
        EXPECT_TRUE(waitFor([&] { return given() > dictation; }, 20s)) << logs();
        std::this_thread::sleep_for(300ms);  // a focus change on its way is written by now
        // The first dictation's hand-over comes before the portal's dialog, which takes the focus
        // too; a clipboard that was empty is emptied again by wl-copy, which takes it once more.
        EXPECT_LE(focusLosses() - lossesBefore, dictation == 1 ? 1 : 2)
            << readWholeFile(focus).value_or("") << logs();
        EXPECT_EQ(gnome.focusedTitle(), "kh-gtk-target");
        const std::optional<std::string> clipboard = test::selectionText(gnome, false);
        const std::optional<std::string> primary = test::selectionText(gnome, true);
        if (empty) {
            EXPECT_TRUE(!clipboard && !primary) << "clipboard: " << clipboard.value_or("<none>")
                                                << "\nprimary: " << primary.value_or("<none>") << "\n"
                                                << logs();
        } else {
            EXPECT_TRUE(clipboard == mine && primary == selected)
                << "clipboard: " << clipboard.value_or("<none>")
                << "\nprimary: " << primary.value_or("<none>") << "\n"
                << logs();
        }
        ASSERT_TRUE(waitFor([&] { return gnome.focusedTitle() == "kh-gtk-target"; }, 20s, 50ms)) << logs();
        std::this_thread::sleep_for(300ms);
    }
}

// An image copied in a Qt window (a dozen types, image/png among them) is offered again with
// every type and the same bytes after a dictation into the window in front.
TEST_F(GnomeTypingTest, EveryTypeOfACopiedImageIsGivenBackAfterADictation) {
    ASSERT_NO_FATAL_FAILURE(startDriver("image"));
    if (IsSkipped()) return;
    test::GnomeSession& gnome = *gnome_;
    auto logs = [&] { return this->logs(); };
    const fs::path offererLog = gnome.files() / "offerer.log";
    gnome.start({gnome.copies().add(KH_SELECTION_OFFERER).string(), "image"}, offererLog.string(),
                {"QT_QPA_PLATFORM=wayland"});
    const auto says = [&](const char* what) {
        return readWholeFile(offererLog).value_or("").find(what) != std::string::npos;
    };
    ASSERT_TRUE(waitFor([&] { return says("ready"); }, 60s, 100ms)) << readWholeFile(offererLog).value_or("");
    // Qt takes the selection with the serial of a key it got.
    constexpr int kA = 30;
    ASSERT_TRUE(waitFor(
        [&] { return says("offered") || (gnome.tap(kA) && waitFor([&] { return says("offered"); }, 1s)); },
        20s, 0ms))
        << readWholeFile(offererLog).value_or("");
    const auto before = test::selectionContent(gnome, false);
    ASSERT_GE(before.size(), 3u) << logs();
    ASSERT_TRUE(
        std::any_of(before.begin(), before.end(), [](const auto& t) { return t.first == "image/png"; }));
    const test::DesktopWindow gtk = test::desktopWindows().front();
    const fs::path out = gnome.files() / "typed-gtk";
    test::startDesktopWindow(gnome, gnome.copies(), gtk, out, KH_QT_TARGET);
    ASSERT_TRUE(waitFor([&] { return gnome.focusedTitle() == "kh-gtk-target"; }, 60s, 100ms)) << logs();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(gnome.chord(test::GnomeSession::kLeftAlt, kOne, 60ms)) << logs();
    EXPECT_TRUE(waitFor([&] { return readWholeFile(out).value_or("") == kText; }, 20s))
        << readWholeFile(out).value_or("") << logs();
    // Read once it is given back: reading takes the focus on GNOME.
    EXPECT_TRUE(waitFor(
        [&] {
            return readWholeFile(debugLog).value_or("").find("clipboard was given back") != std::string::npos;
        },
        20s))
        << logs();
    std::this_thread::sleep_for(300ms);
    const auto after = test::selectionContent(gnome, false);
    EXPECT_TRUE(after == before) << "now " << after.size() << " types, before " << before.size() << "\n"
                                 << logs();
}

// A click into another window while Alt is still held (the text is waiting for Alt): one outcome,
// told at once and truly. The window the text was for is no longer in front, so nothing is pasted
// anywhere; the text stays on the clipboard and the person is told so, once.
TEST_F(GnomeTypingTest, AClickIntoAnotherWindowWithAltHeldLeavesTheTextOnTheClipboardAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(startDriver("click"));
    if (IsSkipped()) return;
    test::GnomeSession& gnome = *gnome_;
    auto logs = [&] { return this->logs(); };

    const fs::path window =
        test::readableCopy(gnome.copies(), fs::path(KH_SOURCE_DIR) / "tests/platform/wayland_text_window.py");
    const fs::path first = gnome.files() / "typed-first", second = gnome.files() / "typed-second";
    auto activate = [&](const std::string& title) {
        gnome.eval("global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() == '" + title +
                   "').activate(global.get_current_time())");
        return waitFor([&] { return gnome.focusedTitle() == title; }, 20s, 100ms);
    };
    gnome.start({"/usr/bin/python3", window.string(), first.string(), "kh-first"},
                (gnome.files() / "first.log").string(), {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(waitFor([&] { return gnome.focusedTitle() == "kh-first"; }, 60s, 100ms)) << logs();
    gnome.start({"/usr/bin/python3", window.string(), second.string(), "kh-second"},
                (gnome.files() / "second.log").string(), {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(waitFor([&] { return gnome.focusedTitle() == "kh-second"; }, 60s, 100ms)) << logs();
    // The first dictation meets the portal's dialog; the one measured here follows it.
    ASSERT_TRUE(gnome.chord(test::GnomeSession::kLeftAlt, kOne, 60ms)) << logs();
    ASSERT_TRUE(waitFor([&] { return readWholeFile(second).value_or("") == kText; }, 60s)) << logs();
    std::this_thread::sleep_for(1500ms);  // the clipboard given back
    ASSERT_TRUE(activate("kh-first")) << gnome.focusedTitle() << logs();
    std::this_thread::sleep_for(500ms);
    const std::size_t told = readWholeFile(driverLog).value_or("").size();

    // Alt+1, Alt held; while the text waits for Alt, a click into the second window.
    ASSERT_TRUE(gnome.key(test::GnomeSession::kLeftAlt, true));
    std::this_thread::sleep_for(40ms);
    ASSERT_TRUE(gnome.tap(kOne, 150ms));
    ASSERT_TRUE(waitFor([&] { return gnome.focusedTitle() == "KestreliaHost"; }, 20s, 5ms)) << logs();
    ASSERT_TRUE(activate("kh-second")) << gnome.focusedTitle() << logs();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(gnome.key(test::GnomeSession::kLeftAlt, false));

    auto notices = [&] { return readWholeFile(driverLog).value_or("").substr(told); };
    EXPECT_TRUE(waitFor([&] { return notices().find("told ") != std::string::npos; }, 20s)) << logs();
    std::this_thread::sleep_for(1500ms);  // anything more would have arrived by now
    EXPECT_NE(notices().find("told kept-focus-changed\n"), std::string::npos) << logs();
    EXPECT_EQ(notices().find("told "), notices().rfind("told ")) << notices();
    EXPECT_EQ(readWholeFile(second).value_or(""), kText) << logs();
    EXPECT_EQ(readWholeFile(first).value_or(""), "") << logs();
    EXPECT_EQ(test::selectionText(gnome, false).value_or("<none>"), kText) << logs();
}

// Right after login GNOME shows the overview, and a window started then has no focus. The first
// dictation meets the portal's dialog there: its text reaches the person's window, or the person
// is told where it is, never typed into nothing.
TEST_F(GnomeTypingTest, TheFirstTextWithTheOverviewStillOpenArrivesOrIsToldWhereItIs) {
    ASSERT_NO_FATAL_FAILURE(startDriver("overview", true));
    if (IsSkipped()) return;
    test::GnomeSession& gnome = *gnome_;
    auto logs = [&] { return this->logs(); };

    const fs::path window =
        test::readableCopy(gnome.copies(), fs::path(KH_SOURCE_DIR) / "tests/platform/wayland_text_window.py");
    const fs::path typed = gnome.files() / "typed";
    gnome.start({"/usr/bin/python3", window.string(), typed.string(), "kh-target"},
                (gnome.files() / "target.log").string(), {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(waitFor(
        [&] {
            return gnome.eval(
                       "global.get_window_actors().some(a => a.meta_window.get_title() == 'kh-target')") ==
                   "true";
        },
        60s, 100ms))
        << logs();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(gnome.eval("Main.overview.visible"), "true") << logs();

    const auto released = gnome.chord(test::GnomeSession::kLeftAlt, kOne, 60ms);
    ASSERT_TRUE(released) << logs();
    auto notices = [&] {
        const std::string all = readWholeFile(driverLog).value_or("");
        return all.substr(std::min(all.size(), all.find('\n') + 1));
    };
    const bool something = waitFor(
        [&] {
            return !readWholeFile(typed).value_or("").empty() || notices().find("told ") != std::string::npos;
        },
        30s);
    std::cout << "[gnome] overview open: key release to the outcome "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       *released)
                     .count()
              << " ms\n";
    std::this_thread::sleep_for(2500ms);  // anything more would have arrived by now
    EXPECT_TRUE(something) << logs();
    const std::string received = readWholeFile(typed).value_or("");
    if (received.empty()) {
        // Not typed: the person is told once where the text is (the clipboard, else the history).
        EXPECT_EQ(notices().find("told "), notices().rfind("told ")) << notices();
        ASSERT_NE(notices().find("told "), std::string::npos) << logs();
        if (notices().find("told text-not-copied") == std::string::npos) {
            EXPECT_EQ(test::selectionText(gnome, false).value_or("<none>"), kText) << logs();
        }
    } else {
        EXPECT_EQ(received, kText) << logs();
        EXPECT_EQ(notices().find("told "), std::string::npos) << notices();
    }
}

}  // namespace
}  // namespace kh
