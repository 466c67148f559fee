#pragma once
// The ring of the local usage card, painted from the arcs its view model computed: the 8 % track
// 12 wide, then each arc from its start to its end fraction, clockwise from twelve o'clock, in its
// colour and width. Hover goes to the view model's hit test, not to this item.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantList>

namespace kh {

class UsageRingItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList arcs READ arcs WRITE setArcs NOTIFY arcsChanged)
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY trackColorChanged)
public:
    explicit UsageRingItem(QQuickItem* parent = nullptr);

    QVariantList arcs() const { return arcs_; }
    void setArcs(const QVariantList& arcs);
    QColor trackColor() const { return trackColor_; }
    void setTrackColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void arcsChanged();
    void trackColorChanged();

private:
    QVariantList arcs_;
    QColor trackColor_;
};

}  // namespace kh
