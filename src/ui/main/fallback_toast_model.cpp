/*
 * Reads the center's current toast afresh on each property read and keeps no copy. One `changed`
 * signal, forwarded from the center, makes QML read all the properties again.
 */
#include "ui/main/fallback_toast_model.h"

#include "routing/fallback_toast_center.h"

namespace kh {

FallbackToastModel::FallbackToastModel(FallbackToastCenter& center, QObject* parent)
    : QObject(parent), center_(center) {
    connect(&center_, &FallbackToastCenter::currentChanged, this, &FallbackToastModel::changed);
}

bool FallbackToastModel::shown() const {
    return center_.current().has_value();
}

QString FallbackToastModel::message() const {
    const auto& toast = center_.current();
    return toast ? QString::fromStdString(toast->message) : QString();
}

QString FallbackToastModel::glyph() const {
    const auto& toast = center_.current();
    if (!toast) return {};
    return toast->systemImage == "xmark.octagon.fill" ? QStringLiteral("\u2716") : QStringLiteral("\u26A0");
}

QColor FallbackToastModel::tint() const {
    const auto& toast = center_.current();
    return toast ? toast->iconTint : QColor(Qt::transparent);
}

QColor FallbackToastModel::borderColor() const {
    QColor border = tint();
    // Without a toast the tint is fully transparent and must stay so: setting alpha 0.24 on it
    // would draw a faint black border around nothing.
    if (border.alpha() > 0) border.setAlphaF(0.24f);
    return border;
}

void FallbackToastModel::dismiss() {
    center_.dismiss();
}

}  // namespace kh
