#pragma once
// Sizes and places of the overlay panels and views: plain arithmetic on the font scale setting
// and the screen's available area. Screen coordinates point down (Qt); "above the bottom of the
// available area" is measured from the area's bottom edge.

#include <QRect>
#include <QSizeF>

#include <chrono>
#include <optional>

namespace kh::overlay {

using namespace std::chrono_literals;

inline constexpr auto kDoubleEscapeWindow = 600ms;
inline constexpr auto kEscHintDuration = 600ms;
inline constexpr auto kCapsuleFinalHold = 300ms;
inline constexpr auto kCapsuleHideDelay = 220ms;
// A failure without a retry stays in the capsule as long as the voice state holds its error.
inline constexpr auto kCapsuleErrorHold = 3000ms;
inline constexpr auto kActivationGateTimeout = 500ms;

inline constexpr int kCapsuleMinWidth = 160;
inline constexpr int kCapsuleMaxWidth = 560;
inline constexpr int kCapsuleMinHeight = 40;
inline constexpr int kCapsuleBottomGap = 90;
inline constexpr int kEditorTopFromBottom = 300;
inline constexpr int kEditorBottomMargin = 8;

// The editor panel's scale: the stored "overlayFontScale" when above 0, else 1.
double editorScale(std::optional<double> stored);
// Width of the editor panel and view: clamp(base × scale, 160, 560), base 380 with a badge, else 300.
double editorWidth(double scale, bool hasBadge);
int editorPanelWidth(std::optional<double> stored, bool hasBadge);

// The capsule's frame from its content's natural size: 160 to 560 wide, at least 40 tall,
// centred horizontally, its bottom edge 90 above the bottom of the area.
QRect capsuleFrame(QSizeF fitting, const QRect& area);

// The top edge of a new editor session: 300 above the bottom of the area.
int editorSessionTop(const QRect& area);
// The editor panel's frame: top edge at `top` while that leaves 8 above the area's bottom,
// else raised so it does; never above the area's top; centred horizontally.
QRect editorFrame(int width, int height, int top, const QRect& area);

// Every size of the capsule, from its base size S = 15 (scale ≤ 1) to 30 (scale ≥ 3).
struct CapsuleMetrics {
    double baseSize, textSize, spacing, margin, height, radius, waveMaxHeight, barWidth, barSpacing, minBar,
        waveWidth, textMaxWidth, buttonIconSize, checkSize;
};
CapsuleMetrics capsuleMetrics(double fontScale);

// The editor view's text area: 36 × f to 132 × f tall for a measured height.
double editorTextHeight(double measured, double fontScale);

}  // namespace kh::overlay
