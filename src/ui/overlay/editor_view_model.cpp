/*
 * Translates OverlayState and the font scale setting into what the editor panel displays, and
 * carries keys, buttons and measured heights back. Most getters compute on read and depend on
 * changed being emitted; the text area's height is the exception, stored here and announced by its
 * own signal. The view measures its content and reports it, the height is limited by the font
 * scale, and the result goes to the state's onHeightChange. The meter needs both a suitable phase
 * and a visible panel, so the panel's owner must call setPanelVisible().
 */
#include "ui/overlay/editor_view_model.h"

#include "base/clock.h"
#include "base/settings.h"
#include "l10n/language_change.h"
#include "routing/session_color_manager.h"
#include "ui/overlay/overlay_keys.h"
#include "ui/overlay/overlay_layout.h"
#include "ui/overlay/overlay_palette.h"
#include "ui/overlay/overlay_phase_view.h"
#include "ui/overlay/overlay_state.h"

#include <QPointer>

namespace kh {

using overlay::uiText;

namespace {
// HexRgb drops alpha, so the colour is made opaque first. Escaping must precede the line-break
// replacement, or the inserted tags would be escaped too: "a<b", newline, "c" becomes
// "a&lt;b<br>c". The two-argument arg() substitutes in one pass, so a "%1" inside the text stays
// as it is.
QString colored(const QString& text, const QColor& color) {
    return QStringLiteral("<font color=\"%1\">%2</font>")
        .arg(overlay::opaqueOnPanel(color).name(QColor::HexRgb),
             text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}
}  // namespace

EditorViewModel::EditorViewModel(OverlayState& state, SettingsStore& settings, Clock& clock, QObject* parent)
    : QObject(parent),
      state_(state),
      settings_(settings),
      clock_(clock),
      meter_(
          clock, [this] { return double(state_.recordingLevel()); }, [this] { emit barsChanged(); }) {
    // Its texts are looked up when read: a language change re-announces them.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, &EditorViewModel::changed);
    // The meter is not updated in the constructor itself: panelVisible_ starts false, and a state
    // change or setPanelVisible() brings the first update.
    connect(&state_, &OverlayState::changed, this, [this] {
        emit changed();
        updateMeterTimer();
    });
    connect(&settings_, &SettingsStore::changed, this, [this](const QString& key) {
        if (key == QLatin1String("overlayFontScale") || key == QLatin1String("appLanguageOverride"))
            emit changed();
    });
}

EditorViewModel::~EditorViewModel() = default;

QVariantList EditorViewModel::bars() const {
    QVariantList out;
    // Fixed sizes, unlike the capsule's, which follow the font scale.
    for (double h : meter_.meter().heights(14.0, 3.0))
        out.append(h);
    return out;
}

// Visibility is kept here because updateMeterTimer() also runs on state changes, when nobody
// passes it in.
void EditorViewModel::setPanelVisible(bool visible) {
    panelVisible_ = visible;
    updateMeterTimer();
}

void EditorViewModel::updateMeterTimer() {
    const bool running = overlay::meterRuns(state_.phase(), panelVisible_);
    meter_.setRunning(running);
}

double EditorViewModel::fontScale() const {
    // Read raw so that a missing or non-numeric value reaches editorScale as nullopt, leaving the
    // default to that function.
    const std::optional<Json> stored = settings_.raw("overlayFontScale");
    return overlay::editorScale(stored && stored->is_number() ? std::optional(stored->get<double>())
                                                              : std::nullopt);
}

double EditorViewModel::panelWidth() const {
    return overlay::editorWidth(fontScale(), state_.exclusiveBadge().has_value());
}

QString EditorViewModel::statusIcon() const {
    return overlay::statusIconName(state_.phase());
}

QString EditorViewModel::statusText() const {
    // The Escape hint outranks the phase here and in statusColor(), so the two must test it alike;
    // statusIcon() keeps following the phase.
    if (state_.escHintFlash()) return uiText("再按一次 ESC 关闭");
    switch (state_.phase()) {
        case OverlayPhase::recording:
            return uiText("录音中");
        case OverlayPhase::processing:
            return overlay::recognizingText(state_.engineLabel());
        case OverlayPhase::editing:
            return uiText("已识别(可编辑)");
        case OverlayPhase::error:
            return uiText("出错");
    }
    return {};
}

QColor EditorViewModel::statusColor() const {
    if (state_.escHintFlash()) return overlay::kOrange;
    switch (state_.phase()) {
        case OverlayPhase::editing:
            return overlay::withAlpha(overlay::kGreen, 0.95);
        case OverlayPhase::error:
            return overlay::withAlpha(overlay::kRed, 0.95);
        // Recording and processing share this slightly transparent orange; the Escape hint above
        // uses the full one.
        default:
            return overlay::withAlpha(overlay::kOrange, 0.95);
    }
}

bool EditorViewModel::showBadge() const {
    return state_.exclusiveBadge().has_value();
}
QString EditorViewModel::badgeName() const {
    return state_.exclusiveBadge() ? QString::fromStdString(state_.exclusiveBadge()->name) : QString();
}
// Without a badge the colour is looked up as "gray", so the getter stays valid while showBadge()
// is false.
QColor EditorViewModel::badgeColor() const {
    // The panel's material is dark whatever the appearance.
    return SessionColorManager::displayColor(
        state_.exclusiveBadge() ? state_.exclusiveBadge()->colorName : "gray", false);
}
bool EditorViewModel::showSource() const {
    return !state_.sourceLabel().isEmpty();
}
QString EditorViewModel::sourceLabel() const {
    return state_.sourceLabel();
}
bool EditorViewModel::showRetry() const {
    return overlay::showsRetry(state_.phase(), state_.retryAvailable());
}

// The order matters. An error wins over everything, and a draft counts only while recording.
// Committed text then brings up the editor in any remaining phase, so recording with text "你好" and
// no draft gives "editor". Editing shows the editor even when the text is empty. Processing with
// only a draft gives "placeholder".
QString EditorViewModel::body() const {
    const OverlayPhase phase = state_.phase();
    if (phase == OverlayPhase::error) return QStringLiteral("error");
    if (phase == OverlayPhase::recording && !state_.draft().isEmpty()) return QStringLiteral("draft");
    if (phase == OverlayPhase::editing || !state_.text().isEmpty()) return QStringLiteral("editor");
    return QStringLiteral("placeholder");
}

// Text that survived a failure stays reachable beside the message.
bool EditorViewModel::errorShowsEditor() const {
    return state_.phase() == OverlayPhase::error && !state_.text().isEmpty();
}
QString EditorViewModel::errorMessage() const {
    return state_.errorMessage();
}
bool EditorViewModel::placeholderProcessing() const {
    return state_.isProcessing();
}
// Empty while recording, where the status text already says "录音中".
QString EditorViewModel::placeholderText() const {
    return state_.isProcessing() ? overlay::recognizingText(state_.engineLabel()) : QString();
}

// The draft is dimmed only when there is committed text to set it apart from. No separator is
// inserted between the two.
QString EditorViewModel::draftRichText() const {
    const QString& text = state_.text();
    const QColor draftColor = text.isEmpty() ? overlay::kPrimaryLabel : overlay::kSecondaryLabel;
    return colored(text, overlay::kPrimaryLabel) + colored(state_.draft(), draftColor);
}

QString EditorViewModel::retryTooltip() const {
    return uiText("重试识别");
}
QString EditorViewModel::closeTooltip() const {
    return uiText("关闭(丢弃)");
}

// Setting the same height emits nothing, which keeps a view bound to editorHeight from being
// notified again by its own report.
void EditorViewModel::setEditorHeight(double height) {
    if (height == editorHeight_) return;
    editorHeight_ = height;
    emit editorHeightChanged();
}

void EditorViewModel::reportDraftHeight(double measured) {
    const double h = overlay::editorTextHeight(measured, fontScale());
    // Compared after limiting, not before: at scale 1, measured heights of 200 and 300 both become
    // 132, so the second is dropped. The callback runs directly here, after the signal.
    if (h == editorHeight_) return;
    setEditorHeight(h);
    if (state_.onHeightChange) state_.onHeightChange(h);
}

// The property changes at once, but the callback is posted even for an unchanged height. Two
// reports in one turn post two calls, each with its own h.
void EditorViewModel::reportEditorHeight(double measured) {
    const double h = overlay::editorTextHeight(measured, fontScale());
    setEditorHeight(h);
    // Posted, so no state changes in the middle of a view update.
    QPointer<EditorViewModel> self(this);
    clock_.singleShot(Millis{0}, [self, h] {
        // The model may be gone by then, and state_ is reached through it, so self is tested
        // first. onHeightChange is looked up when the call runs, not when it was posted.
        if (self && self->state_.onHeightChange) self->state_.onHeightChange(h);
    });
}

// Only decides and changes nothing: the view acts on the returned number. Key and modifiers are
// converted from Qt's values first, and composing is passed on unchanged.
int EditorViewModel::keyAction(int qtKey, int qtModifiers, bool composing) const {
    const auto modifiers = Qt::KeyboardModifiers(qtModifiers);
    return static_cast<int>(overlay::editorKeyAction(overlay::keyCodeFromQt(qtKey, modifiers),
                                                     overlay::modifierMaskFromQt(modifiers), composing));
}

// Like the three methods below, looks up the state's callback at the time of the call and does
// nothing when none is set.
void EditorViewModel::submit() {
    if (state_.onSubmit) state_.onSubmit();
}
void EditorViewModel::escape() {
    if (state_.onEscape) state_.onEscape();
}
void EditorViewModel::close() {
    if (state_.onClose) state_.onClose();
}
void EditorViewModel::retry() {
    if (state_.onRetry) state_.onRetry();
}

}  // namespace kh
