/*
 * Checks the bytes and names that come in from a device or from storage before they become enum
 * values, since a cast alone would accept any number. An unknown value gives an empty optional.
 * The semantic actions are tied to their names by position: kRawNames is indexed by the enum
 * value, so both lists must have the same order.
 */
#include "device/device_action.h"

namespace kh {

std::optional<DeviceActionContext> deviceActionContextFromRaw(std::uint8_t raw) {
    if (raw > 3) return std::nullopt;
    return DeviceActionContext(raw);
}

std::optional<DeviceActionControl> deviceActionControlFromRaw(std::uint8_t raw) {
    if (raw < 1 || raw > 3) return std::nullopt;
    return DeviceActionControl(raw);
}

std::optional<DeviceActionGesture> deviceActionGestureFromRaw(std::uint8_t raw) {
    if (raw < 1 || raw > 6) return std::nullopt;
    return DeviceActionGesture(raw);
}

std::optional<DeviceActionEvent> DeviceActionEvent::fromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 5 || bytes[0] != 0x3C) return std::nullopt;
    const auto control = deviceActionControlFromRaw(bytes[2]);
    const auto gesture = deviceActionGestureFromRaw(bytes[3]);
    if (!control || !gesture) return std::nullopt;
    // Bytes 3C 00 03 05 FF decode to context 0, dialD, rotate and delta -1. The context byte is
    // passed on unchecked, and bytes after the fifth are ignored.
    return DeviceActionEvent{bytes[1], *control, *gesture, static_cast<std::int8_t>(bytes[4])};
}

namespace {

using A = DeviceSemanticAction;

constexpr std::array<std::string_view, kDeviceSemanticActionCount> kRawNames = {
    "beginApplicationSwitcher",
    "endApplicationSwitcher",
    "enterPreferredSceneMode",
    "cycleSceneMode",
    "exitActionMode",
    "up",
    "down",
    "left",
    "right",
    "pageUp",
    "pageDown",
    "backspace",
    "undo",
    "chatGPTNextChat",
    "chatGPTPreviousChat",
    "chatGPTNewChat",
    "chatGPTNewTemporaryChat",
    "chatGPTToggleSidebar",
    "chatGPTArchiveChat",
    "volumeDown",
    "volumeUp",
    "playPause",
    "nextTrack",
    "previousTrack",
};

// Relies on the enumerators running from 0 without gaps up to the count.
constexpr std::array<A, kDeviceSemanticActionCount> makeAll() {
    std::array<A, kDeviceSemanticActionCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = A(i);
    return all;
}

constexpr std::array<A, kDeviceSemanticActionCount> kAll = makeAll();

}  // namespace

const std::array<DeviceSemanticAction, kDeviceSemanticActionCount>& allDeviceSemanticActions() {
    return kAll;
}

// A value outside the enum gives an empty view instead of reading past the table.
std::string_view toRaw(DeviceSemanticAction a) {
    const auto i = std::size_t(a);
    return i < kRawNames.size() ? kRawNames[i] : std::string_view();
}

std::optional<DeviceSemanticAction> deviceSemanticActionFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kRawNames.size(); ++i)
        if (kRawNames[i] == raw) return A(i);
    return std::nullopt;
}

}  // namespace kh
