#pragma once
// Gestures reported by a pad and the named actions they can trigger.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kh {

// Built-in screen contexts of the device; the number is the wire value.
enum class DeviceActionContext : std::uint8_t { home = 0, customOne = 1, chatGPTApp = 2, music = 3 };
// Exactly 0 to 3; none for every other byte.
std::optional<DeviceActionContext> deviceActionContextFromRaw(std::uint8_t raw);
inline std::uint8_t toRaw(DeviceActionContext c) {
    return std::uint8_t(c);
}

enum class DeviceActionControl : std::uint8_t { buttonB = 1, buttonC = 2, dialD = 3 };
std::optional<DeviceActionControl> deviceActionControlFromRaw(std::uint8_t raw);

enum class DeviceActionGesture : std::uint8_t {
    tap = 1,
    doubleTap = 2,
    holdStart = 3,
    holdEnd = 4,
    rotate = 5,
    repeatTick = 6
};
std::optional<DeviceActionGesture> deviceActionGestureFromRaw(std::uint8_t raw);

// One reported gesture. `contextID` is the screen's context byte as sent (0 home, 255 the
// application switcher, otherwise an action-mode token); `delta` is positive for a clockwise turn.
struct DeviceActionEvent {
    std::uint8_t contextID = 0;
    DeviceActionControl control = DeviceActionControl::buttonB;
    DeviceActionGesture gesture = DeviceActionGesture::tap;
    std::int8_t delta = 0;

    // Decodes a 0x3C notification; none when shorter than 5 bytes or a byte is out of range.
    static std::optional<DeviceActionEvent> fromBytes(std::span<const std::uint8_t> bytes);
    bool operator==(const DeviceActionEvent&) const = default;
};

// The named device actions; the raw name (the case name) is the stored form.
enum class DeviceSemanticAction {
    beginApplicationSwitcher,
    endApplicationSwitcher,
    enterPreferredSceneMode,
    cycleSceneMode,
    exitActionMode,
    up,
    down,
    left,
    right,
    pageUp,
    pageDown,
    backspace,
    undo,
    chatGPTNextChat,
    chatGPTPreviousChat,
    chatGPTNewChat,
    chatGPTNewTemporaryChat,
    chatGPTToggleSidebar,
    chatGPTArchiveChat,
    volumeDown,
    volumeUp,
    playPause,
    nextTrack,
    previousTrack,
};
inline constexpr std::size_t kDeviceSemanticActionCount = 24;
// All actions in their declared order.
const std::array<DeviceSemanticAction, kDeviceSemanticActionCount>& allDeviceSemanticActions();
std::string_view toRaw(DeviceSemanticAction a);
std::optional<DeviceSemanticAction> deviceSemanticActionFromRaw(std::string_view raw);

// The two laboratory switches and their flag byte for the device configuration frame.
namespace LaboratoryFeatureSettings {
inline constexpr std::string_view kPromptRecommendationsKey = "laboratoryPromptRecommendationsEnabled";
inline constexpr std::string_view kInputAssistantKey = "laboratoryInputAssistantEnabled";
// Bit 0 prompt recommendations, bit 1 input assistant.
inline std::uint8_t protocolFlags(bool promptRecommendations, bool inputAssistant) {
    return std::uint8_t((promptRecommendations ? 0x01 : 0) | (inputAssistant ? 0x02 : 0));
}
}  // namespace LaboratoryFeatureSettings

}  // namespace kh
