/*
 * Translates link states and device types to and from their raw names through two small tables,
 * and works out what the link is doing about the remembered device. The same table serves both
 * directions, so a new enum value needs one entry there. The views returned point to string
 * literals and stay valid for the whole run.
 */
#include "device/device_types.h"

#include <array>
#include <utility>

namespace kh {

namespace {

constexpr std::array<std::pair<BLEConnectionState, std::string_view>, 4> kStates{{
    {BLEConnectionState::disconnected, "disconnected"},
    {BLEConnectionState::scanning, "scanning"},
    {BLEConnectionState::connecting, "connecting"},
    {BLEConnectionState::connected, "connected"},
}};

constexpr std::array<std::pair<DeviceType, std::string_view>, 2> kTypes{{
    {DeviceType::spindle, "spindle"},
    {DeviceType::dialix, "dialix"},
}};

template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view raw) {
    for (const auto& [value, text] : table)
        if (text == raw) return value;
    return std::nullopt;
}

// A value missing from the table gives an empty view, not an error.
template <typename E, std::size_t N>
std::string_view rawOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [v, text] : table)
        if (v == value) return text;
    return {};
}

}  // namespace

std::string_view toRaw(BLEConnectionState s) {
    return rawOf(kStates, s);
}
std::optional<BLEConnectionState> bleConnectionStateFromRaw(std::string_view raw) {
    return lookup(kStates, raw);
}

std::string_view displayNameSource(BLEConnectionState s) {
    switch (s) {
        case BLEConnectionState::disconnected:
            return "未连接";
        case BLEConnectionState::scanning:
            return "扫描中...";
        case BLEConnectionState::connecting:
            return "连接中...";
        case BLEConnectionState::connected:
            return "已连接";
    }
    return {};
}

std::string_view toRaw(DeviceType t) {
    return rawOf(kTypes, t);
}
std::optional<DeviceType> deviceTypeFromRaw(std::string_view raw) {
    return lookup(kTypes, raw);
}

// The order of the tests is the priority: a connection beats the attempt count, and the count
// beats the pending wait. While not connected, a remembered id with 3 attempts and a pending wait
// gives reconnecting(3); with 0 or 10 attempts the wait decides, and without it the state is
// memorizedFailed.
DeviceLifecycleState deriveDeviceLifecycle(const std::optional<std::string>& rememberedId,
                                           BLEConnectionState connection, int autoReconnectAttempts,
                                           bool isPendingWait) {
    using K = DeviceLifecycleState::Kind;
    if (!rememberedId || rememberedId->empty()) return DeviceLifecycleState::of(K::noMemory);
    if (connection == BLEConnectionState::connected) return DeviceLifecycleState::of(K::memorizedConnected);
    if (autoReconnectAttempts >= 1 && autoReconnectAttempts <= 9)
        return DeviceLifecycleState::reconnecting(autoReconnectAttempts);
    if (isPendingWait) return DeviceLifecycleState::of(K::memorizedWaiting);
    return DeviceLifecycleState::of(K::memorizedFailed);
}

}  // namespace kh
