#include "ui/overlay/overlay_layout.h"

#include <algorithm>
#include <cmath>

namespace kh::overlay {

namespace {
int areaBottom(const QRect& area) {
    return area.y() + area.height();
}
int centredX(const QRect& area, int width) {
    return static_cast<int>(std::floor(area.x() + area.width() / 2.0 - width / 2.0));
}
}  // namespace

double editorScale(std::optional<double> stored) {
    return stored && std::isfinite(*stored) && *stored > 0 ? *stored : 1.0;
}

double editorWidth(double scale, bool hasBadge) {
    const double base = hasBadge ? 380.0 : 300.0;
    return std::clamp(scale * base, 160.0, 560.0);
}

int editorPanelWidth(std::optional<double> stored, bool hasBadge) {
    return static_cast<int>(std::ceil(editorWidth(editorScale(stored), hasBadge)));
}

QRect capsuleFrame(QSizeF fitting, const QRect& area) {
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
    y = std::max(y, area.y());
    return QRect(centredX(area, width), y, width, height);
}

}  // namespace kh::overlay
