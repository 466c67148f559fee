#pragma once
// Decoding of the device's control notifications (control characteristic, device to host). The
// decoder is a pure function of the bytes and the capability bits; it tells the link which callback
// to fire with which fields. Frames shorter than their opcode needs, or failing a capability test,
// come back as a plain control command with their opcode; an empty notification is `none`.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kh {

// Capability bits of the preferences frame 0x3B.
namespace DeviceCapability {
inline constexpr std::uint8_t promptRecommendations = 0x02;
inline constexpr std::uint8_t inputAssistant = 0x04;
inline constexpr std::uint8_t applicationSwitcher = 0x08;
}  // namespace DeviceCapability

// Opcodes of device-to-host control notifications.
namespace ControlOpcode {
inline constexpr std::uint8_t pttStop = 0x14;
inline constexpr std::uint8_t pttStart = 0x19;
inline constexpr std::uint8_t handshake = 0x20;
inline constexpr std::uint8_t statusRequest = 0x21;
inline constexpr std::uint8_t promptSelect = 0x30;
inline constexpr std::uint8_t inputAssistantAction = 0x31;
inline constexpr std::uint8_t exclusiveToggle = 0x32;
inline constexpr std::uint8_t deviceMode = 0x34;
inline constexpr std::uint8_t approvalResponse = 0x36;
inline constexpr std::uint8_t devicePreferences = 0x3B;
inline constexpr std::uint8_t deviceAction = 0x3C;
}  // namespace ControlOpcode

enum class ControlNotificationKind {
    none,                  // empty notification: nothing happens
    pttStop,               // 0x14
    pttStart,              // 0x19
    handshakeReply,        // 0x20: protocolVersion
    statusRequest,         // 0x21
    dynamicPromptSelect,   // 0x30 with capability 0x02: requestId, index
    promptSelect,          // 0x30: index
    inputAssistantAction,  // 0x31 with capability 0x04: requestId, operation
    exclusiveToggle,       // 0x32: index
    deviceMode,            // 0x34: mode, and maybe a request (see `request`)
    approvalResponse,      // 0x36: the whole frame goes on undecoded
    devicePreferences,     // 0x3B: preferences
    deviceAction,          // 0x3C: action
    controlCommand,        // anything else: opcode
};

// The request that comes with a device-mode frame; fired before the mode change.
enum class DeviceModeRequest { none, promptRecommendation, inputAssistant };

struct DevicePreferencesFrame {
    std::uint8_t buzzerVolumePercent = 0;  // 0 means muted
    std::uint8_t ledBrightnessPercent = 0;
    std::uint8_t hardwareRevision = 0;  // 0 when absent
    std::uint8_t capabilities = 0;      // 0 when absent
};

// The raw fields of a 0x3C frame that passed the validity test (control 1 to 3, gesture 1 to 6).
struct DeviceActionFrame {
    std::uint8_t contextID = 0;
    std::uint8_t control = 0;
    std::uint8_t gesture = 0;
    std::int8_t delta = 0;
};

struct ControlNotification {
    ControlNotificationKind kind = ControlNotificationKind::none;
    std::uint8_t opcode = 0;
    std::uint8_t protocolVersion = 0;  // handshakeReply
    std::uint8_t requestId = 0;        // dynamicPromptSelect, inputAssistantAction, deviceMode request
    std::uint8_t index = 0;            // promptSelect, dynamicPromptSelect, exclusiveToggle
    std::uint8_t operation = 0;        // inputAssistantAction
    std::uint8_t mode = 0;             // deviceMode
    DeviceModeRequest request = DeviceModeRequest::none;
    DevicePreferencesFrame preferences;
    DeviceActionFrame action;
    // Debug-log lines ("[BLE] ...") in the order they go before the callbacks, starting with the
    // "Control notification: 0x.. len=" line (empty for `none`).
    std::vector<std::string> debugLines;
};

ControlNotification decodeControlNotification(std::span<const std::uint8_t> frame, std::uint8_t capabilities);

// Validity test of a device action frame, shared with the decoder.
bool isValidDeviceActionFrame(std::span<const std::uint8_t> frame);

}  // namespace kh
