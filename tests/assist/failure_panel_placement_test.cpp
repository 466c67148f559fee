/*
 * Checks the failure panel's geometry as plain arithmetic: a width from the message width, then a
 * rectangle from that width, an optional field and the work area.
 */
#include "assist/failure_panel_placement.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

TEST(FailurePanelPlacementTest, WidthFollowsTheMessageWithinItsLimits) {
    EXPECT_EQ(failure_panel::width(10), 220);
    // 250 + 36 = 286 lies within the limits of 220 and 420.
    EXPECT_EQ(failure_panel::width(250), 286);
    EXPECT_EQ(failure_panel::width(900), 420);
}

TEST(FailurePanelPlacementTest, Table) {
    const ScreenRect area{0, 30, 1280, 770};  // a panel bar of 30 px above the work area
    struct Case {
        const char* name;
        std::optional<ScreenRect> field;
        ScreenRect expected;
    };
    // The bottom row would start at 780 + 20 + 8 = 808, but the 8 px margin holds it at 800 - 8 -
    // 50 = 742.
    const Case cases[] = {
        {"no field: centred under the top", std::nullopt, {530, 70, 220, 50}},
        {"under the field, centred on it", ScreenRect{400, 200, 300, 40}, {440, 248, 220, 50}},
        {"near the left edge", ScreenRect{0, 200, 50, 20}, {8, 228, 220, 50}},
        {"near the right edge", ScreenRect{1250, 200, 30, 20}, {1052, 228, 220, 50}},
        {"near the bottom: kept inside", ScreenRect{400, 780, 300, 20}, {440, 742, 220, 50}},
        {"above the work area", ScreenRect{400, -100, 300, 20}, {440, 38, 220, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_panel::place(220, c.field, area), c.expected);
    }
}

}  // namespace
}  // namespace kh
