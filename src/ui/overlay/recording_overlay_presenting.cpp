// The overlay controller's presentation: creating, placing, sizing and raising both panels.

#include "base/clock.h"
#include "base/settings.h"
#include "ui/overlay/overlay_layout.h"
#include "ui/overlay/recording_overlay_controller.h"

#include <QPointer>

#include <cmath>
#include <cstdlib>

namespace kh {

void RecordingOverlayController::applyPhasePresentation() {
    if (isCapsuleMode())
        presentCapsule();
    else
        presentEditor();
}

void RecordingOverlayController::presentEditor() {
    ensurePanel();
    if (!panel_) return;
    const int width = panelWidth();
    const QSizeF fitting = panel_->fittingSize(true);
    int height = static_cast<int>(std::ceil(fitting.height()));
    if (height <= 1) height = 1;
    positionPanel(width, height);
    const OverlayPhase phase = state_.phase();
    const bool editable = phase == OverlayPhase::editing || phase == OverlayPhase::error;
    panel_->setLevel(editable ? PanelLevel::modal : PanelLevel::floating);
    panel_->setIgnoresMouse(false);
    panel_->orderFront(true);
    if (editable) {
        nextTurn([this] {
            if (!panel_) return;
            if (OverlayTextEditor* editor = panel_->textEditor()) editor->focus();
            resizeEditorPanel();
        });
    }
}

void RecordingOverlayController::presentCapsule() {
    ++capsulePresentations_;
    ensureCapsulePanel();
    if (!capsulePanel_) return;
    if (panel_) panel_->orderOut();
    resizeCapsule();
    capsulePanel_->setLevel(PanelLevel::floating);
    // Only the error phase has buttons (copy, retry, close); elsewhere clicks go through.
    const bool error = state_.phase() == OverlayPhase::error;
    capsulePanel_->setIgnoresMouse(!error);
    // An error that stays until the user acts (a retry, a text to copy) takes the keyboard focus,
    // as the editor panel's error does: its buttons are Tab stops and Escape closes it. Every
    // other phase leaves the focus where the user types.
    const bool takesFocus = error && (state_.retryAvailable() || state_.capsuleShowCopy());
    if (!takesFocus) releaseCapsuleFocus();
    capsulePanel_->orderFront(takesFocus);
    if (takesFocus) capsuleHoldsFocus_ = true;
    if (!state_.capsuleVisible()) {
        // The view animates in on a panel already on screen.
        nextTurn([this] { state_.setCapsuleVisible(true); });
    }
}

void RecordingOverlayController::ensurePanel() {
    if (panel_ || !panels_) return;
    panel_ = panels_->makeEditorPanel(state_);
    if (!panel_) return;
    QPointer<RecordingOverlayController> self(this);
    panel_->onCancelOperation = [self] {
        if (self) self->handleEscape();
    };
}

void RecordingOverlayController::ensureCapsulePanel() {
    if (capsulePanel_ || !panels_) return;
    capsulePanel_ = panels_->makeCapsulePanel(state_);
    if (!capsulePanel_) return;
    QPointer<RecordingOverlayController> self(this);
    capsulePanel_->onCancelOperation = [self] {
        if (self) self->dismissCapsule();
    };
}

std::optional<double> RecordingOverlayController::storedFontScale() const {
    const std::optional<Json> stored = settings_.raw("overlayFontScale");
    if (!stored || !stored->is_number()) return std::nullopt;
    return stored->get<double>();
}

int RecordingOverlayController::panelWidth() const {
    return overlay::editorPanelWidth(storedFontScale(), state_.exclusiveBadge().has_value());
}

void RecordingOverlayController::resizeCapsule() {
    if (!capsulePanel_ || !panels_) return;
    const QSizeF fitting = capsulePanel_->fittingSize(true);
    const std::optional<QRect> area = panels_->availableArea();
    if (!area) return;
    capsulePanel_->setFrame(overlay::capsuleFrame(fitting, *area));
}

void RecordingOverlayController::positionPanel(int width, int height) {
    if (!panel_ || !panels_) return;
    const std::optional<QRect> area = panels_->availableArea();
    if (!area) return;
    if (!sessionTopY_) sessionTopY_ = overlay::editorSessionTop(*area);
    panel_->setFrame(overlay::editorFrame(width, height, *sessionTopY_, *area));
}

void RecordingOverlayController::resizeEditorPanel() {
    if (!panel_) return;
    const OverlayPhase phase = state_.phase();
    if ((phase == OverlayPhase::recording || phase == OverlayPhase::processing) && state_.draft().isEmpty())
        return;
    const int height = static_cast<int>(std::ceil(panel_->fittingSize(false).height()));
    if (height > 1 && std::abs(panel_->frame().height() - height) >= 1) positionPanel(panelWidth(), height);
}

void RecordingOverlayController::screensChanged() {
    // The screen the panels were on may be gone, or the font scale changed: place what is showing
    // again on the primary screen, the editor with a fresh top edge.
    if (panel_ && panel_->isVisible()) {
        sessionTopY_.reset();
        const int height = static_cast<int>(std::ceil(panel_->fittingSize(true).height()));
        positionPanel(panelWidth(), height > 1 ? height : panel_->frame().height());
    }
    if (capsulePanel_ && capsulePanel_->isVisible()) resizeCapsule();
}

}  // namespace kh
