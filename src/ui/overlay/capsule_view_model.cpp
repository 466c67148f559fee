#include "ui/overlay/capsule_view_model.h"

#include "base/clock.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "ui/overlay/overlay_palette.h"
#include "ui/overlay/overlay_state.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kh {

namespace {
QString uiText(const char* key) {
    return QString::fromStdString(AppL10n::tr(key));
}
}  // namespace

QString recognizingText(const QString& engineLabel) {
    if (engineLabel.isEmpty()) return uiText("识别中");
    return QString::fromStdString(AppL10n::tr("%@ 识别中", engineLabel.toStdString()));
}

CapsuleViewModel::CapsuleViewModel(OverlayState& state, SettingsStore& settings, Clock& clock,
                                   QObject* parent)
    : QObject(parent), state_(state), settings_(settings), clock_(clock) {
    connect(&state_, &OverlayState::changed, this, [this] {
        emit changed();
        updateMeterTimer();
    });
    connect(&settings_, &SettingsStore::changed, this, [this](const QString& key) {
        if (key == QLatin1String("overlayFontScale") || key == QLatin1String("appLanguageOverride"))
            emit changed();
    });
    updateMeterTimer();
}

CapsuleViewModel::~CapsuleViewModel() {
    if (meterTimer_) clock_.cancel(meterTimer_);
}

overlay::CapsuleMetrics CapsuleViewModel::metrics() const {
    return overlay::capsuleMetrics(settings_.doubleValue("overlayFontScale", 1.0));
}

QString CapsuleViewModel::statusIcon() const {
    switch (state_.phase()) {
        case OverlayPhase::recording:
            return QStringLiteral("meter");
        case OverlayPhase::processing:
            return QStringLiteral("spinner");
        case OverlayPhase::editing:
            return QStringLiteral("check");
        case OverlayPhase::error:
            return QStringLiteral("warning");
    }
    return {};
}

QString CapsuleViewModel::displayText() const {
    if (state_.phase() == OverlayPhase::error)
        return state_.capsuleShowCopy() ? state_.text() : state_.errorMessage();
    if (!state_.draft().isEmpty()) return state_.draft();
    if (!state_.text().isEmpty()) return state_.text();
    if (state_.isProcessing()) return recognizingText(state_.engineLabel());
    return uiText("录音中");
}

QColor CapsuleViewModel::textColor() const {
    if (state_.phase() == OverlayPhase::error)
        return state_.capsuleShowCopy() ? overlay::kPrimaryLabel : overlay::kOrange;
    const bool hasText = !state_.draft().isEmpty() || !state_.text().isEmpty();
    return hasText ? overlay::kPrimaryLabel : overlay::kSecondaryLabel;
}

bool CapsuleViewModel::showCopy() const {
    return state_.phase() == OverlayPhase::error && state_.capsuleShowCopy();
}
bool CapsuleViewModel::showRetry() const {
    return state_.phase() == OverlayPhase::error;
}
bool CapsuleViewModel::shown() const {
    return state_.capsuleVisible();
}
QString CapsuleViewModel::copyTooltip() const {
    return uiText("复制到剪贴板");
}
QString CapsuleViewModel::retryTooltip() const {
    return uiText("重试识别");
}

QVariantList CapsuleViewModel::bars() const {
    const overlay::CapsuleMetrics m = metrics();
    QVariantList out;
    for (double h : meter_.heights(m.waveMaxHeight, m.minBar))
        out.append(h);
    return out;
}

void CapsuleViewModel::copy() {
    const QString text = state_.text();
    if (writeClipboard) {
        writeClipboard(text);
    } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
    if (state_.onClose) state_.onClose();
}

void CapsuleViewModel::retry() {
    if (state_.onRetry) state_.onRetry();
}

void CapsuleViewModel::updateMeterTimer() {
    // The meter moves 30 times a second only while it is on screen.
    const bool running = state_.phase() == OverlayPhase::recording && state_.capsuleVisible();
    if (running && !meterTimer_) {
        meter_ = overlay::LevelMeter();
        meterTimer_ = clock_.repeating(Millis{33}, [this] {
            meter_.tick(state_.recordingLevel());
            emit barsChanged();
        });
    } else if (!running && meterTimer_) {
        clock_.cancel(meterTimer_);
        meterTimer_ = 0;
    }
}

}  // namespace kh
