#include "ui/usage/usage_ring_item.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace kh {

UsageRingItem::UsageRingItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void UsageRingItem::setArcs(const QVariantList& arcs) {
    if (arcs == arcs_) return;
    arcs_ = arcs;
    emit arcsChanged();
    update();
}

void UsageRingItem::setTrackColor(const QColor& color) {
    if (color == trackColor_) return;
    trackColor_ = color;
    emit trackColorChanged();
    update();
}

void UsageRingItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    // Strokes are centred on the circle of radius min(w, h) / 2 - 7, so even a highlighted 14-wide
    // arc stays inside the frame and within the hit band (from min / 2 - 16 to min / 2 + 2).
    const double side = std::min(width(), height());
    const double radius = side / 2 - 7;
    const QRectF circle(width() / 2 - radius, height() / 2 - radius, 2 * radius, 2 * radius);
    painter->setPen(QPen(trackColor_, 12, Qt::SolidLine, Qt::FlatCap));
    painter->drawEllipse(circle);
    for (const QVariant& value : arcs_) {
        const QVariantMap arc = value.toMap();
        const double start = arc.value(QStringLiteral("start")).toDouble();
        const double end = arc.value(QStringLiteral("end")).toDouble();
        if (!(end > start)) continue;
        painter->setPen(QPen(arc.value(QStringLiteral("color")).value<QColor>(),
                             arc.value(QStringLiteral("width")).toDouble(), Qt::SolidLine, Qt::FlatCap));
        // Qt angles: sixteenths of a degree, counter-clockwise from three o'clock.
        const int startAngle = int((90 - start * 360) * 16);
        const int span = -int((end - start) * 360 * 16);
        if (end - start >= 1)
            painter->drawEllipse(circle);
        else
            painter->drawArc(circle, startAngle, span);
    }
}

}  // namespace kh
