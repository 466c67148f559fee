/*
 * Turns a routing refusal into a toast, holds at most one, and removes it by timer or on request.
 * Each show() replaces the toast and restarts the countdown, and currentChanged follows each
 * change of the held value.
 */
#include "routing/fallback_toast_center.h"

#include "base/ids_time.h"
#include "l10n/app_l10n.h"

namespace kh {

FallbackToastCenter::FallbackToastCenter(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

FallbackToastCenter::~FallbackToastCenter() {
    // The timer callback captures `this`, so it must not outlive the object.
    if (dismissTimer_) clock_.cancel(*dismissTimer_);
}

FallbackToast FallbackToastCenter::toastFor(const FallbackReason& reason) {
    const bool terminal = reason.kind() == FallbackReason::Kind::sessionEnded ||
                          reason.kind() == FallbackReason::Kind::codexNotWrapped;
    FallbackToast t;
    t.id = makeUuid();
    t.message = reason.toastMessage([](std::string_view key) { return AppL10n::tr(key); });
    t.isTerminal = terminal;
    t.systemImage = terminal ? "xmark.octagon.fill" : "exclamationmark.triangle.fill";
    QColor tint = terminal ? QColor(255, 59, 48) : QColor(255, 149, 0);  // the system red and orange
    tint.setAlphaF(terminal ? 0.86f : 0.82f);
    t.iconTint = tint;
    return t;
}

void FallbackToastCenter::show(const FallbackReason& reason) {
    show(toastFor(reason));
}

void FallbackToastCenter::show(FallbackToast toast) {
    current_ = std::move(toast);
    // Otherwise the old countdown would keep running beside the new one.
    if (dismissTimer_) clock_.cancel(*dismissTimer_);
    const std::string id = current_->id;
    dismissTimer_ = clock_.singleShot(kShowFor, [this, id] {
        dismissTimer_.reset();
        // The id ties the callback to its own toast, so a late one cannot hide a successor.
        if (current_ && current_->id == id) {
            current_.reset();
            emit currentChanged();
        }
    });
    emit currentChanged();
}

void FallbackToastCenter::dismiss() {
    if (dismissTimer_) clock_.cancel(*dismissTimer_);
    dismissTimer_.reset();
    // Dismissing with nothing shown emits no signal.
    if (!current_) return;
    current_.reset();
    emit currentChanged();
}

}  // namespace kh
