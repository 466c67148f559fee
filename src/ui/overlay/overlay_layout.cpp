/*
 * Computes the overlay's geometry without any state. Frames are built from the area's bottom edge
 * upwards and centred by the same helper; the capsule's metrics all derive from one base size,
 * later ones from earlier ones, so their order matters.
 */
#include "ui/overlay/overlay_layout.h"

#include <algorithm>
#include <cmath>

namespace kh::overlay {

namespace {
// QRect::bottom() would be one less than this sum.
int areaBottom(const QRect& area) {
    return area.y() + area.height();
}
int centredX(const QRect& area, int width) {
    // Floor rounds left even on screens with negative x, where a plain cast would round right:
    // -1317.5 becomes -1318.
    return static_cast<int>(std::floor(area.x() + area.width() / 2.0 - width / 2.0));
}
}  // namespace

double editorScale(std::optional<double> stored) {
    return stored && std::isfinite(*stored) && *stored > 0 ? *stored : 1.0;
}

double editorWidth(double scale, bool hasBadge) {
    const double base = hasBadge ? 380.0 : 300.0;
    // Scale 2 with a badge gives 760, cut to 560; scale 0.5 without one gives 150, raised to 160.
    return std::clamp(scale * base, 160.0, 560.0);
}

int editorPanelWidth(std::optional<double> stored, bool hasBadge) {
    return static_cast<int>(std::ceil(editorWidth(editorScale(stored), hasBadge)));
}

QRect capsuleFrame(QSizeF fitting, const QRect& area) {
    // Rounded up before clamping, so a fractional width doesn't lose its last part.
    const int w =
        std::clamp(static_cast<int>(std::ceil(fitting.width())), kCapsuleMinWidth, kCapsuleMaxWidth);
    const int h = std::max(static_cast<int>(std::ceil(fitting.height())), kCapsuleMinHeight);
    return QRect(centredX(area, w), areaBottom(area) - kCapsuleBottomGap - h, w, h);
}

int editorSessionTop(const QRect& area) {
    return areaBottom(area) - kEditorTopFromBottom;
}

QRect editorFrame(int width, int height, int top, const QRect& area) {
    int y = std::min(top, areaBottom(area) - kEditorBottomMargin - height);
    // Applied last, so a panel taller than the area keeps its top visible and runs over the
    // bottom.
    y = std::max(y, area.y());
    return QRect(centredX(area, width), y, width, height);
}

CapsuleMetrics capsuleMetrics(double fontScale) {
    const double scale = std::isfinite(fontScale) ? fontScale : 1.0;
    // Scale 2 gives 22.5; from 3 on it stays 30.
    const double s = scale <= 1.0 ? 15.0 : 15.0 + 7.5 * (std::min(scale, 3.0) - 1.0);
    CapsuleMetrics m{};
    m.baseSize = s;
    m.textSize = s;
    m.spacing = std::clamp(0.42 * s, 9.0, 14.0);
    m.margin = std::clamp(0.82 * s, 18.0, 28.0);
    m.height = std::clamp(2.25 * s + 14.0, 46.0, 92.0);
    m.radius = m.height / 2.0;
    m.waveMaxHeight = std::min(1.45 * s, 0.46 * m.height);
    m.barWidth = std::clamp(0.16 * s, 3.0, 5.0);
    m.barSpacing = std::clamp(0.14 * s, 3.0, 5.0);
    m.minBar = std::max(0.16 * s, 3.0);
    // Five bars and the four gaps between them: at base size 15 both are raised to 3, which makes
    // 27.
    m.waveWidth = 5.0 * m.barWidth + 4.0 * m.barSpacing;
    // What the widest capsule, 560, leaves for text: at base size 15 that is 560 - 27 - 9 - 36 =
    // 488.
    m.textMaxWidth = std::max(560.0 - m.waveWidth - m.spacing - 2.0 * m.margin, 120.0);
    m.buttonIconSize = 0.9 * s;
    m.checkSize = std::min(m.waveMaxHeight, 0.95 * s);
    return m;
}

double editorTextHeight(double measured, double fontScale) {
    return std::min(std::max(std::ceil(measured), 36.0 * fontScale), 132.0 * fontScale);
}

}  // namespace kh::overlay
