/*
 * Translates OverlayState and the font scale setting into what the capsule displays. Getters
 * compute their values on each read, so correctness rests on emitting changed whenever the state,
 * the language or a relevant setting changes. The level meter has its own path: the ticker samples
 * recordingLevel and emits barsChanged, and runs only as updateMeterTimer() allows. Button presses
 * go back through the callbacks held by the state.
 */
#include "ui/overlay/capsule_view_model.h"

#include "base/clock.h"
#include "base/settings.h"
#include "l10n/language_change.h"
#include "ui/overlay/overlay_palette.h"
#include "ui/overlay/overlay_phase_view.h"
#include "ui/overlay/overlay_state.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kh {

using overlay::uiText;

// The meter's callbacks capture this and read state_, which is declared, and so initialised,
// before meter_.
CapsuleViewModel::CapsuleViewModel(OverlayState& state, SettingsStore& settings, Clock& clock,
                                   QObject* parent)
    : QObject(parent),
      state_(state),
      settings_(settings),
      meter_(
          clock, [this] { return double(state_.recordingLevel()); }, [this] { emit barsChanged(); }) {
    // Its texts are looked up when read: a language change re-announces them.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, &CapsuleViewModel::changed);
    // Phase and visibility both arrive through this one signal, so the meter is re-evaluated along
    // with the view.
    connect(&state_, &OverlayState::changed, this, [this] {
        emit changed();
        updateMeterTimer();
    });
    // Other keys do not affect the capsule and are ignored.
    connect(&settings_, &SettingsStore::changed, this, [this](const QString& key) {
        if (key == QLatin1String("overlayFontScale") || key == QLatin1String("appLanguageOverride"))
            emit changed();
    });
    // The state may already be recording and visible at construction, with no further signal to
    // start the meter.
    updateMeterTimer();
}

CapsuleViewModel::~CapsuleViewModel() = default;

overlay::CapsuleMetrics CapsuleViewModel::metrics() const {
    return overlay::capsuleMetrics(settings_.doubleValue("overlayFontScale", 1.0));
}

QString CapsuleViewModel::statusIcon() const {
    return overlay::statusIconName(state_.phase());
}

// The order sets the priority. An error comes first, showing the undelivered text if it can be
// copied and the message otherwise. Next a draft replaces the committed text instead of following
// it: with text "你好" and draft "世界", only "世界" shows. "录音中" is left for when there is no text and
// nothing is processing.
QString CapsuleViewModel::displayText() const {
    if (state_.phase() == OverlayPhase::error)
        return state_.capsuleShowCopy() ? state_.text() : state_.errorMessage();
    if (!state_.draft().isEmpty()) return state_.draft();
    if (!state_.text().isEmpty()) return state_.text();
    if (state_.isProcessing()) return overlay::recognizingText(state_.engineLabel());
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
    return overlay::showsRetry(state_.phase(), state_.retryAvailable());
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

bool CapsuleViewModel::showClose() const {
    return state_.phase() == OverlayPhase::error;
}
QString CapsuleViewModel::closeTooltip() const {
    return uiText("关闭提示");
}

// Editing and error share displayText(), so the spoken and shown words agree there; recording and
// processing ignore any draft or text.
QString CapsuleViewModel::spokenText() const {
    switch (state_.phase()) {
        case OverlayPhase::recording:
            return uiText("录音中");
        case OverlayPhase::processing:
            return overlay::recognizingText(state_.engineLabel());
        case OverlayPhase::editing:
        case OverlayPhase::error:
            return displayText();
    }
    return {};
}

QVariantList CapsuleViewModel::bars() const {
    // Read once, so both limits come from the same font scale.
    const overlay::CapsuleMetrics m = metrics();
    QVariantList out;
    for (double h : meter_.meter().heights(m.waveMaxHeight, m.minBar))
        out.append(h);
    return out;
}

// The text is written before onClose runs, so whatever closing does to the state cannot alter what
// was copied. onClose runs even if no clipboard was available.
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

// Runs after every state change, so setRunning often receives the value it already has.
void CapsuleViewModel::updateMeterTimer() {
    // The meter moves 30 times a second only while it is on screen.
    const bool running = overlay::meterRuns(state_.phase(), state_.capsuleVisible());
    meter_.setRunning(running);
}

}  // namespace kh
