#include "device/device_types.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

TEST(DeviceRawNamesTest, RoundTrips) {
    const std::pair<BLEConnectionState, const char*> states[] = {
        {BLEConnectionState::disconnected, "disconnected"},
        {BLEConnectionState::scanning, "scanning"},
        {BLEConnectionState::connecting, "connecting"},
        {BLEConnectionState::connected, "connected"},
    };
    for (const auto& [s, raw] : states) {
        EXPECT_EQ(toRaw(s), raw);
        EXPECT_EQ(bleConnectionStateFromRaw(raw), s);
    }
    EXPECT_EQ(displayNameSource(BLEConnectionState::scanning), "扫描中...");
    for (const auto& [t, raw] : {std::pair{DeviceType::spindle, "spindle"}, std::pair{DeviceType::dialix, "dialix"}}) {
        EXPECT_EQ(toRaw(t), raw);
        EXPECT_EQ(deviceTypeFromRaw(raw), t);
    }
    for (const char* unknown : {"", "Connected", "tonewand", "Dialix"}) {
        EXPECT_FALSE(bleConnectionStateFromRaw(unknown));
        EXPECT_FALSE(deviceTypeFromRaw(unknown));
    }
}

TEST(DeviceLifecycleTest, DerivationOrder) {
    using K = DeviceLifecycleState::Kind;
    using S = BLEConnectionState;
    const std::optional<std::string> remembered = "6A1F6F3E-0000-4000-8000-000000000001";
    struct Case {
        std::optional<std::string> id;
        S state;
        int attempts;
        bool pending;
        DeviceLifecycleState expected;
    };
    const Case cases[] = {
        {std::nullopt, S::connected, 3, true, DeviceLifecycleState::of(K::noMemory)},
        {std::string(), S::disconnected, 0, false, DeviceLifecycleState::of(K::noMemory)},
        {remembered, S::connected, 5, true, DeviceLifecycleState::of(K::memorizedConnected)},
        {remembered, S::connecting, 1, true, DeviceLifecycleState::reconnecting(1)},
        {remembered, S::connecting, 9, false, DeviceLifecycleState::reconnecting(9)},
        {remembered, S::disconnected, 10, false, DeviceLifecycleState::of(K::memorizedFailed)},
        {remembered, S::disconnected, 10, true, DeviceLifecycleState::of(K::memorizedWaiting)},
        {remembered, S::disconnected, 0, true, DeviceLifecycleState::of(K::memorizedWaiting)},
        {remembered, S::disconnected, 0, false, DeviceLifecycleState::of(K::memorizedFailed)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deriveDeviceLifecycle(c.id, c.state, c.attempts, c.pending), c.expected)
            << c.attempts << " " << c.pending;
    EXPECT_NE(DeviceLifecycleState::reconnecting(1), DeviceLifecycleState::reconnecting(2));
    EXPECT_EQ((DeviceLifecycleState{K::memorizedFailed, 4}), DeviceLifecycleState::of(K::memorizedFailed));
}

}  // namespace
}  // namespace kh
