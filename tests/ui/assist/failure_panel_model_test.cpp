// The failure panel's rules on a fake clock: its width follows the message in the panel's font,
// it goes under the field (or near the top without one) inside the work area, it leaves after
// three seconds, and a second message within them replaces the first without being cut short by
// the first one's dismissal.

#include "ui/assist/failure_panel_model.h"

#include <gtest/gtest.h>

#include "assist/failure_panel_placement.h"
#include "base/clock.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

class FailurePanelModelTest : public ::testing::Test {
protected:
    FakeClock clock;
    std::optional<ScreenRect> area = ScreenRect{0, 30, 1280, 770};
    FailurePanelModel model{clock, [this] { return area; }};
};

TEST_F(FailurePanelModelTest, TheWidthFollowsTheMessageWithinItsLimits) {
    const QString shortText = QStringLiteral("x");
    const QString mid = QStringLiteral("请先在设置 → 高级功能中启用输入助理技能");
    const QString longText =
        QStringLiteral("The rewrite was pasted, but the field could not be checked. Please look at it.");
    model.show(shortText, std::nullopt);
    EXPECT_EQ(model.panelWidth(), failure_panel::kMinWidth);
    model.show(mid, std::nullopt);
    EXPECT_EQ(model.panelWidth(), failure_panel::width(model.naturalWidth(mid)));
    EXPECT_GT(model.panelWidth(), failure_panel::kMinWidth);
    model.show(longText, std::nullopt);
    EXPECT_EQ(model.panelWidth(), failure_panel::kMaxWidth);
    EXPECT_EQ(model.panelHeight(), 50);
    EXPECT_EQ(model.labelRect(), QRectF(16, 8, failure_panel::kMaxWidth - 32, 34));
    EXPECT_EQ(model.maximumLineCount(), 2);
}

TEST_F(FailurePanelModelTest, ItGoesUnderTheFieldOrNearTheTopInsideTheWorkArea) {
    struct Case {
        const char* name;
        std::optional<ScreenRect> field;
        std::optional<ScreenRect> area;
        QRectF expected;
    };
    const Case cases[] = {
        {"no field", std::nullopt, ScreenRect{0, 30, 1280, 770}, {530, 70, 220, 50}},
        {"under the field", ScreenRect{400, 200, 300, 40}, ScreenRect{0, 30, 1280, 770}, {440, 248, 220, 50}},
        {"field at the bottom",
         ScreenRect{400, 790, 300, 20},
         ScreenRect{0, 30, 1280, 770},
         {440, 742, 220, 50}},
        {"no screen: 1440 × 900", std::nullopt, std::nullopt, {610, 40, 220, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        area = c.area;
        model.show(QStringLiteral("x"), c.field);
        EXPECT_EQ(model.frame(), c.expected);
    }
}

TEST_F(FailurePanelModelTest, ItLeavesAfterThreeSecondsAndALaterMessageKeepsItsOwnThree) {
    int changes = 0;
    QObject::connect(&model, &FailurePanelModel::changed, [&] { ++changes; });
    model.show(QStringLiteral("first"), std::nullopt);
    EXPECT_TRUE(model.shown());
    clock.advance(2s);
    model.show(QStringLiteral("second"), ScreenRect{400, 200, 300, 40});
    EXPECT_EQ(model.message(), QStringLiteral("second"));
    clock.advance(1500ms);  // the first message's three seconds are over
    EXPECT_TRUE(model.shown());
    EXPECT_EQ(model.message(), QStringLiteral("second"));
    clock.advance(1500ms);
    EXPECT_FALSE(model.shown());
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace kh
