#pragma once
// Where the input assistant's failure panel goes (screen pixels, y growing downwards): 8 px under
// the field, centred on it and kept 8 px inside the work area; 40 px under the work area's top,
// centred, when there is no field. Its width follows the message within 220 to 420 px.

#include <optional>

#include "platform/accessibility.h"

namespace kh::failure_panel {

inline constexpr double kMinWidth = 220;
inline constexpr double kMaxWidth = 420;
inline constexpr double kHeight = 50;
inline constexpr double kTextPadding = 36;  // 16 px each side plus a little air
inline constexpr double kMargin = 8;
inline constexpr double kTopWithoutField = 40;

double width(double naturalTextWidth);
ScreenRect place(double panelWidth, const std::optional<ScreenRect>& field, const ScreenRect& workArea);

}  // namespace kh::failure_panel
