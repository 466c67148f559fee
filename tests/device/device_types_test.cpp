/*
 * Checks the device model's conversions by calling them directly with table rows, with no link or
 * simulator involved. One test takes enum values to their raw strings and back; the other derives
 * a lifecycle value from the remembered identifier, link state, attempt count and pending flag.
 */
#include "device/device_types.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

TEST(DeviceRawNamesTest, RoundTrips) {
    struct StateRow {
        BLEConnectionState state;
        const char* raw;
        const char* displayName;  // the untranslated text the status line shows
    };
    const StateRow states[] = {
        {BLEConnectionState::disconnected, "disconnected", "未连接"},
        {BLEConnectionState::scanning, "scanning", "扫描中..."},
        {BLEConnectionState::connecting, "connecting", "连接中..."},
        {BLEConnectionState::connected, "connected", "已连接"},
    };
    for (const auto& row : states) {
        EXPECT_EQ(toRaw(row.state), row.raw);
        EXPECT_EQ(bleConnectionStateFromRaw(row.raw), row.state);
        EXPECT_EQ(displayNameSource(row.state), row.displayName) << row.raw;
    }
    for (const auto& [t, raw] :
         {std::pair{DeviceType::spindle, "spindle"}, std::pair{DeviceType::dialix, "dialix"}}) {
        EXPECT_EQ(toRaw(t), raw);
        EXPECT_EQ(deviceTypeFromRaw(raw), t);
    }
    // Matching is exact and case-sensitive: "Connected" and "Dialix" are refused though their
    // lower-case forms parse above. Both parsers answer an unknown string with an empty optional,
    // not a default value.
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
    // The rows show the precedence. A missing or empty identifier wins even over a connected link;
    // connected then wins over the attempt count and the pending flag. Connecting with 1 or 9
    // attempts keeps that count. Disconnected with 0 or 10 attempts leaves the choice to the
    // pending flag: true gives waiting, false gives failed.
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
    // The attempt number takes part in equality while reconnecting, but a leftover 4 on a failed
    // state makes no difference.
    EXPECT_NE(DeviceLifecycleState::reconnecting(1), DeviceLifecycleState::reconnecting(2));
    EXPECT_EQ((DeviceLifecycleState{K::memorizedFailed, 4}), DeviceLifecycleState::of(K::memorizedFailed));
}

}  // namespace
}  // namespace kh
