/*
 * Translates the detected session capabilities into text, once for the user and once for the log.
 * The report takes the hotkey and typing paths separately, sets one line for each and collects the
 * steps left to the user. The log line uses fixed English names instead of localisation keys.
 * Neither function keeps state or asks the system anything, so equal input gives equal output.
 */
#include "voice/capture/input_capability_report.h"

namespace kh {

InputCapabilityReport makeInputCapabilityReport(const InputCapabilities& c) {
    InputCapabilityReport r;
    switch (c.hotkey) {
        case HotkeyPath::x11Grab:
            r.hotkeyKey = "全局快捷键已可用";
            break;
        case HotkeyPath::portalShortcut:
            r.hotkeyKey = "全局快捷键由桌面的快捷键服务提供";
            r.todoKeys.push_back(
                "首次使用时桌面可能请你确认快捷键：GNOME 会弹出对话框；KDE 直接采用建议的按键，可在“系统设置 "
                "→ 快捷键 → kestreliahost”中更改");
            break;
        case HotkeyPath::toggleCommand:
            r.hotkeyKey = "此桌面不提供全局快捷键服务";
            // "%@" stays in the key as it is; the command has to be filled in by whoever shows the
            // text.
            r.todoKeys.push_back("请在系统键盘设置中把命令 %@ 绑定到一个快捷键");
            break;
        case HotkeyPath::none:
            r.hotkeyKey = "没有图形会话，全局快捷键不可用";
            break;
    }
    switch (c.typing) {
        case TypingPath::xtest:
        case TypingPath::virtualKeyboard:
            r.typingKey = "识别的文字会直接输入到当前窗口";
            break;
        // Two independent choices: the desktop's name picks the typing line, the interface version
        // picks the step. The name is searched as a case-sensitive substring, so "ubuntu:GNOME"
        // counts as GNOME, and a name holding both would be treated as KDE.
        case TypingPath::portalRemoteDesktop:
            // KWin lets go of a held Alt for the paste; mutter does not, so there the paste waits.
            if (c.desktop.find("KDE") != std::string::npos)
                r.typingKey = "识别的文字会通过剪贴板粘贴到当前窗口，即使 Alt 仍按着也立即粘贴";
            else if (c.desktop.find("GNOME") != std::string::npos)
                r.typingKey =
                    "识别的文字会在你松开 Alt 等修饰键后通过剪贴板粘贴到当前窗口（2 "
                    "秒后仍按着则留在剪贴板并提示）";
            else
                r.typingKey = "识别的文字会通过剪贴板粘贴到当前窗口";
            // Whether the grant outlives the run is the interface's version, whatever the desktop.
            if (c.remoteDesktopVersion >= 2)
                r.todoKeys.push_back(kRemoteDesktopGrantKeptKey);
            else
                r.todoKeys.push_back(kRemoteDesktopAskedAtEveryStartKey);
            break;
        case TypingPath::clipboardOnly:
            r.typingKey = "此桌面不允许模拟键盘，识别的文字会复制到剪贴板";
            r.todoKeys.push_back("请按 Ctrl+V 粘贴识别的文字");
            break;
        case TypingPath::none:
            r.typingKey = "没有图形会话，无法输入文字";
            break;
    }
    return r;
}

std::string inputCapabilitiesLogLine(const InputCapabilities& c) {
    // `none` breaks out to the return after the switch, so a value outside the enum is also logged
    // as "none". The two lambdas below work the same way.
    auto session = [&] {
        switch (c.session) {
            case DisplaySession::x11:
                return "x11";
            case DisplaySession::wayland:
                return "wayland";
            case DisplaySession::none:
                break;
        }
        return "none";
    };
    auto hotkey = [&] {
        switch (c.hotkey) {
            case HotkeyPath::x11Grab:
                return "x11Grab";
            case HotkeyPath::portalShortcut:
                return "portalShortcut";
            case HotkeyPath::toggleCommand:
                return "toggleCommand";
            case HotkeyPath::none:
                break;
        }
        return "none";
    };
    auto typing = [&] {
        switch (c.typing) {
            case TypingPath::xtest:
                return "xtest";
            case TypingPath::virtualKeyboard:
                return "virtualKeyboard";
            case TypingPath::portalRemoteDesktop:
                return "portalRemoteDesktop";
            case TypingPath::clipboardOnly:
                return "clipboardOnly";
            case TypingPath::none:
                break;
        }
        return "none";
    };
    std::string line = std::string("[InputCapabilities] session=") + session() +
                       " desktop=" + (c.desktop.empty() ? "<unknown>" : c.desktop) + " hotkey=" + hotkey() +
                       " typing=" + typing();
    // The version matters only for this path, so other lines omit it; version 2 appends "
    // remoteDesktopVersion=2".
    if (c.typing == TypingPath::portalRemoteDesktop)
        line += " remoteDesktopVersion=" + std::to_string(c.remoteDesktopVersion);
    return line;
}

}  // namespace kh
