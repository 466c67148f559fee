// The first-run screens as the application builds them: under Wayland they name the hotkey and
// typing ways the start-up report found and what the user must do there; on X11, or with no
// report (headless), they show no session note.

#include <gtest/gtest.h>

#include <optional>

#include "app/first_run_wiring.h"
#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_accessibility.h"
#include "ui/firstrun/accessibility_repair_model.h"
#include "ui/firstrun/first_run_wizard_model.h"

namespace kh {
namespace {

struct NoteRow {
    const char* name;
    std::optional<InputCapabilities> capabilities;
    std::vector<const char*> lines;  // each must be in the note; none: no note at all
};

class SessionNote : public ::testing::TestWithParam<NoteRow> {};

TEST_P(SessionNote, BothScreensNameTheSessionsWays) {
    const NoteRow& row = GetParam();
    SettingsStore settings{std::filesystem::path{}};
    FakeClock clock;
    FakeAccessibility trust;
    FirstRunManagers managers;
    managers.settings = &settings;
    managers.clock = &clock;
    managers.trust = &trust;
    managers.inputCapabilities = row.capabilities;
    const auto repair = makeAccessibilityRepair(managers);
    const auto wizard = makeFirstRunWizard(managers);
    const QString repairNote = repair->texts().toMap().value(QStringLiteral("wayland")).toString();
    const QVariantMap wizardTexts = wizard->texts().toMap();
    EXPECT_EQ(wizardTexts.value(QStringLiteral("wayland")).toString(), repairNote);
    EXPECT_EQ(repair->waylandNoteShown(), !row.lines.empty());
    EXPECT_EQ(wizardTexts.value(QStringLiteral("waylandSession")).toBool(), !row.lines.empty());
    if (row.lines.empty()) {
        EXPECT_TRUE(repairNote.isEmpty()) << repairNote.toStdString();
    }
    for (const char* line : row.lines)
        EXPECT_TRUE(repairNote.contains(QString::fromUtf8(line))) << line << "\n" << repairNote.toStdString();
    // Typing works under Wayland where the desktop offers a way: nothing says an X11 session is needed.
    EXPECT_FALSE(repairNote.contains(QStringLiteral("需要 X11"))) << repairNote.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionNote,
    ::testing::Values(
        NoteRow{"x11",
                InputCapabilities{DisplaySession::x11, HotkeyPath::x11Grab, TypingPath::xtest, "XFCE"},
                {}},
        NoteRow{"headless", std::nullopt, {}},
        NoteRow{"gnome",
                InputCapabilities{DisplaySession::wayland, HotkeyPath::toggleCommand,
                                  TypingPath::portalRemoteDesktop, "GNOME"},
                {"Wayland 会话（GNOME）", "快捷键方式：桌面自带的快捷键设置（绑定切换命令）",
                 "文字输入方式：XDG 桌面门户 RemoteDesktop（粘贴）", "kestreliahost --toggle-recording"}},
        NoteRow{"kde",
                InputCapabilities{DisplaySession::wayland, HotkeyPath::portalShortcut,
                                  TypingPath::portalRemoteDesktop, "KDE"},
                {"Wayland 会话（KDE）", "快捷键方式：XDG 桌面门户 GlobalShortcuts"}},
        NoteRow{"sway",
                InputCapabilities{DisplaySession::wayland, HotkeyPath::toggleCommand,
                                  TypingPath::virtualKeyboard, "sway"},
                {"Wayland 会话（sway）", "文字输入方式：Wayland 虚拟键盘协议"}}),
    [](const ::testing::TestParamInfo<NoteRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kh
