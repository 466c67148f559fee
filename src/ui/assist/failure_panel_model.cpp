/*
 * Holds what the failure panel displays and for how long. Showing a message measures its text,
 * derives a frame from that width, the field and the work area, and starts the dismissal timer;
 * showing and hiding both reach the view through one change signal. At most one timer is pending
 * at a time.
 */
#include "ui/assist/failure_panel_model.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include <cmath>

#include "assist/failure_panel_placement.h"

namespace kh {

FailurePanelModel::FailurePanelModel(Clock& clock, std::function<std::optional<ScreenRect>()> workArea,
                                     QObject* parent)
    : QObject(parent), clock_(clock), workArea_(std::move(workArea)) {}

FailurePanelModel::~FailurePanelModel() {
    // The timer's callback captures this, so a pending one must not outlive the model.
    if (dismissal_) clock_.cancel(*dismissal_);
}

double FailurePanelModel::panelHeight() const {
    return failure_panel::kHeight;
}

QRectF FailurePanelModel::labelRect() const {
    // Before the first message the frame is empty and the clamp turns 0 - 32 into 0; a 220 px
    // frame leaves 188.
    return {kLabelInset, kLabelTop, std::max(0.0, frame_.width() - 2 * kLabelInset), kLabelHeight};
}

QFont FailurePanelModel::font() const {
    QFont f = QGuiApplication::font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    return f;
}

// The panel is dark glass in either appearance: white at 12 % brightness, 94 % opaque, with white
// text and a faint light outline.
QColor FailurePanelModel::fill() const {
    return QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.94f);
}

QColor FailurePanelModel::stroke() const {
    return QColor::fromRgbF(1, 1, 1, 0.16f);
}

QColor FailurePanelModel::textColor() const {
    return QColor(0xFF, 0xFF, 0xFF);
}

double FailurePanelModel::naturalWidth(const QString& message) const {
    return std::ceil(QFontMetricsF(font()).horizontalAdvance(message));
}

void FailurePanelModel::show(const QString& message, std::optional<ScreenRect> field) {
    // Otherwise the previous message's timer would hide the new message early.
    if (dismissal_) clock_.cancel(*dismissal_);
    const ScreenRect area = (workArea_ ? workArea_() : std::nullopt).value_or(ScreenRect{0, 0, 1440, 900});
    const double w = failure_panel::width(naturalWidth(message));
    const ScreenRect r = failure_panel::place(w, field, area);
    message_ = message;
    frame_ = QRectF(r.x, r.y, r.width, r.height);
    shown_ = true;
    dismissal_ = clock_.singleShot(kShownFor, [this] {
        // This timer has already fired, so its id is dropped before dismiss could cancel it.
        dismissal_.reset();
        dismiss();
    });
    emit changed();
}

void FailurePanelModel::dismiss() {
    if (dismissal_) clock_.cancel(*dismissal_);
    dismissal_.reset();
    if (!shown_) return;
    shown_ = false;
    emit changed();
}

}  // namespace kh
