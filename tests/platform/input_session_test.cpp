// Which session this is, and what the user is told about the hotkey and typing in it.

#include <gtest/gtest.h>

#include "platform/input_session.h"
#include "platform/linux/portal_backends.h"
#include "voice/capture/input_capability_report.h"

namespace kh {
namespace {

TEST(InputSessionTest, SessionTypeDecidesElseWhatIsReachable) {
    struct Case {
        const char* type;
        const char* wayland;
        const char* x11;
        DisplaySession expected;
    };
    const Case cases[] = {
        {"wayland", "wayland-0", ":0", DisplaySession::wayland},  // Xwayland's DISPLAY does not count
        {"wayland", nullptr, nullptr, DisplaySession::wayland},
        {"x11", nullptr, ":0", DisplaySession::x11},
        {"x11", "wayland-0", ":0", DisplaySession::x11},  // a nested compositor inside X11
        {"x11", nullptr, nullptr, DisplaySession::none},
        {nullptr, "wayland-1", nullptr, DisplaySession::wayland},
        {"", nullptr, ":1", DisplaySession::x11},
        {"tty", "wayland-1", ":1", DisplaySession::wayland},
        {nullptr, "", "", DisplaySession::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displaySessionFrom(c.type, c.wayland, c.x11), c.expected)
            << (c.type ? c.type : "<unset>") << " / " << (c.wayland ? c.wayland : "<unset>") << " / "
            << (c.x11 ? c.x11 : "<unset>");
}

TEST(InputSessionTest, TheReportSaysWhatToDoWhereTheDesktopOffersNoWay) {
    struct Case {
        HotkeyPath hotkey;
        TypingPath typing;
        std::vector<std::string> todo;
        unsigned remoteDesktopVersion = 0;
    };
    const Case cases[] = {
        {HotkeyPath::x11Grab, TypingPath::xtest, {}},
        {HotkeyPath::toggleCommand,
         TypingPath::virtualKeyboard,
         {"请在系统键盘设置中把命令 %@ 绑定到一个快捷键"}},
        // The RemoteDesktop interface's version says whether the grant is kept, not the desktop.
        {HotkeyPath::portalShortcut,
         TypingPath::portalRemoteDesktop,
         {"首次使用时桌面可能请你确认快捷键：GNOME 会弹出对话框；KDE 直接采用建议的按键，可在“系统设置 → "
          "快捷键 → kestreliahost”中更改",
          "此桌面不保存键盘控制的授权：每次启动后首次输入时都会再次询问（GNOME 43 每次弹出“远程桌面”对话框；"
          "KDE Plasma 5.27 不弹对话框，只显示“远程控制会话已开始”的通知）"},
         1},
        {HotkeyPath::toggleCommand,
         TypingPath::portalRemoteDesktop,
         {"请在系统键盘设置中把命令 %@ 绑定到一个快捷键",
          "首次输入时桌面可能请你允许键盘控制（GNOME "
          "会弹出“远程桌面”对话框）；你的选择会被记住，以后启动不再询问"},
         2},
        {HotkeyPath::toggleCommand,
         TypingPath::clipboardOnly,
         {"请在系统键盘设置中把命令 %@ 绑定到一个快捷键", "请按 Ctrl+V 粘贴识别的文字"}},
    };
    for (const Case& c : cases) {
        InputCapabilities capabilities{DisplaySession::wayland, c.hotkey, c.typing, "GNOME"};
        capabilities.remoteDesktopVersion = c.remoteDesktopVersion;
        const InputCapabilityReport r = makeInputCapabilityReport(capabilities);
        EXPECT_EQ(r.todoKeys, c.todo);
        EXPECT_EQ(r.needsUserAction(), !c.todo.empty());
        EXPECT_FALSE(r.hotkeyKey.empty());
        EXPECT_FALSE(r.typingKey.empty());
    }
    EXPECT_EQ(
        inputCapabilitiesLogLine(
            {DisplaySession::wayland, HotkeyPath::toggleCommand, TypingPath::clipboardOnly, ""}),
        "[InputCapabilities] session=wayland desktop=<unknown> hotkey=toggleCommand typing=clipboardOnly");
}

// The global shortcuts count only where a backend made for this desktop serves them: the portal
// falls back to another desktop's backend (KDE's on GNOME 43 with both installed), whose keys
// never fire there. The files are Debian 12's.
TEST(InputSessionTest, GlobalShortcutsCountOnlyFromTheDesktopsOwnBackend) {
    const std::string gnome =
        "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gnome\nInterfaces=org.freedesktop.impl."
        "portal.Account;org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.Settings;\n"
        "UseIn=gnome\n";
    const std::string kde =
        "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kde\nInterfaces=org.freedesktop.impl."
        "portal.Access;org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal."
        "GlobalShortcuts\n"
        "UseIn=KDE\n";
    // GNOME 48's backend has the interface itself.
    const std::string gnome48 =
        "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gnome\nInterfaces=org.freedesktop.impl."
        "portal.GlobalShortcuts;org.freedesktop.impl.portal.RemoteDesktop;\nUseIn=gnome\n";
    const std::string hyprland =
        "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.hyprland\nInterfaces=org.freedesktop.impl."
        "portal.Screenshot;org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=wlroots;Hyprland;sway;\n";
    struct Case {
        const char* desktop;
        std::vector<std::string> files;
        bool delivered;
    };
    const Case cases[] = {
        {"GNOME", {gnome, kde}, false},
        {"ubuntu:GNOME", {gnome, kde}, false},
        {"KDE", {gnome, kde}, true},
        {"GNOME", {gnome48, kde}, true},
        {"Hyprland", {gnome, kde, hyprland}, true},
        {"sway", {gnome, kde}, false},
        {"", {gnome, kde}, false},
        // A key outside the [portal] group names nothing.
        {"KDE", {"[other]\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=KDE\n"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktopBackendImplements("org.freedesktop.impl.portal.GlobalShortcuts", c.desktop, c.files),
                  c.delivered)
            << c.desktop;
}

// The portal's paste meets held keys differently on each desktop, and the page says which.
TEST(InputSessionTest, TheReportSaysWhenEachDesktopPastes) {
    struct Case {
        const char* desktop;
        const char* typing;
    };
    const Case cases[] = {
        {"KDE", "识别的文字会通过剪贴板粘贴到当前窗口，即使 Alt 仍按着也立即粘贴"},
        {"ubuntu:GNOME",
         "识别的文字会在你松开 Alt 等修饰键后通过剪贴板粘贴到当前窗口（2 秒后仍按着则留在剪贴板并提示）"},
        {"", "识别的文字会通过剪贴板粘贴到当前窗口"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(makeInputCapabilityReport({DisplaySession::wayland, HotkeyPath::toggleCommand,
                                             TypingPath::portalRemoteDesktop, c.desktop})
                      .typingKey,
                  c.typing)
            << c.desktop;
}

}  // namespace
}  // namespace kh
