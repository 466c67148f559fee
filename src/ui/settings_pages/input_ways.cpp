/*
 * Turns the start-up capabilities into the localised texts that the settings pages show for the
 * hotkey and for typing. `inputWays` maps the chosen hotkey and typing paths to a name, a note and
 * a tone, then collects what the user still has to do; the warning and the desktop examples supply
 * the longer help. The functions keep no state between calls, so a caller has to ask again when
 * `hotkeyActive` or the language changes.
 */
#include "ui/settings_pages/input_ways.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "l10n/app_l10n.h"
#include "voice/capture/hotkey_match.h"
#include "voice/capture/input_capability_report.h"

namespace kh::settings_pages {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// path; `none` leaves the switch and takes the final return.
std::string hotkeyWayName(HotkeyPath path) {
    switch (path) {
        case HotkeyPath::x11Grab:
            return AppL10n::tr("X11 按键抓取");
        case HotkeyPath::portalShortcut:
            return AppL10n::tr("XDG 桌面门户 GlobalShortcuts");
        case HotkeyPath::toggleCommand:
            return AppL10n::tr("桌面自带的快捷键设置（绑定切换命令）");
        case HotkeyPath::none:
            break;
    }
    return AppL10n::tr("无");
}

std::string typingWayName(TypingPath path) {
    switch (path) {
        case TypingPath::xtest:
            return AppL10n::tr("X11 XTest 扩展");
        case TypingPath::virtualKeyboard:
            return AppL10n::tr("Wayland 虚拟键盘协议");
        case TypingPath::portalRemoteDesktop:
            return AppL10n::tr("XDG 桌面门户 RemoteDesktop（粘贴）");
        case TypingPath::clipboardOnly:
            return AppL10n::tr("无（复制到剪贴板）");
        case TypingPath::none:
            break;
    }
    return AppL10n::tr("无");
}

// An empty desktop name picks the text without brackets, so the user never sees an empty pair; X11
// with "GNOME" fills the name in.
std::string sessionName(const InputCapabilities& c) {
    switch (c.session) {
        case DisplaySession::x11:
            return c.desktop.empty() ? AppL10n::tr("X11 会话") : AppL10n::tr("X11 会话（%@）", c.desktop);
        case DisplaySession::wayland:
            return c.desktop.empty() ? AppL10n::tr("Wayland 会话")
                                     : AppL10n::tr("Wayland 会话（%@）", c.desktop);
        case DisplaySession::none:
            break;
    }
    return AppL10n::tr("没有图形会话");
}

// `inputWays` compares this with the report's keys by exact text, so it must stay identical to the
// key used there; with one character changed, the confirmation step would stay listed after the
// shortcut works.
constexpr const char* kConfirmShortcutKey =
    "首次使用时桌面可能请你确认快捷键：GNOME 会弹出对话框；KDE 直接采用建议的按键，可在“系统设置 → 快捷键 → "
    "kestreliahost”中更改";

}  // namespace

InputWays inputWays(const InputCapabilities& c, bool hotkeyActive) {
    const InputCapabilityReport report = makeInputCapabilityReport(c);
    InputWays w;
    w.session = sessionName(c);
    w.hotkeyWay = hotkeyWayName(c.hotkey);
    w.hotkeyNote = AppL10n::tr(report.hotkeyKey);
    w.typingWay = typingWayName(c.typing);
    w.typingNote = AppL10n::tr(report.typingKey);
    // `hotkeyActive` matters only for the grab and the portal; a command bound in the desktop's
    // own settings stays at `needsAction` even when the flag is true.
    switch (c.hotkey) {
        case HotkeyPath::x11Grab:
        case HotkeyPath::portalShortcut:
            w.hotkeyTone = hotkeyActive ? WayTone::ready : WayTone::needsAction;
            break;
        case HotkeyPath::toggleCommand:
            w.hotkeyTone = WayTone::needsAction;
            break;
        case HotkeyPath::none:
            w.hotkeyTone = WayTone::missing;
            break;
    }
    switch (c.typing) {
        case TypingPath::xtest:
        case TypingPath::virtualKeyboard:
            w.typingTone = WayTone::ready;
            break;
        case TypingPath::portalRemoteDesktop:
        case TypingPath::clipboardOnly:
            w.typingTone = WayTone::needsAction;
            break;
        case TypingPath::none:
            w.typingTone = WayTone::missing;
            break;
    }
    for (const std::string& key : report.todoKeys) {
        // Once the desktop gave us the shortcut there is nothing left to confirm.
        if (key == kConfirmShortcutKey && hotkeyActive) continue;
        w.todo.push_back(AppL10n::tr(key, kToggleRecordingCommand));
    }
    // This is the same condition as the portal half of `showsToggleCommand`; keep the two in step,
    // because the text sends the user to the command shown there.
    if (c.hotkey == HotkeyPath::portalShortcut && !hotkeyActive)
        w.todo.push_back(AppL10n::tr(
            "桌面没有为快捷键绑定按键：请在桌面的快捷键设置中为它设定按键，或把命令 %@ 绑定到一个快捷键",
            kToggleRecordingCommand));
    return w;
}

bool showsToggleCommand(const InputCapabilities& c, bool hotkeyActive) {
    return c.hotkey == HotkeyPath::toggleCommand || (c.hotkey == HotkeyPath::portalShortcut && !hotkeyActive);
}

// A null pointer, an X11 session and no session share the last return. On Wayland, every path
// other than the portal gets the advice to bind the command.
HotkeyWarning hotkeyWarning(const InputCapabilities* c) {
    if (c && c->session == DisplaySession::wayland) {
        // The detail speaks of "the command below", so it relies on `showsToggleCommand` being
        // true, as it is for a portal whose hotkey is not active.
        if (c->hotkey == HotkeyPath::portalShortcut)
            return {AppL10n::tr("桌面没有为快捷键绑定按键，快捷键无法工作"),
                    AppL10n::tr("请在桌面弹出的对话框或桌面的快捷键设置中为它设定按键（KDE：系统设置 → "
                                "快捷键 → kestreliahost），或在系统键盘设置中绑定下面的命令。")};
        return {AppL10n::tr("此桌面不提供全局快捷键服务"),
                AppL10n::tr("请在系统键盘设置中把命令 %@ 绑定到一个快捷键", kToggleRecordingCommand)};
    }
    return {
        AppL10n::tr("需要辅助功能权限，快捷键无法工作"),
        AppL10n::tr(
            "系统设置 → 隐私与安全性 → 辅助功能 → 勾选 BM 声澜助手。授予后本 App 会自动生效，无需重启。")};
}

std::string swayKeyName(std::int64_t keyCode) {
    const std::string name = keyCodeToString(keyCode);
    if (name == "Space") return "space";
    // The casts to unsigned char are needed because the character functions are undefined for
    // negative values. "A" becomes "a", while a name of several characters other than "Space"
    // falls through to "1".
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(name[0]))));
    return "1";
}

std::vector<DesktopExample> toggleCommandExamples(std::int64_t keyCode, const std::string& currentDesktop) {
    const std::string sway = swayKeyName(keyCode);
    // What the user presses in the desktop's dialog: Alt and the same key.
    std::string key = sway == "space" ? std::string("Space") : sway;
    // Dialogs show capitals but sway wants lower case: for the key A the chord reads "Alt+A" and
    // the sway line "Mod1+a". "Space" is longer than one character and keeps its spelling.
    if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    const std::string chord = "Alt+" + key;
    std::vector<DesktopExample> out = {
        {"GNOME",
         AppL10n::tr("设置 → 键盘 → 查看及自定义快捷键 → 自定义快捷键 → 添加：命令填 %@，快捷键按 %@",
                     kToggleRecordingCommand, chord)},
        {"KDE", AppL10n::tr("系统设置 → 快捷键 → 添加新项 → 命令或脚本：命令填 %@，再设定快捷键 %@",
                            kToggleRecordingCommand, chord)},
        {"sway", AppL10n::tr("在 ~/.config/sway/config 中加入 %@，然后运行 swaymsg reload",
                             "bindsym Mod1+" + sway + " exec " + kToggleRecordingCommand)},
    };
    std::vector<std::string> desktops;
    std::istringstream parts(currentDesktop);
    // "ubuntu:GNOME" yields two names to match, case-sensitively; an empty string yields none,
    // which leaves the examples in their default order.
    for (std::string part; std::getline(parts, part, ':');)
        desktops.push_back(part);
    const auto current = std::find_if(out.begin(), out.end(), [&](const DesktopExample& e) {
        return std::find(desktops.begin(), desktops.end(), e.desktop) != desktops.end();
    });
    // Moves the match to the front and keeps the order of the rest: for sway the result is sway,
    // GNOME, KDE.
    if (current != out.end()) std::rotate(out.begin(), current, current + 1);
    return out;
}

}  // namespace kh::settings_pages
