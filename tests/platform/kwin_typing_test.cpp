// Typing on KDE Plasma 5.27 as a person dictates there: a headless KWin with the XDG desktop
// portal and its KDE backend, Alt held on the desktop's keyboard while the text is pasted (KDE
// ends a shortcut when its last key is up and runs a command shortcut while it is held), the text
// typed by the session's adapter under the keyboard simulator (kh_wayland_typing_driver, run in
// the session) into each kind of window: GTK, Qt, Konsole and GNOME Terminal (this KWin runs no
// Xwayland, so no xterm, and foot maps no window on it headless); xterm has a KWin with Xwayland
// of its own. The text must arrive exactly, read back
// from the window (from the program inside a terminal). One desktop for the whole table.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/desktop_windows.h"
#include "platform/kwin_session.h"
#include "platform/session_selections.h"
#include "support/readable_copies.h"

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

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

constexpr int kLeftAlt = 56;
const std::string kText = "echo 你好 Wayland ✓ done";

// A line for a FIFO a session program reads (opened without blocking: the reader keeps it open).
bool writeLine(const fs::path& fifo, const std::string& line) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written;
}

TEST(KWinTypingTest, AltStillHeldTheTextArrivesExactlyInEveryWindow) {
    for (const char* tool : {"wl-copy", "wl-paste"})
        if (!findExecutable(tool)) GTEST_SKIP() << tool << " is not installed";
    test::KWinSession kde;
    if (!kde.ok()) GTEST_SKIP() << kde.reason();
    test::ReadableCopies copies;

    // The desktop's keyboard: portal_keys.py, a RemoteDesktop session of the test's own.
    const fs::path keys = kde.files() / "keys", keysLog = kde.files() / "keys.log";
    ::mkfifo(keys.c_str(), 0600);
    ::chown(keys.c_str(), test::KWinSession::kUser, test::KWinSession::kUser);
    kde.start({"/usr/bin/python3",
               copies.add(fs::path(KH_SOURCE_DIR) / "tests/platform/portal_keys.py").string(), keys.string()},
              keysLog.string());
    ASSERT_TRUE(waitFor(
        [&] { return readWholeFile(keysLog).value_or("").find("ready\n") != std::string::npos; }, 90s))
        << readWholeFile(keysLog).value_or("") << kde.logs();
    int keysSent = 0;
    auto key = [&](int code, bool press) {
        if (!writeLine(keys, std::string(press ? "press " : "release ") + std::to_string(code) + "\n"))
            return false;
        ++keysSent;
        return waitFor([&] { return occurrences(readWholeFile(keysLog).value_or(""), "done ") >= keysSent; },
                       30s, 2ms);
    };

    const fs::path fifo = kde.files() / "texts";
    ::mkfifo(fifo.c_str(), 0600);
    ::chown(fifo.c_str(), test::KWinSession::kUser, test::KWinSession::kUser);
    const fs::path driverLog = kde.files() / "driver.log", debugLog = kde.files() / "driver-debug.log";
    kde.start({copies.add(KH_TYPING_DRIVER).string(), fifo.string(), debugLog.string()}, driverLog.string());
    auto logs = [&] {
        return "driver:\n" + readWholeFile(driverLog).value_or("") + "\ndebug:\n" +
               readWholeFile(debugLog).value_or("") + "\n" + kde.logs();
    };
    ASSERT_TRUE(waitFor([&] { return readWholeFile(driverLog).value_or("").starts_with("ready"); }, 30s))
        << logs();
    EXPECT_EQ(readWholeFile(driverLog).value_or(""), "ready typing=portal\n") << logs();

    for (const test::DesktopWindow& window : test::desktopWindows()) {
        SCOPED_TRACE(window.name);
        // This KWin runs no Xwayland (no xterm), and foot never maps a window on it headless.
        const std::string name = window.name;
        if (name == "xterm" || name == "foot" || (*window.program && !findExecutable(window.program))) {
            std::cout << "[kwin] " << window.name << ": skipped\n";
            continue;
        }
        const fs::path out = kde.files() / ("typed-" + std::string(window.name));
        const fs::path windowLog = kde.files() / (std::string(window.name) + ".log");
        test::startDesktopWindow(kde, copies, window, out, KH_QT_TARGET);
        ASSERT_TRUE(waitFor(
            [&] {
                if (std::string(window.name) == "gtk")
                    return readWholeFile(windowLog).value_or("").starts_with("ready");
                return fs::exists(out.string() + ".ready");
            },
            60s, 100ms))
            << readWholeFile(windowLog).value_or("") << logs();
        std::this_thread::sleep_for(1s);  // shown and given the focus
        auto received = [&] { return readWholeFile(out).value_or(""); };
        const std::string already = received();
        const std::size_t told = readWholeFile(driverLog).value_or("").size();

        // Alt held while the text is pasted, let go once it is there (or at the limit).
        ASSERT_TRUE(key(kLeftAlt, true));
        std::this_thread::sleep_for(100ms);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(writeLine(fifo, kText + "\n"));
        const bool arrived = waitFor([&] { return received() != already; }, 15s, 1ms);
        const auto firstCharacter = std::chrono::steady_clock::now();
        ASSERT_TRUE(key(kLeftAlt, false));
        waitFor([&] { return received().size() >= already.size() + kText.size(); }, 10s);
        std::this_thread::sleep_for(400ms);
        EXPECT_TRUE(arrived) << logs();
        EXPECT_EQ(received(), already + kText) << logs();
        const std::string notices = readWholeFile(driverLog).value_or("").substr(told);
        EXPECT_EQ(notices.find("told "), std::string::npos) << notices;
        if (arrived)
            std::cout << "[kwin] " << window.name << ": text handed over to first character "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(firstCharacter - sent).count()
                      << " ms (Alt held throughout)\n";
    }
}

// The person's own clipboard (and primary selection, where KWin lets it be set), as they were
// before the dictation, are there again once the text has been pasted.
TEST(KWinTypingTest, TheClipboardIsGivenBackAfterADictation) {
    for (const char* tool : {"wl-copy", "wl-paste"})
        if (!findExecutable(tool)) GTEST_SKIP() << tool << " is not installed";
    test::KWinSession kde;
    if (!kde.ok()) GTEST_SKIP() << kde.reason();
    test::ReadableCopies copies;
    const fs::path fifo = kde.files() / "texts";
    ::mkfifo(fifo.c_str(), 0600);
    ::chown(fifo.c_str(), test::KWinSession::kUser, test::KWinSession::kUser);
    const fs::path driverLog = kde.files() / "driver.log", debugLog = kde.files() / "driver-debug.log";
    kde.start({copies.add(KH_TYPING_DRIVER).string(), fifo.string(), debugLog.string()}, driverLog.string());
    auto logs = [&] {
        return "driver:\n" + readWholeFile(driverLog).value_or("") + "\ndebug:\n" +
               readWholeFile(debugLog).value_or("") + "\n" + kde.logs();
    };
    ASSERT_TRUE(waitFor([&] { return readWholeFile(driverLog).value_or("").starts_with("ready"); }, 30s))
        << logs();

    const std::string mine = "我复制的 text 😀\nsecond line", selected = "words I selected";
    ASSERT_TRUE(test::setSelectionText(kde, mine, false)) << logs();
    // Through data control KWin 5.27 takes the primary selection too (wl-copy could set none there).
    const bool primary = test::setSelectionText(kde, selected, true);
    const test::DesktopWindow gtk = test::desktopWindows().front();
    const fs::path out = kde.files() / "typed-gtk";
    const fs::path windowLog = kde.files() / "gtk.log";
    test::startDesktopWindow(kde, copies, gtk, out, KH_QT_TARGET);
    ASSERT_TRUE(
        waitFor([&] { return readWholeFile(windowLog).value_or("").starts_with("ready"); }, 60s, 100ms))
        << logs();
    std::this_thread::sleep_for(1s);

    for (int dictation = 0; dictation < 2; ++dictation) {
        SCOPED_TRACE(dictation);
        const std::string already = readWholeFile(out).value_or("");
        ASSERT_TRUE(writeLine(fifo, kText + "\n"));
        EXPECT_TRUE(waitFor([&] { return readWholeFile(out).value_or("") == already + kText; }, 20s))
            << readWholeFile(out).value_or("") << logs();
        EXPECT_TRUE(waitFor(
            [&] {
                return test::selectionText(kde, false) == mine &&
                       (!primary || test::selectionText(kde, true) == selected);
            },
            20s, 200ms))
            << "clipboard: " << test::selectionText(kde, false).value_or("<none>")
            << "\nprimary: " << test::selectionText(kde, true).value_or("<none>") << "\n"
            << logs();
    }
    std::cout << "[kwin] primary selection " << (primary ? "set and given back" : "not offered") << "\n";
}

// An image copied in a Qt window offers a dozen types (image/png among them); after a dictation
// the clipboard offers every one of them again, with the same bytes, and the window the text went
// to got the text.
TEST(KWinTypingTest, EveryTypeOfACopiedImageIsGivenBack) {
    for (const char* tool : {"wl-copy", "wl-paste"})
        if (!findExecutable(tool)) GTEST_SKIP() << tool << " is not installed";
    test::KWinSession kde;
    if (!kde.ok()) GTEST_SKIP() << kde.reason();
    test::ReadableCopies copies;
    const fs::path fifo = kde.files() / "texts";
    ::mkfifo(fifo.c_str(), 0600);
    ::chown(fifo.c_str(), test::KWinSession::kUser, test::KWinSession::kUser);
    const fs::path driverLog = kde.files() / "driver.log", debugLog = kde.files() / "driver-debug.log";
    kde.start({copies.add(KH_TYPING_DRIVER).string(), fifo.string(), debugLog.string()}, driverLog.string());
    auto logs = [&] {
        return "driver:\n" + readWholeFile(driverLog).value_or("") + "\ndebug:\n" +
               readWholeFile(debugLog).value_or("") + "\n" + kde.logs();
    };
    ASSERT_TRUE(waitFor([&] { return readWholeFile(driverLog).value_or("").starts_with("ready"); }, 30s))
        << logs();
    // The image is copied in a Qt window, which goes on offering it from behind the next window.
    const fs::path offererLog = kde.files() / "offerer.log";
    kde.start({copies.add(KH_SELECTION_OFFERER).string(), "--at-once", "image"}, offererLog.string(),
              {"QT_QPA_PLATFORM=wayland"});
    ASSERT_TRUE(
        waitFor([&] { return readWholeFile(offererLog).value_or("").find("offered") != std::string::npos; },
                60s, 100ms))
        << readWholeFile(offererLog).value_or("") << logs();
    const auto before = test::selectionContent(kde, false);
    ASSERT_GE(before.size(), 3u);
    ASSERT_TRUE(
        std::any_of(before.begin(), before.end(), [](const auto& t) { return t.first == "image/png"; }));
    const test::DesktopWindow gtk = test::desktopWindows().front();
    const fs::path out = kde.files() / "typed-gtk";
    const fs::path windowLog = kde.files() / "gtk.log";
    test::startDesktopWindow(kde, copies, gtk, out, KH_QT_TARGET);
    ASSERT_TRUE(
        waitFor([&] { return readWholeFile(windowLog).value_or("").starts_with("ready"); }, 60s, 100ms))
        << logs();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(writeLine(fifo, kText + "\n"));
    EXPECT_TRUE(waitFor([&] { return readWholeFile(out).value_or("") == kText; }, 20s))
        << readWholeFile(out).value_or("") << logs();
    EXPECT_TRUE(waitFor([&] { return test::selectionContent(kde, false) == before; }, 20s, 200ms))
        << "now " << test::selectionContent(kde, false).size() << " types, before " << before.size() << "\n"
        << logs();
}

// xterm under Xwayland on KDE Plasma 5.27: it pastes only the primary selection, which KWin's data
// control lets us set, so Shift+Insert gives it the text exactly, with no notice; the person's
// (empty) clipboard and primary selection are empty again afterwards.
TEST(KWinTypingTest, XtermUnderXwaylandGetsTheTextFromThePrimarySelection) {
    for (const char* tool : {"wl-copy", "wl-paste", "xterm"})
        if (!findExecutable(tool)) GTEST_SKIP() << tool << " is not installed";
    test::KWinSession kde({}, true);
    if (!kde.ok()) GTEST_SKIP() << kde.reason();
    test::ReadableCopies copies;
    const fs::path fifo = kde.files() / "texts";
    ::mkfifo(fifo.c_str(), 0600);
    ::chown(fifo.c_str(), test::KWinSession::kUser, test::KWinSession::kUser);
    const fs::path driverLog = kde.files() / "driver.log", debugLog = kde.files() / "driver-debug.log";
    kde.start({copies.add(KH_TYPING_DRIVER).string(), fifo.string(), debugLog.string()}, driverLog.string());
    auto logs = [&] {
        return "driver:\n" + readWholeFile(driverLog).value_or("") + "\ndebug:\n" +
               readWholeFile(debugLog).value_or("") + "\n" + kde.logs();
    };
    ASSERT_TRUE(waitFor([&] { return readWholeFile(driverLog).value_or("").starts_with("ready"); }, 30s))
        << logs();
    const test::DesktopWindow xterm = test::desktopWindows().back();
    ASSERT_EQ(std::string(xterm.name), "xterm");
    const fs::path out = kde.files() / "typed-xterm";
    test::startDesktopWindow(kde, copies, xterm, out, KH_QT_TARGET);
    ASSERT_TRUE(waitFor([&] { return fs::exists(out.string() + ".ready"); }, 60s, 100ms))
        << readWholeFile(kde.files() / "xterm.log").value_or("") << logs();
    std::this_thread::sleep_for(1s);  // shown and given the focus
    auto received = [&] { return readWholeFile(out).value_or(""); };
    const std::string already = received();
    const std::size_t told = readWholeFile(driverLog).value_or("").size();

    ASSERT_TRUE(writeLine(fifo, kText + "\n"));
    auto notices = [&] { return readWholeFile(driverLog).value_or("").substr(told); };
    EXPECT_TRUE(
        waitFor([&] { return notices().find("told ") != std::string::npos || received() != already; }, 20s))
        << logs();
    EXPECT_TRUE(waitFor([&] { return received() == already + kText; }, 20s)) << received() << logs();
    std::this_thread::sleep_for(1500ms);  // anything more would have arrived by now
    EXPECT_EQ(received(), already + kText) << logs();
    EXPECT_EQ(notices().find("told "), std::string::npos) << notices();
    EXPECT_TRUE(waitFor([&] { return !test::selectionText(kde, false) && !test::selectionText(kde, true); },
                        20s, 200ms))
        << test::selectionText(kde, false).value_or("<none>") << logs();
}

}  // namespace
}  // namespace kh
