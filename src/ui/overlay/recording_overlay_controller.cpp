/*
 * Drives a recording's life on screen: each entry point drops calls from an outdated session,
 * writes the shared state, then presents the capsule or the editor panel according to the current
 * setting. The views answer through callbacks wired into that state, which lead to submitting,
 * retrying, closing or resizing. Delayed steps go through the injected clock and check that the
 * controller, and where needed the recording or presentation they belong to, is still current. The
 * window in front is captured before a panel takes the focus, because closing and submitting hand
 * the focus back to it.
 */
#include "ui/overlay/recording_overlay_controller.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/path_ops.h"
#include "base/settings.h"
#include "ui/overlay/overlay_layout.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kh {

namespace {

// Used for log lines only: no window and a window without an application id both read "nil".
std::string appIdOf(const std::optional<FocusedWindow>& window) {
    return window && !window->appId.empty() ? window->appId : std::string("nil");
}

// Cuts a range to a text of `length` units, the location first and then the length to what
// remains. With length 5, {3, 10} becomes {3, 2} and {9, 4} becomes {5, 0}, an insertion at the
// end.
EditorRange clampRange(EditorRange range, int length) {
    const int location = std::clamp(range.location, 0, length);
    return {location, std::clamp(range.length, 0, length - location)};
}

}  // namespace

RecordingOverlayController::RecordingOverlayController(Clock& clock, SettingsStore& settings,
                                                       WindowFocus& focus,
                                                       std::shared_ptr<OverlayPanelFactory> panels,
                                                       QObject* parent, int ownPid)
    : QObject(parent),
      clock_(clock),
      settings_(settings),
      focus_(focus),
      panels_(std::move(panels)),
      ownPid_(ownPid > 0 ? ownPid : static_cast<int>(currentProcessId())) {
    wireStateCallbacks();
    // The views follow the font scale live; the panels follow them once they have re-measured.
    connect(&settings_, &SettingsStore::changed, this, [this](const QString& key) {
        if (key == QLatin1String("overlayFontScale")) nextTurn([this] { screensChanged(); });
    });
    if (panels_) {
        // The factory is shared and can outlive the controller, so its callback holds a guarded
        // pointer, and the destructor clears the callback as well.
        QPointer<RecordingOverlayController> self(this);
        panels_->onScreensChanged = [self] {
            if (self) self->screensChanged();
        };
    }
}

RecordingOverlayController::~RecordingOverlayController() {
    if (panels_) panels_->onScreensChanged = nullptr;
}

// Only an absent setting or the exact string "capsule" selects the capsule; another string or a
// value that is not a string selects the editor.
bool RecordingOverlayController::isCapsuleMode(const SettingsStore& settings) {
    const std::optional<Json> mode = settings.raw("overlayMode");
    if (!mode) return true;
    return mode->is_string() && mode->get<std::string>() == "capsule";
}

bool RecordingOverlayController::isCapsuleMode() const {
    return isCapsuleMode(settings_);
}

void RecordingOverlayController::wireStateCallbacks() {
    QPointer<RecordingOverlayController> self(this);
    state_.onSubmit = [self] {
        if (self) self->submitEditor();
    };
    state_.onClose = [self] {
        if (self) self->confirmedDismiss();
    };
    state_.onRetry = [self] {
        if (self && self->onRetry_) self->onRetry_();
    };
    state_.onEscape = [self] {
        if (self) self->handleEscape();
    };
    state_.onHeightChange = [self](double) {
        if (self) self->resizeEditorPanel();
    };
}

// Sessions matter in capsule mode only. At generation 4 a call carrying 3 is stale, while one
// carrying 4 or no number passes; in editor mode nothing is stale.
bool RecordingOverlayController::isStale(Session session) const {
    return isCapsuleMode() && session && *session != capsuleGeneration_;
}

std::optional<ExclusiveBadge> RecordingOverlayController::badgeFromProvider() const {
    return exclusiveBadgeProvider ? exclusiveBadgeProvider() : std::nullopt;
}

void RecordingOverlayController::captureFrontmostApp() {
    // Our own panels take the focus on this platform; they are never the application to return to,
    // so a capture while one of them is in front keeps the application captured before.
    const std::optional<FocusedWindow> front = focus_.activeWindow();
    // If no window is active, the assignment below clears the earlier capture; only a window of
    // our own process preserves it.
    if (front && front->pid == ownPid_) return;
    capturedFrontmostApp_ = front;
}

void RecordingOverlayController::releaseCapsuleFocus() {
    // Does nothing unless the capsule took the focus. The flag is cleared before anything else, so
    // a second call cannot activate the window again.
    if (!capsuleHoldsFocus_) return;
    capsuleHoldsFocus_ = false;
    const std::optional<FocusedWindow> front = focus_.activeWindow();
    // Only while one of our panels still has it: a user who went elsewhere stays there.
    if (capturedFrontmostApp_ && (!front || front->pid == ownPid_)) focus_.activate(*capturedFrontmostApp_);
}

// Zero delay still means a later turn, never a direct call, so a step queued here runs after the
// current presentation code has finished.
void RecordingOverlayController::nextTurn(std::function<void()> step) {
    QPointer<RecordingOverlayController> self(this);
    clock_.singleShot(Millis{0}, [self, step = std::move(step)] {
        if (self) step();
    });
}

// ---- Entry points -------------------------------------------------------------------------------

int RecordingOverlayController::showButtonA(bool suppressBadge) {
    const bool capsule = isCapsuleMode();
    // A new generation makes calls with earlier numbers stale in capsule mode and disarms the
    // pending hide timers that compare it.
    ++capsuleGeneration_;
    savedEditorSelection_.reset();
    // Remember the cursor before presenting changes the panel: text that arrives for the open
    // editor session is inserted here by insertAtCursor.
    if (editorSessionActive_ && !capsule && panel_)
        if (OverlayTextEditor* editor = panel_->textEditor()) savedEditorSelection_ = editor->selection();
    state_.setPhase(OverlayPhase::recording);
    // The editor keeps its text, since a recording during an open session adds to it; the capsule
    // starts empty.
    if (capsule) state_.setTextValue(QString());
    state_.setDraft(QString());
    state_.setButtonAActive(true);
    state_.setIsProcessing(false);
    state_.setCapsuleShowCopy(false);
    capsuleRetryPending_ = false;
    state_.setSourceLabel(QString());
    state_.setEngineLabel(QString());
    state_.setExclusiveBadge(suppressBadge ? std::nullopt : badgeFromProvider());
    applyPhasePresentation();
    return capsuleGeneration_;
}

void RecordingOverlayController::showProcessing(const QString& engineLabel, Session session) {
    if (isStale(session)) return;
    state_.setPhase(OverlayPhase::processing);
    state_.setIsProcessing(true);
    // An empty label keeps the one already shown.
    if (!engineLabel.isEmpty()) state_.setEngineLabel(engineLabel);
    applyPhasePresentation();
}

void RecordingOverlayController::updateDraft(const QString& partial, Session session) {
    if (isStale(session)) return;
    // A partial result that arrives after recording has ended must not replace what the later
    // phase shows.
    if (state_.phase() != OverlayPhase::recording) return;
    state_.setDraft(partial);
    if (isCapsuleMode()) resizeCapsule();
}

bool RecordingOverlayController::showCapsuleFinal(const QString& text, Session session) {
    if (isStale(session)) return false;
    state_.setText(text);
    capsuleRetryPending_ = false;
    state_.setCapsuleShowCopy(false);
    state_.setIsProcessing(false);
    presentCapsule();
    // The hold belongs to this recording: if another starts before it ends, the generation differs
    // and the new capsule stays up.
    const int generation = capsuleGeneration_;
    QPointer<RecordingOverlayController> self(this);
    clock_.singleShot(overlay::kCapsuleFinalHold, [self, generation] {
        if (self && self->capsuleGeneration_ == generation) self->dismissCapsule();
    });
    return true;
}

void RecordingOverlayController::showCapsuleCopy(const QString& text, Session session) {
    if (isStale(session)) return;
    state_.setPhase(OverlayPhase::error, QString());
    // Capture before presenting: with the copy button shown in the error phase the capsule takes
    // the focus, and releaseCapsuleFocus needs the window that had it. No timer is set, so the
    // text stays until something else dismisses or replaces it.
    captureFrontmostApp();
    state_.setTextValue(text);
    state_.setDraft(QString());
    capsuleRetryPending_ = false;
    state_.setCapsuleShowCopy(true);
    presentCapsule();
}

void RecordingOverlayController::showEditor(const QString& text,
                                            std::function<void(const QString&)> onSubmit) {
    state_.setText(text);
    // Must come before presenting, which brings the editor panel to the front with the focus.
    captureFrontmostApp();
    onSubmit_ = std::move(onSubmit);
    editorSessionActive_ = true;
    state_.setExclusiveBadge(badgeFromProvider());
    applyPhasePresentation();
}

void RecordingOverlayController::appendText(const QString& text) {
    if (!editorSessionActive_) {
        // With no session open, the text starts one with the last submit action. The empty
        // fallback matters because submitEditor returns early without an action, which would leave
        // the panel open.
        auto action = onSubmit_ ? onSubmit_ : [](const QString&) {};
        showEditor(text, std::move(action));
        return;
    }
    state_.setPhase(OverlayPhase::editing);
    applyPhasePresentation();
    // After the focus step that presenting queued.
    nextTurn([this, text] { insertAtCursor(text); });
}

void RecordingOverlayController::showError(const QString& message, Session session,
                                           std::function<void()> onRetry) {
    if (isStale(session)) return;
    state_.setPhase(OverlayPhase::error, message);
    captureFrontmostApp();
    const bool retryable = static_cast<bool>(onRetry);
    // Set before presenting, because presentCapsule reads it to decide whether the error takes the
    // keyboard focus.
    state_.setRetryAvailable(retryable);
    onRetry_ = std::move(onRetry);
    if (isCapsuleMode()) {
        capsuleRetryPending_ = true;
        state_.setCapsuleShowCopy(false);
        presentCapsule();
        // A failure with a retry stays until the user acts (the retry, the close button, Escape,
        // the next recording). One with nothing but the close button leaves with the error state
        // by itself, unless another presentation replaced it.
        if (retryable) return;
        // Counts presentations rather than recordings, since a new phase of the same recording
        // also replaces the error. If this error is presentation 7 and another follows, the
        // counter is 8 and the timer does nothing.
        const int presentation = capsulePresentations_;
        QPointer<RecordingOverlayController> self(this);
        clock_.singleShot(overlay::kCapsuleErrorHold, [self, presentation] {
            if (self && self->capsulePresentations_ == presentation) self->dismissCapsule();
        });
        return;
    }
    editorSessionActive_ = true;
    state_.setExclusiveBadge(badgeFromProvider());
    applyPhasePresentation();
}

void RecordingOverlayController::dismissOrRestoreEditing(Session session) {
    if (isStale(session)) return;
    // An open editor session survives a recording that gave nothing: the panel returns to editing
    // with its text kept and only the draft cleared.
    if (editorSessionActive_) {
        state_.setPhase(OverlayPhase::editing);
        state_.setDraft(QString());
        applyPhasePresentation();
        return;
    }
    state_.setButtonAActive(false);
    // The next session computes its top edge afresh from the screen it finds.
    sessionTopY_.reset();
    if (isCapsuleMode()) {
        dismissCapsule();
    } else if (panel_) {
        panel_->orderOut();
    }
}

// ---- Closing ------------------------------------------------------------------------------------

void RecordingOverlayController::handleEscape() {
    const auto now = clock_.monotonic();
    // The second press must come strictly within the window. Forgetting the time afterwards makes
    // a third press begin a new pair instead of closing again.
    if (lastEscapeAt_ && now - *lastEscapeAt_ < overlay::kDoubleEscapeWindow) {
        lastEscapeAt_.reset();
        confirmedDismiss();
        return;
    }
    lastEscapeAt_ = now;
    state_.setEscHintFlash(true);
    QPointer<RecordingOverlayController> self(this);
    clock_.singleShot(overlay::kEscHintDuration, [self] {
        if (self) self->state_.setEscHintFlash(false);
    });
}

void RecordingOverlayController::confirmedDismiss() {
    // Phase and mode are read before the cancel callback and the dismissal, both of which may
    // change them.
    const OverlayPhase phase = state_.phase();
    const bool cancels =
        phase == OverlayPhase::processing || (phase == OverlayPhase::recording && state_.buttonAActive());
    const bool capsule = isCapsuleMode();
    // Cancelling work in progress closes the editor through dismiss(), which neither activates the
    // captured window nor reports a dismissal; closing in any other state does both through
    // restoreFocusAndDismiss().
    if (cancels) {
        if (onCancelRecognition) onCancelRecognition();
        if (capsule)
            dismissCapsule();
        else
            dismiss();
        return;
    }
    if (capsule)
        dismissCapsule();
    else
        restoreFocusAndDismiss();
}

// Leaves in two steps: the state turns invisible at once so the view can react, and the window is
// ordered out after the hide delay. The focus goes back first, without waiting for that delay.
void RecordingOverlayController::dismissCapsule() {
    releaseCapsuleFocus();
    state_.setCapsuleVisible(false);
    capsuleRetryPending_ = false;
    // Held weakly: a pending hide never keeps a window alive past its owner.
    std::weak_ptr<OverlayPanel> remembered = capsulePanel_;
    const int generation = capsuleGeneration_;
    QPointer<RecordingOverlayController> self(this);
    clock_.singleShot(overlay::kCapsuleHideDelay, [self, remembered, generation] {
        const std::shared_ptr<OverlayPanel> panel = remembered.lock();
        // With the controller gone there is no state left to reset, but a panel someone still owns
        // must not stay on screen.
        if (!self) {
            if (panel) panel->orderOut();
            return;
        }
        // A new recording, or a presentation that made the capsule visible again, has taken over
        // the panel; hiding it or clearing the state now would wipe the new content.
        if (self->capsuleGeneration_ != generation || self->state_.capsuleVisible()) return;
        if (panel) panel->orderOut();
        // Cleared only after the window is hidden, so the text does not vanish while the capsule
        // is still leaving.
        OverlayState& s = self->state_;
        s.setCapsuleShowCopy(false);
        s.setDraft(QString());
        s.setTextValue(QString());
        s.setIsProcessing(false);
        s.setPhase(OverlayPhase::recording);
        s.setButtonAActive(false);
    });
}

void RecordingOverlayController::restoreFocusAndDismiss() {
    // Worked out before the session flag is reset below. A submit also closes through here, but it
    // is not a dismissal and must not be reported as one.
    const bool notify = editorSessionActive_ && !submittingEditor_;
    if (panel_) panel_->orderOut();
    DebugLog::log("[inject] restore activate target=" + appIdOf(capturedFrontmostApp_) +
                  " frontmostBefore=" + appIdOf(focus_.activeWindow()));
    if (capturedFrontmostApp_) focus_.activate(*capturedFrontmostApp_);
    capturedFrontmostApp_.reset();
    lastEscapeAt_.reset();
    editorSessionActive_ = false;
    savedEditorSelection_.reset();
    sessionTopY_.reset();
    state_.setTextValue(QString());
    state_.setEscHintFlash(false);
    state_.setPhase(OverlayPhase::recording);
    state_.setButtonAActive(false);
    // Called last, so the callback meets a fully reset controller and can open a new session
    // without it being cleared afterwards.
    if (notify && onEditorDismiss) onEditorDismiss();
}

void RecordingOverlayController::dismiss() {
    state_.setButtonAActive(false);
    state_.setIsProcessing(false);
    state_.setPhase(OverlayPhase::recording);
    state_.setTextValue(QString());
    state_.setDraft(QString());
    sessionTopY_.reset();
    editorSessionActive_ = false;
    savedEditorSelection_.reset();
    if (panel_) panel_->orderOut();
}

// ---- Submit -------------------------------------------------------------------------------------

void RecordingOverlayController::submitEditor() {
    if (!onSubmit_) return;
    // Text and target are copied first, because restoreFocusAndDismiss clears both.
    const QString text = state_.text();
    const std::optional<FocusedWindow> target = capturedFrontmostApp_;
    DebugLog::log("[inject] submit captured=" + appIdOf(target) +
                  " frontmostNow=" + appIdOf(focus_.activeWindow()));
    if (onEditorSubmit) onEditorSubmit(text);
    // Suppresses the dismiss callback while the panel closes for this submit.
    submittingEditor_ = true;
    restoreFocusAndDismiss();
    submittingEditor_ = false;
    // A copy, because the action may run after a delay, when onSubmit_ could already belong to
    // another session. The text is likewise held by value.
    auto submit = onSubmit_;
    injectWhenActive(target, [submit, text] { submit(text); });
}

// Runs `action` once the target application is in front. Without a target it runs at once, inside
// this call; with the target already in front, on the next turn; otherwise on activation or at the
// time-out, whichever comes first.
void RecordingOverlayController::injectWhenActive(std::optional<FocusedWindow> target,
                                                  std::function<void()> action) {
    if (!target) {
        action();
        return;
    }
    const std::optional<FocusedWindow> front = focus_.activeWindow();
    if (front && front->sameApplication(*target)) {
        DebugLog::log("[inject] target already frontmost — inject next runloop");
        clock_.singleShot(Millis{0}, std::move(action));
        return;
    }
    // A one-shot gate: the action runs once, at the target's activation or after the time-out.
    struct Gate {
        bool fired = false;
        int observer = 0;
    };
    auto gate = std::make_shared<Gate>();
    WindowFocus* focus = &focus_;
    // Captures the focus service and not the controller, so a submitted text is still delivered if
    // the controller is destroyed meanwhile. The focus service therefore has to outlive a pending
    // gate.
    auto fire = [gate, focus, action = std::move(action)](const char* reason) {
        if (gate->fired) return;
        // Marked before the action runs, so an activation that the action itself causes, or the
        // later time-out, finds the gate closed.
        gate->fired = true;
        focus->removeActivationObserver(gate->observer);
        DebugLog::log(std::string("[inject] gate fired via ") + reason +
                      " frontmost=" + appIdOf(focus->activeWindow()));
        action();
    };
    // The observer and the timer share this one closure, and with it the same gate and action.
    auto shared = std::make_shared<decltype(fire)>(std::move(fire));
    const FocusedWindow wanted = *target;
    gate->observer = focus_.addActivationObserver([shared, wanted](const FocusedWindow& activated) {
        // Activations of other applications leave the gate waiting.
        if (activated.sameApplication(wanted)) (*shared)("notification");
    });
    // If the target never reports activation, the action still runs, whatever window is then in
    // front.
    clock_.singleShot(overlay::kActivationGateTimeout, [shared] { (*shared)("timeout"); });
}

// ---- Text for an open editor session -------------------------------------------------------------

void RecordingOverlayController::insertAtCursor(const QString& text) {
    // The saved selection serves one insertion; later ones use the live cursor.
    const std::optional<EditorRange> saved = savedEditorSelection_;
    savedEditorSelection_.reset();
    OverlayTextEditor* editor = panel_ ? panel_->textEditor() : nullptr;
    if (!editor) {
        insertIntoStateText(text, saved);
        return;
    }
    // The text may have become shorter since the selection was saved, so that range is clamped to
    // the present length.
    const EditorRange target =
        saved ? clampRange(*saved, static_cast<int>(editor->text().size())) : editor->selection();
    // The cursor lands behind the inserted text: replacing {3, 2} with four characters puts it at
    // 7. If the replacement fails, it stays where it is.
    if (editor->replace(target, text))
        editor->setCursorPosition(target.location + static_cast<int>(text.size()));
    resizeEditorPanel();
}

// Used when there is no text field to edit. Without a range the state appends the text by its own
// rule; with one, "hello world", {5, 6} and " you" give "hello you".
void RecordingOverlayController::insertIntoStateText(const QString& text, std::optional<EditorRange> range) {
    if (!range) {
        state_.appendText(text);
        return;
    }
    QString current = state_.text();
    const EditorRange r = clampRange(*range, static_cast<int>(current.size()));
    current.replace(r.location, r.length, text);
    state_.setTextValue(current);
    state_.setDraft(QString());
    state_.setPhase(OverlayPhase::editing);
}

}  // namespace kh
