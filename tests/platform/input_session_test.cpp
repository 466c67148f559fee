// Which session this is, and what the user is told about the hotkey and typing in it.

#include <gtest/gtest.h>

#include "platform/input_session.h"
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
    };
    const Case cases[] = {
        {HotkeyPath::x11Grab, TypingPath::xtest, {}},
        {HotkeyPath::toggleCommand,
         TypingPath::virtualKeyboard,
         {"请在系统键盘设置中把命令 %@ 绑定到一个快捷键"}},
        {HotkeyPath::portalShortcut,
         TypingPath::portalRemoteDesktop,
         {"首次使用时桌面可能请你确认快捷键：GNOME 会弹出对话框；KDE 直接采用建议的按键，可在“系统设置 → "
          "快捷键 → kestreliahost”中更改",
          "首次输入时桌面可能请你允许键盘控制：GNOME 会弹出“远程桌面”对话框并记住你的选择；KDE "
          "不弹对话框，只显示“远程控制会话已开始”的通知"}},
        {HotkeyPath::toggleCommand,
         TypingPath::clipboardOnly,
         {"请在系统键盘设置中把命令 %@ 绑定到一个快捷键", "请按 Ctrl+V 粘贴识别的文字"}},
    };
    for (const Case& c : cases) {
        const InputCapabilityReport r =
            makeInputCapabilityReport({DisplaySession::wayland, c.hotkey, c.typing, "sway"});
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
