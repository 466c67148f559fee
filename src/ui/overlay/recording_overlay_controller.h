#pragma once
// Shows what the voice input is doing, in one of two presentations chosen afresh at every call
// from the setting "overlayMode": the capsule (absent or "capsule"), a small pill near the bottom
// of the screen; or the editor panel (any other value), which ends with the result in an editable
// field that the user submits with Return. The controller owns the shared OverlayState, both
// panels, the double-Escape rule, the submit path with its focus restore and activation gate, and
// the placement of both panels. Main thread only; every delay runs on the injected clock.
//
// A `Session` is the number that showButtonA answered for a recording; in capsule mode a call
// carrying an older number is ignored. A call without a number always passes.

#include "platform/window_focus.h"
#include "ui/overlay/overlay_panel.h"
#include "ui/overlay/overlay_state.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kh {

class Clock;
class SettingsStore;

class RecordingOverlayController : public QObject {
    Q_OBJECT
public:
    using Session = std::optional<int>;

    // `ownPid` identifies this process's windows, which are never taken as the application to
    // return to (0: this process).
    RecordingOverlayController(Clock& clock, SettingsStore& settings, WindowFocus& focus,
                               std::shared_ptr<OverlayPanelFactory> panels, QObject* parent = nullptr,
                               int ownPid = 0);
    ~RecordingOverlayController() override;

    // True when "overlayMode" is absent or "capsule".
    static bool isCapsuleMode(const SettingsStore& settings);
    bool isCapsuleMode() const;

    // A recording starts; answers the new capsule generation.
    int showButtonA(bool suppressBadge);
    void showProcessing(const QString& engineLabel, Session session);
    void updateDraft(const QString& partial, Session session);
    // False when ignored as stale; the caller then does not deliver the text.
    bool showCapsuleFinal(const QString& text, Session session);
    void showCapsuleCopy(const QString& text, Session session);
    void showEditor(const QString& text, std::function<void(const QString&)> onSubmit);
    void appendText(const QString& text);
    void showError(const QString& message, Session session, std::function<void()> onRetry);
    void dismissOrRestoreEditing(Session session);
    void submitEditor();
    void restoreFocusAndDismiss();
    void dismissCapsule();
    // Closes the editor panel after a cancelled recognition (no focus restore, no dismiss callback).
    void dismiss();
    void resizeCapsule();

    OverlayState& overlayState() { return state_; }
    bool editorSessionActive() const { return editorSessionActive_; }
    bool capsuleRetryPending() const { return capsuleRetryPending_; }
    int capsuleGeneration() const { return capsuleGeneration_; }

    // Settable from outside; each may stay empty.
    std::function<std::optional<ExclusiveBadge>()> exclusiveBadgeProvider;
    std::function<void()> onCancelRecognition;
    std::function<void(const QString&)> onEditorSubmit;
    std::function<void()> onEditorDismiss;

    // For tests and previews.
    OverlayPanel* editorPanel() const { return panel_.get(); }
    OverlayPanel* capsulePanel() const { return capsulePanel_.get(); }
    std::optional<int> sessionTopY() const { return sessionTopY_; }
    const std::optional<FocusedWindow>& capturedFrontmostApp() const { return capturedFrontmostApp_; }

private:
    void wireStateCallbacks();
    bool isStale(Session session) const;
    std::optional<ExclusiveBadge> badgeFromProvider() const;
    void captureFrontmostApp();
    // Gives the focus the error capsule took back to the window captured before it.
    void releaseCapsuleFocus();

    void applyPhasePresentation();
    void presentCapsule();
    void presentEditor();
    void ensurePanel();
    void ensureCapsulePanel();
    std::optional<double> storedFontScale() const;
    int panelWidth() const;
    void positionPanel(int width, int height);
    void resizeEditorPanel();
    void screensChanged();

    void handleEscape();
    void confirmedDismiss();
    void insertAtCursor(const QString& text);
    void insertIntoStateText(const QString& text, std::optional<EditorRange> range);
    void injectWhenActive(std::optional<FocusedWindow> target, std::function<void()> action);
    // Runs `step` on the next turn of the main loop while the controller still exists.
    void nextTurn(std::function<void()> step);

    Clock& clock_;
    SettingsStore& settings_;
    WindowFocus& focus_;
    std::shared_ptr<OverlayPanelFactory> panels_;
    int ownPid_;

    OverlayState state_;
    std::shared_ptr<OverlayPanel> panel_;
    std::shared_ptr<OverlayPanel> capsulePanel_;
    std::optional<FocusedWindow> capturedFrontmostApp_;
    bool editorSessionActive_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastEscapeAt_;
    std::optional<EditorRange> savedEditorSelection_;
    std::optional<int> sessionTopY_;
    std::function<void(const QString&)> onSubmit_;
    bool submittingEditor_ = false;
    std::function<void()> onRetry_;
    bool capsuleRetryPending_ = false;
    int capsuleGeneration_ = 0;
    int capsulePresentations_ = 0;  // every capsule presentation, for the error's own hide
    // The capsule showing an error to act on took the keyboard focus; it goes back to the captured
    // window when the capsule leaves that error.
    bool capsuleHoldsFocus_ = false;
};

}  // namespace kh
