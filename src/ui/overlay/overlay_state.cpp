/*
 * Stores what the overlay shows and tells the views through one changed() signal. Most setters go
 * through assign(), which signals only on a real difference; setPhase() does the same for phase
 * and message together, and the recording level never signals.
 */
#include "ui/overlay/overlay_state.h"

#include <algorithm>
#include <cmath>

namespace kh {

OverlayState::OverlayState(QObject* parent) : QObject(parent) {}

void OverlayState::setPhase(OverlayPhase phase, const QString& message) {
    const QString kept = phase == OverlayPhase::error ? message : QString();
    // The message is compared too, so a second error with another text still reaches the views.
    if (phase_ == phase && errorMessage_ == kept) return;
    phase_ = phase;
    errorMessage_ = kept;
    emit changed();
}

void OverlayState::setTextValue(const QString& text) {
    assign(text_, text);
}
void OverlayState::setDraft(const QString& draft) {
    assign(draft_, draft);
}
void OverlayState::setIsProcessing(bool value) {
    assign(isProcessing_, value);
}
void OverlayState::setButtonAActive(bool value) {
    assign(buttonAActive_, value);
}
void OverlayState::setExclusiveBadge(const std::optional<ExclusiveBadge>& badge) {
    assign(exclusiveBadge_, badge);
}
void OverlayState::setEscHintFlash(bool value) {
    assign(escHintFlash_, value);
}
void OverlayState::setSourceLabel(const QString& label) {
    assign(sourceLabel_, label);
}
void OverlayState::setEngineLabel(const QString& label) {
    assign(engineLabel_, label);
}
void OverlayState::setCapsuleVisible(bool value) {
    assign(capsuleVisible_, value);
}
void OverlayState::setCapsuleShowCopy(bool value) {
    assign(capsuleShowCopy_, value);
}

void OverlayState::setRetryAvailable(bool value) {
    assign(retryAvailable_, value);
}

void OverlayState::setRecordingLevel(float level) {
    // Tested before clamping because a NaN would pass through clamp; infinity becomes 0 as well,
    // not 1.
    recordingLevel_ = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
}

void OverlayState::setText(const QString& text) {
    // Each step may signal on its own, so a listener can see the new text while the phase is still
    // the old one; the phase comes last.
    setTextValue(text);
    setDraft(QString());
    setPhase(OverlayPhase::editing);
}

void OverlayState::appendText(const QString& text) {
    QString joined = text_;
    // "a" and "b" join to "a b", while "a" with a line feed at its end takes "b" directly.
    if (!joined.isEmpty() && !joined.endsWith(QLatin1Char('\n')) && !joined.endsWith(QLatin1Char(' ')))
        joined += QLatin1Char(' ');
    joined += text;
    setTextValue(joined);
    setDraft(QString());
    setPhase(OverlayPhase::editing);
}

}  // namespace kh
