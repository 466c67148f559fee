// The key the shortcuts page shows on KDE Plasma after the user changed it in KDE's shortcut
// settings: a headless KWin with the XDG desktop portal and its KDE backend, the real hotkey path
// (the portal adapter, the hotkey manager and the page model, in shortcuts_page_probe) as the
// session's user; the key is changed to Alt+3 as System Settings changes it (kglobalaccel's
// setForeignShortcut; the portal then sends ShortcutsChanged), and Alt+3 pressed on the desktop's
// keyboard. Skipped, with the reason, where a piece of the desktop is missing or KWin cannot start.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "platform/kwin_keys.h"
#include "platform/kwin_session.h"
#include "support/readable_copies.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::DesktopKeys;
using test::waitFor;

constexpr int kLeftAlt = 56, kThree = 4;
// Qt's Alt modifier and key 3, as kglobalaccel stores keys.
constexpr int kQtAltThree = 0x08000000 | 0x33;

TEST(KWinBoundKeyTest, TheKeyChangedInKdesSettingsIsTheKeyShownAndWorks) {
    test::KWinSession kde;
    if (!kde.ok()) GTEST_SKIP() << kde.reason();
    test::ReadableCopies copies;
    const std::string probe = copies.add(KH_SHORTCUTS_PAGE_PROBE).string();
    const std::string keysHelper =
        copies.add(fs::path(KH_SOURCE_DIR) / "tests/platform/portal_keys.py").string();
    DesktopKeys keys(kde, keysHelper);
    ASSERT_TRUE(keys.ready()) << keys.log() << kde.logs();

    const fs::path out = kde.files() / "probe.log";
    kde.start({probe, (kde.files() / "settings.json").string()}, out.string(), {"QT_QPA_PLATFORM=offscreen"});
    auto printed = [&] { return readWholeFile(out).value_or(""); };
    ASSERT_TRUE(waitFor([&] { return printed().find("label ⌥1\n") != std::string::npos; }, 60s))
        << printed() << kde.logs();

    // As System Settings does: the component KDE made for our session, our shortcut in it.
    const auto changed =
        kde.run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.kde.kglobalaccel",
                 "/kglobalaccel", "org.kde.KGlobalAccel.setForeignShortcut",
                 "array:string:kestreliahost,kestreliahost-hotkey-18-80000,kestreliahost,"
                 "Start or stop a dictation",
                 "array:int32:" + std::to_string(kQtAltThree)});
    ASSERT_TRUE(changed.ok()) << changed.out << changed.err;
    EXPECT_TRUE(waitFor([&] { return printed().find("label ⌥3\n") != std::string::npos; }, 30s))
        << printed() << kde.logs();

    // The key shown is the key that works.
    ASSERT_TRUE(keys.key(kLeftAlt, true) && keys.key(kThree, true)) << keys.log();
    ASSERT_TRUE(keys.key(kThree, false) && keys.key(kLeftAlt, false)) << keys.log();
    EXPECT_TRUE(waitFor([&] { return printed().find("pressed\n") != std::string::npos; }, 30s))
        << printed() << kde.logs();
}

}  // namespace
}  // namespace kh
