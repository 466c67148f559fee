/*
 * Maps the overlay's phase to what its views show, from the arguments alone; only the texts also
 * depend on the translation table.
 */
#include "ui/overlay/overlay_phase_view.h"

#include "l10n/app_l10n.h"

namespace kh::overlay {

QString uiText(const char* key) {
    return QString::fromStdString(AppL10n::tr(key));
}

QString statusIconName(OverlayPhase phase) {
    switch (phase) {
        case OverlayPhase::recording:
            return QStringLiteral("meter");
        case OverlayPhase::processing:
            return QStringLiteral("spinner");
        case OverlayPhase::editing:
            return QStringLiteral("check");
        case OverlayPhase::error:
            return QStringLiteral("warning");
    }
    // Reached only by a value outside the enum, which gets no icon name.
    return {};
}

QString recognizingText(const QString& engineLabel) {
    // A separate key, since filling the other one with an empty label would leave a leading space.
    if (engineLabel.isEmpty()) return uiText("识别中");
    return QString::fromStdString(AppL10n::tr("%@ 识别中", engineLabel.toStdString()));
}

bool showsRetry(OverlayPhase phase, bool retryAvailable) {
    return phase == OverlayPhase::error && retryAvailable;
}

bool meterRuns(OverlayPhase phase, bool onScreen) {
    return onScreen && phase == OverlayPhase::recording;
}

}  // namespace kh::overlay
