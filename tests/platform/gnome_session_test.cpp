// The headless GNOME desktop the Wayland tests run on (gnome_session.h): it starts, the keys
// pressed on its keyboard reach the focused window, and the README's custom shortcut runs its
// command once per press.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "base/file_read.h"
#include "platform/gnome_session.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

constexpr int kX = 45, kOne = 2;

TEST(GnomeSessionTest, KeysReachTheFocusedWindowAndTheCustomShortcutRunsItsCommand) {
    test::GnomeSession::Options options;
    options.answerDialogs = false;
    // gsd-media-keys runs the command without a shell.
    const fs::path fired = "/tmp/kh-gnome-shortcut-fired-" + std::to_string(::getpid());
    options.shortcutCommand = "/usr/bin/touch " + fired.string();
    test::GnomeSession gnome(options);
    if (!gnome.ok()) GTEST_SKIP() << gnome.reason();
    fs::remove(fired);

    const fs::path window =
        gnome.copies().add(fs::path(KH_SOURCE_DIR) / "tests/platform/wayland_text_window.py");
    const fs::path out = gnome.files() / "typed.txt";
    gnome.start({"/usr/bin/python3", window.string(), out.string(), "kh-text-target"},
                (gnome.files() / "window.log").string(), {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(waitFor([&] { return gnome.focusedTitle() == "kh-text-target"; }, 60s))
        << readWholeFile(gnome.files() / "window.log").value_or("") << gnome.logs();
    ASSERT_TRUE(gnome.tap(kX));
    EXPECT_TRUE(waitFor([&] { return readWholeFile(out).value_or("") == "x"; }, 10s))
        << readWholeFile(out).value_or("");

    ASSERT_TRUE(gnome.chord(test::GnomeSession::kLeftAlt, kOne, 700ms));
    EXPECT_TRUE(waitFor([&] { return fs::exists(fired); }, 10s)) << gnome.logs();
    fs::remove(fired);
}

}  // namespace
}  // namespace kh
