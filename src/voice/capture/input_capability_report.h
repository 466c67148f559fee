#pragma once
// What the user has to know about the hotkey and typing in this session: one line for each, and
// what to do where the desktop offers no way (bind the toggle command, allow the keyboard, paste
// by hand). Pure: the texts are localisation keys (AppL10n, "%@" for the command); the
// permissions page and first-run screens show them, the start-up log writes them.

#include <string>
#include <vector>

#include "platform/input_session.h"

namespace kh {

struct InputCapabilityReport {
    std::string hotkeyKey;              // how the hotkey works here
    std::string typingKey;              // how texts reach other applications here
    std::vector<std::string> todoKeys;  // what the user must do (may hold "%@": the command)
    bool needsUserAction() const { return !todoKeys.empty(); }
    bool operator==(const InputCapabilityReport&) const = default;
};

// What is left to do for typing through the portal's RemoteDesktop: from version 2 of the
// interface the desktop keeps the grant (a restore token); version 1 asks after every start.
inline constexpr const char* kRemoteDesktopGrantKeptKey =
    "首次输入时桌面可能请你允许键盘控制（GNOME 会弹出“远程桌面”对话框）；你的选择会被记住，以后启动不再询问";
inline constexpr const char* kRemoteDesktopAskedAtEveryStartKey =
    "此桌面不保存键盘控制的授权：每次启动后首次输入时都会再次询问（GNOME 43 每次弹出“远程桌面”对话框；"
    "KDE Plasma 5.27 不弹对话框，只显示“远程控制会话已开始”的通知）";

InputCapabilityReport makeInputCapabilityReport(const InputCapabilities& capabilities);

// One plain line for the debug log ("[InputCapabilities] session=wayland desktop=GNOME
// hotkey=toggleCommand typing=portalRemoteDesktop").
std::string inputCapabilitiesLogLine(const InputCapabilities& capabilities);

}  // namespace kh
