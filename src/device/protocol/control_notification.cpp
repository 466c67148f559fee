/*
 * Decodes one control frame into a value that says what happened, which fields came with it and
 * which lines to log. The opcode in the first byte picks the case, and each case tests the length,
 * and where needed the capability bits, before it reads further bytes. Nothing is kept between
 * calls: capabilities parsed from a preferences frame affect later frames only when the caller
 * passes them back in.
 */
#include "device/protocol/control_notification.h"

#include <cstdio>

namespace kh {
namespace {

std::string num(int v) {
    return std::to_string(v);
}

std::string hex2(std::uint8_t v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// No padding, unlike hex2: 0x06 becomes "6" here and "06" there.
std::string lowerHex(std::uint8_t v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// The fallback for frames that fail a test: only the kind changes, so the opcode and the log lines
// gathered so far are kept.
ControlNotification command(ControlNotification n) {
    n.kind = ControlNotificationKind::controlCommand;
    return n;
}

}  // namespace

bool isValidDeviceActionFrame(std::span<const std::uint8_t> f) {
    // The size test comes first, so the later bytes are read only when present. The context and
    // delta bytes may hold any value, and bytes after the fifth are ignored.
    return f.size() >= 5 && f[0] == ControlOpcode::deviceAction && f[2] >= 1 && f[2] <= 3 && f[3] >= 1 &&
           f[3] <= 6;
}

ControlNotification decodeControlNotification(std::span<const std::uint8_t> f, std::uint8_t caps) {
    ControlNotification n;
    if (f.empty()) return n;
    n.opcode = f[0];
    n.debugLines.push_back("[BLE] Control notification: 0x" + hex2(n.opcode) + " len=" + num(int(f.size())));
    const std::size_t len = f.size();
    switch (n.opcode) {
        case ControlOpcode::pttStop:
            n.kind = ControlNotificationKind::pttStop;
            return n;
        case ControlOpcode::pttStart:
            n.kind = ControlNotificationKind::pttStart;
            return n;
        case ControlOpcode::handshake:
            if (len < 2) return command(std::move(n));
            n.kind = ControlNotificationKind::handshakeReply;
            n.protocolVersion = f[1];
            return n;
        case ControlOpcode::statusRequest:
            n.kind = ControlNotificationKind::statusRequest;
            return n;
        case ControlOpcode::promptSelect:
            // The same bytes mean different things by capability: 30 07 02 is request 7, index 2
            // with bit 0x02 set, but plain index 7 without it.
            if (len >= 3 && (caps & DeviceCapability::promptRecommendations)) {
                n.kind = ControlNotificationKind::dynamicPromptSelect;
                n.requestId = f[1];
                n.index = f[2];
                n.debugLines.push_back("[BLE] Dynamic prompt select req=" + num(f[1]) + " idx=" + num(f[2]));
                return n;
            }
            if (len < 2) return command(std::move(n));
            n.kind = ControlNotificationKind::promptSelect;
            n.index = f[1];
            n.debugLines.push_back("[BLE] Prompt select idx=" + num(f[1]));
            return n;
        case ControlOpcode::inputAssistantAction:
            // Without the capability bit the frame is passed on as a plain command, even when it
            // is long enough.
            if (len < 3 || !(caps & DeviceCapability::inputAssistant)) return command(std::move(n));
            n.kind = ControlNotificationKind::inputAssistantAction;
            n.requestId = f[1];
            n.operation = f[2];
            n.debugLines.push_back("[BLE] Input assistant action req=" + num(f[1]) + " op=" + num(f[2]));
            return n;
        case ControlOpcode::exclusiveToggle:
            if (len < 2) return command(std::move(n));
            n.kind = ControlNotificationKind::exclusiveToggle;
            n.index = f[1];
            n.debugLines.push_back("[BLE] Exclusive toggle idx=" + num(f[1]));
            return n;
        case ControlOpcode::deviceMode:
            if (len < 2) return command(std::move(n));
            n.kind = ControlNotificationKind::deviceMode;
            n.mode = f[1];
            // A request needs its mode, a third byte and the matching capability. 34 02 09 with
            // bit 0x02 asks for recommendations as request 9; without the bit it is still a change
            // to mode 2, with no request.
            if (len >= 3 && n.mode == 2 && (caps & DeviceCapability::promptRecommendations)) {
                n.request = DeviceModeRequest::promptRecommendation;
                n.requestId = f[2];
                n.debugLines.push_back("[BLE] Prompt recommendations requested req=" + num(f[2]));
            } else if (len >= 3 && n.mode == 5 && (caps & DeviceCapability::inputAssistant)) {
                n.request = DeviceModeRequest::inputAssistant;
                n.requestId = f[2];
                n.debugLines.push_back("[BLE] Input assistant requested req=" + num(f[2]));
            }
            // Added after the request line, because the request is fired before the mode change.
            n.debugLines.push_back("[BLE] Device mode -> " + num(n.mode));
            return n;
        case ControlOpcode::approvalResponse:
            // No bytes of the frame are copied into the result, so the caller must take the
            // payload from its own frame.
            n.kind = ControlNotificationKind::approvalResponse;
            return n;
        case ControlOpcode::devicePreferences: {
            if (len < 3) return command(std::move(n));
            n.kind = ControlNotificationKind::devicePreferences;
            auto& p = n.preferences;
            p.buzzerVolumePercent = f[1];
            p.ledBrightnessPercent = f[2];
            // The last two bytes are optional; a 3-byte frame reads as revision 0 with no
            // capabilities, which turns off the capability cases when passed back in.
            p.hardwareRevision = len > 3 ? f[3] : 0;
            p.capabilities = len > 4 ? f[4] : 0;
            n.debugLines.push_back("[BLE] Device preferences synced buzzer=" + num(p.buzzerVolumePercent) +
                                   "% led=" + num(p.ledBrightnessPercent) + "% hw=v" +
                                   num(p.hardwareRevision) + " caps=0x" + lowerHex(p.capabilities));
            return n;
        }
        case ControlOpcode::deviceAction:
            if (!isValidDeviceActionFrame(f)) return command(std::move(n));
            n.kind = ControlNotificationKind::deviceAction;
            // The last byte is signed: 0xFF becomes a delta of -1.
            n.action = {f[1], f[2], f[3], static_cast<std::int8_t>(f[4])};
            n.debugLines.push_back("[BLE] Device action context=" + num(f[1]) + " control=" + num(f[2]) +
                                   " gesture=" + num(f[3]) + " delta=" + num(n.action.delta));
            return n;
        default:
            return command(std::move(n));
    }
}

}  // namespace kh
