/*
 * Computes the panel's width and position from plain numbers, holding no state.
 */
#include "assist/failure_panel_placement.h"

#include <algorithm>

namespace kh::failure_panel {

double width(double naturalTextWidth) {
    // Text 200 wide gives 236; 100 gives 220 and 400 gives 420.
    return std::clamp(naturalTextWidth + kTextPadding, kMinWidth, kMaxWidth);
}

ScreenRect place(double w, const std::optional<ScreenRect>& field, const ScreenRect& area) {
    const double left = area.x + kMargin;
    // std::clamp needs low <= high, so in an area too narrow for the panel the left margin wins.
    const double right = std::max(left, area.x + area.width - w - kMargin);
    const double top = area.y + kMargin;
    const double bottom = std::max(top, area.y + area.height - kHeight - kMargin);
    if (!field)
        return {std::clamp(area.x + area.width / 2 - w / 2, left, right), area.y + kTopWithoutField, w,
                kHeight};
    // With an area from 0 to 1920 and w = 300, a field centred at 1850 asks for 1700 and gets
    // 1612.
    const double x = std::clamp(field->x + field->width / 2 - w / 2, left, right);
    const double y = std::clamp(field->y + field->height + kMargin, top, bottom);
    return {x, y, w, kHeight};
}

}  // namespace kh::failure_panel
