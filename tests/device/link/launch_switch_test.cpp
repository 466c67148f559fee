// The developer launch switch that puts the device link on the simulated devices.

#include <gtest/gtest.h>

#include "app/ui_test_flags.h"

namespace kh {
namespace {

TEST(LinkLaunchSwitch, ParsedAndDroppedOutsideUiTestBuilds) {
    const auto on = UITestFlags::parse({"kestreliahost", "--ui-test-simulated-device"});
    EXPECT_TRUE(on.simulatedDevice);
    EXPECT_FALSE(UITestFlags::parse({"kestreliahost", "--ui-test-headless"}).simulatedDevice);
    EXPECT_FALSE(on.withoutSystemActions().simulatedDevice);
}

}  // namespace
}  // namespace kh
