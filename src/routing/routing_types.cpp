/*
 * Turns the routing enums and refusal reasons into the text and bytes the rest of the program
 * uses: log names, terminal key sequences and user-facing messages. The conversions are switches
 * without a default, and a value outside the enumerators falls through to an empty result.
 * Functions returning a string_view point at string literals, so their results stay valid for the
 * whole run. Toast texts are built in two steps: the kind selects a key, then toastMessage
 * translates it and fills in the tool name.
 */
#include "routing/routing_types.h"

#include "base/text_utf8.h"

namespace kh {

std::string_view logName(InputSource s) {
    switch (s) {
        case InputSource::bleButtonA:
            return "bleButtonA";
        case InputSource::bleButtonB:
            return "bleButtonB";
        case InputSource::hotkey:
            return "hotkey";
        case InputSource::text:
            return "text";
    }
    return {};
}

InputRoutingMode InputRoutingMode::fromStoredSelection(const std::optional<std::string>& stored) {
    // An empty string is treated like a missing one, so a cleared selection can't produce an
    // exclusive mode with no session to write to.
    if (stored && !stored->empty()) return exclusive(*stored);
    return free();
}

std::string InputRoutingMode::logForm() const {
    if (!exclusiveSessionId) return "free";
    // The id is shortened for the log: "0123456789ab" gives "exclusive(01234567)".
    return "exclusive(" + utf8::firstCodePoints(*exclusiveSessionId, 8) + ")";
}

std::string_view logName(ControlKey k) {
    switch (k) {
        case ControlKey::enter:
            return "enter";
        case ControlKey::escape:
            return "esc×1";
        case ControlKey::doubleEscape:
            return "esc×2";
        case ControlKey::up:
            return "up";
        case ControlKey::down:
            return "down";
        case ControlKey::left:
            return "left";
        case ControlKey::right:
            return "right";
        case ControlKey::home:
            return "home";
        case ControlKey::end:
            return "end";
        case ControlKey::backspace:
            return "backspace";
        case ControlKey::shiftTab:
            return "shift+tab";
    }
    return {};
}

// Enter is a carriage return, as a terminal keyboard sends it, not a line feed. Cursor keys, home,
// end and shift+tab are an ESC byte followed by "[" and a letter, so each sequence must be written
// whole to be read as one key.
std::string_view payload(ControlKey k) {
    switch (k) {
        case ControlKey::enter:
            return "\x0D";
        case ControlKey::escape:
            return "\x1B";
        case ControlKey::doubleEscape:
            // Two ESC bytes in one write, which count as two presses of the key.
            return "\x1B\x1B";
        case ControlKey::up:
            return "\x1B[A";
        case ControlKey::down:
            return "\x1B[B";
        case ControlKey::left:
            return "\x1B[D";
        case ControlKey::right:
            return "\x1B[C";
        case ControlKey::home:
            return "\x1B[H";
        case ControlKey::end:
            return "\x1B[F";
        case ControlKey::backspace:
            // Backspace is sent as DEL (0x7F), the usual erase character of Unix terminals, not
            // 0x08.
            return "\x7F";
        case ControlKey::shiftTab:
            return "\x1B[Z";
    }
    return {};
}

// Returns an owned string, unlike the logName functions, because the approval case builds its text
// from the tool name.
std::string FallbackReason::logDescription() const {
    switch (kind_) {
        case Kind::waitingForApproval:
            return "waitingForApproval(" + toolName_ + ")";
        case Kind::sessionEnded:
            return "sessionEnded";
        case Kind::sessionInvalid:
            return "sessionInvalid";
        case Kind::ttyOpenFailed:
            return "ttyOpenFailed";
        case Kind::ttyReused:
            return "ttyReused";
        case Kind::ttyWriteFailed:
            return "ttyWriteFailed";
        case Kind::permissionDenied:
            return "permissionDenied";
        case Kind::moorptyUnavailable:
            return "moorptyUnavailable";
        case Kind::codexNotWrapped:
            return "codexNotWrapped";
        case Kind::exclusiveDeviceOffline:
            return "exclusiveDeviceOffline";
        case Kind::exclusiveRequiresDevice:
            return "exclusiveRequiresDevice";
        case Kind::exclusiveClearedUnsupported:
            return "exclusiveClearedUnsupported";
    }
    return {};
}

// The Chinese text is itself the lookup key handed to the translator, so editing a message here
// also changes the key its translations must use.
std::string_view FallbackReason::toastMessageKey() const {
    switch (kind_) {
        case Kind::waitingForApproval:
            return "目标会话正在等待「%1」的审批，请先处理审批";
        case Kind::sessionEnded:
            return "目标 Claude 会话已结束，已清空直通选择";
        case Kind::sessionInvalid:
            return "目标会话状态异常（缺少 pid/tty），本次走自由输入";
        case Kind::ttyOpenFailed:
            return "无法打开目标终端，已走自由输入";
        case Kind::ttyReused:
            return "目标进程校验未通过，本次注入未执行（直通保留，可重试）";
        case Kind::ttyWriteFailed:
            return "PTY 写入失败，已走自由输入";
        case Kind::permissionDenied:
            return "系统拒绝写入目标终端（权限/所有权不匹配）";
        case Kind::moorptyUnavailable:
            return "目标 claude 未用 moorpty 启动（请设置 alias 并重开终端），本次走自由输入";
        case Kind::codexNotWrapped:
            return "该 Codex 会话无注入通道（codex 需经 moorpty 启动，新开终端生效），无法直通";
        case Kind::exclusiveDeviceOffline:
            return "设备未在线，直通模式需要物理设备在线，已取消本次直通";
        case Kind::exclusiveRequiresDevice:
            return "需要外接设备才能进入直通，请先到设备 TAB 连接 Spindle";
        case Kind::exclusiveClearedUnsupported:
            return "该会话不支持直通，已切换为自由输入";
    }
    return {};
}

std::string FallbackReason::toastMessage(
    const std::function<std::string(std::string_view)>& translate) const {
    const std::string_view key = toastMessageKey();
    std::string text = translate ? translate(key) : std::string(key);
    if (kind_ == Kind::waitingForApproval) {
        // For a tool named Bash, "%1" becomes "Bash". Only the first placeholder is replaced, so a
        // "%1" inside the tool name stays as it is, and a translation lacking the placeholder is
        // returned unchanged.
        const auto at = text.find("%1");
        if (at != std::string::npos) text.replace(at, 2, toolName_);
    }
    return text;
}

}  // namespace kh
