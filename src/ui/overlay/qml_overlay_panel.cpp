/*
 * Puts QML windows behind the panel interface the controller uses. The factory makes a view model
 * and passes it to a new panel, which loads the matching window, finds its content item and, for
 * the editor, wraps the text field. Mouse, focus and shown state live in members that applyFlags()
 * turns into window flags, so a method sets its member first and then calls applyFlags(). The
 * window can be null after a failed load, which the panel's methods check for.
 */
#include "ui/overlay/qml_overlay_panel.h"

#include "base/debug_log.h"
#include "ui/kit/view_engine.h"
#include "ui/overlay/capsule_view_model.h"
#include "ui/overlay/editor_view_model.h"
#include "ui/overlay/overlay_state.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

#include <cmath>
#include <utility>

namespace kh {

// ---- Text field ---------------------------------------------------------------------------------

QString QmlTextEditor::text() const {
    return field_ ? field_->property("text").toString() : QString();
}

EditorRange QmlTextEditor::selection() const {
    if (!field_) return {};
    const int start = field_->property("selectionStart").toInt();
    const int end = field_->property("selectionEnd").toInt();
    // The field reports two positions, while EditorRange wants a start and a length; 3 and 7
    // become {3, 4}.
    return {start, end - start};
}

bool QmlTextEditor::replace(EditorRange range, const QString& text) {
    // A read-only field refuses the change here, before anything is removed.
    if (!field_ || field_->property("readOnly").toBool()) return false;
    const int length = static_cast<int>(this->text().size());
    // Both ends are forced into the current text. With 5 characters, location 3 and length 10
    // cover 3 to 5, location 9 becomes an insertion at 5, and a negative length an insertion at
    // the start.
    const int start = std::clamp(range.location, 0, length);
    const int end = std::clamp(start + range.length, start, length);
    // remove() takes an end position, not a length. It runs before the insertion, so `start` still
    // points to the right place, and the text changes in two steps when a range is replaced.
    if (end > start) QMetaObject::invokeMethod(field_, "remove", Q_ARG(int, start), Q_ARG(int, end));
    QMetaObject::invokeMethod(field_, "insert", Q_ARG(int, start), Q_ARG(QString, text));
    return true;
}

void QmlTextEditor::setCursorPosition(int position) {
    if (field_) field_->setProperty("cursorPosition", position);  // the view scrolls it into view
}

void QmlTextEditor::focus() {
    if (!field_) return;
    // Both calls are needed: the window has to be active to receive keys at all, and the field has
    // to hold the focus inside it to get them.
    if (QQuickWindow* w = field_->window()) w->requestActivate();
    field_->forceActiveFocus(Qt::OtherFocusReason);
}

// ---- Panel --------------------------------------------------------------------------------------

QmlOverlayPanel::QmlOverlayPanel(Kind kind, QQmlEngine& engine, OverlayState& state, QObject* viewModel,
                                 bool unmanaged)
    : kind_(kind), viewModel_(viewModel), unmanaged_(unmanaged) {
    // The panel now owns the view model, also when loading fails below; having a parent also keeps
    // the QML engine from collecting it.
    viewModel_->setParent(this);
    // Set during creation rather than afterwards, so the bindings find these objects on their
    // first evaluation.
    QVariantMap properties{{QStringLiteral("viewModel"), QVariant::fromValue(viewModel_)},
                           {QStringLiteral("panel"), QVariant::fromValue(this)}};
    if (kind == Kind::editor) properties.insert(QStringLiteral("overlayState"), QVariant::fromValue(&state));
    const QUrl url(kind == Kind::capsule ? QStringLiteral("qrc:/qt/qml/Kh/Overlay/CapsuleWindow.qml")
                                         : QStringLiteral("qrc:/qt/qml/Kh/Overlay/EditorWindow.qml"));
    QQmlComponent component(&engine, url);
    QObject* root = component.createWithInitialProperties(properties);
    window_ = qobject_cast<QQuickWindow*>(root);
    // Covers both a component that created nothing and one whose root isn't a window; in the
    // second case the root must be deleted here, since nothing else holds it.
    if (!window_) {
        DebugLog::log("[overlay] view failed to load: " + component.errorString().toStdString());
        delete root;
        return;
    }
    // Keeps this a top-level window; the panel's destructor deletes it.
    window_->setParent(nullptr);
    content_ = window_->findChild<QQuickItem*>(QStringLiteral("content"));
    if (kind == Kind::editor)
        if (auto* field = window_->findChild<QQuickItem*>(QStringLiteral("editorField")))
            editor_ = std::make_unique<QmlTextEditor>(field);
    window_->setGeometry(0, 0, 170, 40);
    applyFlags();
}

QmlOverlayPanel::~QmlOverlayPanel() {
    // The view model is a child of this object and goes only after this body, so the window's
    // bindings never outlive what they read.
    delete window_.data();
}

void QmlOverlayPanel::applyFlags() {
    if (!window_) return;
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    // The capsule takes the focus only in the phase it takes clicks in (the error's buttons).
    if (kind_ == Kind::capsule) flags |= Qt::NoDropShadowWindowHint;
    // An input-transparent capsule also declines the focus; an editor that ignores the mouse can
    // still take it.
    if (kind_ == Kind::capsule && ignoresMouse_) flags |= Qt::WindowDoesNotAcceptFocus;
    if (ignoresMouse_) flags |= Qt::WindowTransparentForInput;
    // Where the window manager focuses every window it manages, the capsule is not managed at all
    // (an override-redirect utility window, which the compositor never gives the focus), except
    // while it is asked to take the focus.
    if (kind_ == Kind::capsule && unmanaged_ && !holdsFocus_) flags |= Qt::BypassWindowManagerHint;
    // A hidden capsule is a popup to Qt, which leaves popups out of what it shows assistive
    // technologies: otherwise its frame and buttons would stay on their tree between recordings.
    if (kind_ == Kind::capsule && !shown_) flags = (flags & ~Qt::WindowType_Mask) | Qt::Popup;
    // Nothing is touched when the flags already match, so repeated calls don't disturb a visible
    // window.
    if (window_->flags() == flags) return;
    // Whether the window manager manages a window is settled when it is mapped.
    const bool remap = window_->isVisible() && (window_->flags() & Qt::BypassWindowManagerHint) !=
                                                   (flags & Qt::BypassWindowManagerHint);
    // A visible window is taken off the screen around the change, so that showing it maps it again
    // under the new rule. A hidden one needs nothing: its next show() maps it.
    if (remap) window_->hide();
    window_->setFlags(flags);
    if (remap) window_->show();
}

QSizeF QmlOverlayPanel::fittingSize(bool forceLayout) {
    // This size is invalid, -1 by -1, which capsuleFrame() would raise to 160 by 40.
    if (!content_) return {};
    if (forceLayout && window_) window_->contentItem()->polish();
    // The implicit size is what the content asks for, independent of the window's present
    // geometry.
    return {content_->implicitWidth(), content_->implicitHeight()};
}

QRect QmlOverlayPanel::frame() const {
    return window_ ? window_->geometry() : QRect();
}

void QmlOverlayPanel::setFrame(const QRect& frame) {
    if (window_ && window_->geometry() != frame) window_->setGeometry(frame);
}

void QmlOverlayPanel::setLevel(PanelLevel) {
    // Both levels keep the panel above normal windows; the window system has no finer order.
}

void QmlOverlayPanel::setIgnoresMouse(bool ignores) {
    ignoresMouse_ = ignores;
    applyFlags();
}

void QmlOverlayPanel::orderFront(bool makeKey) {
    if (!window_) return;
    // Both members are set before applyFlags(), and that before show(): the capsule then leaves
    // its popup type, and becomes managed if it wants the focus, before it is mapped.
    holdsFocus_ = makeKey;
    shown_ = true;
    applyFlags();
    window_->show();
    window_->raise();
    // Raising alone gives no keyboard focus; this asks the window system for it.
    if (makeKey) window_->requestActivate();
    // The cast gives null for the capsule's model, so only the editor's model is told.
    if (auto* model = qobject_cast<EditorViewModel*>(viewModel_)) model->setPanelVisible(true);
}

void QmlOverlayPanel::orderOut() {
    if (!window_) return;
    // Hidden before `shown_` is cleared; the other way round the capsule would turn into a popup
    // while still on screen.
    window_->hide();
    shown_ = false;
    applyFlags();
    if (auto* model = qobject_cast<EditorViewModel*>(viewModel_)) model->setPanelVisible(false);
}

bool QmlOverlayPanel::isVisible() const {
    return window_ && window_->isVisible();
}

OverlayTextEditor* QmlOverlayPanel::textEditor() {
    // Null when the panel is a capsule or the editor's QML has no item named "editorField".
    return editor_.get();
}

void QmlOverlayPanel::cancelOperation() {
    if (onCancelOperation) onCancelOperation();
}

// ---- Factory ------------------------------------------------------------------------------------

QmlOverlayPanelFactory::QmlOverlayPanelFactory(SettingsStore& settings, Clock& clock,
                                               EnginePreparation prepareEngine, QObject* parent)
    : QObject(parent), settings_(settings), clock_(clock), prepareEngine_(std::move(prepareEngine)) {
    // Looks the callback up at each signal, so the controller may install it after the factory is
    // built.
    auto notify = [this] {
        if (onScreensChanged) onScreensChanged();
    };
    connect(qGuiApp, &QGuiApplication::screenAdded, this, notify);
    // Queued, so the controller asks for the area from the event loop, once Qt has finished with
    // the screen change, not in the middle of it.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, notify, Qt::QueuedConnection);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, notify, Qt::QueuedConnection);
}

QmlOverlayPanelFactory::~QmlOverlayPanelFactory() = default;

std::shared_ptr<OverlayPanel> QmlOverlayPanelFactory::make(QmlOverlayPanel::Kind kind, OverlayState& state,
                                                           QObject* model) {
    // The engine comes with the first panel: most starts show none for a while, and an engine
    // costs the start a thread and some megabytes.
    if (!engine_) {
        // Shared by the panels of both kinds and prepared once, before any of their QML loads.
        engine_ = std::make_unique<QQmlEngine>();
        prepareViewEngine(*engine_, prepareEngine_);
    }
    auto panel = std::make_shared<QmlOverlayPanel>(kind, *engine_, state, model, unmanagedCapsule_);
    // Dropping the panel here also deletes its view model; callers have to expect null.
    if (!panel->loaded()) return nullptr;
    return panel;
}

std::shared_ptr<OverlayPanel> QmlOverlayPanelFactory::makeCapsulePanel(OverlayState& state) {
    // Not leaked: the panel's constructor becomes its parent.
    auto* model = new CapsuleViewModel(state, settings_, clock_);
    capsuleModel_ = model;
    return make(QmlOverlayPanel::Kind::capsule, state, model);
}

std::shared_ptr<OverlayPanel> QmlOverlayPanelFactory::makeEditorPanel(OverlayState& state) {
    auto* model = new EditorViewModel(state, settings_, clock_);
    editorModel_ = model;
    return make(QmlOverlayPanel::Kind::editor, state, model);
}

std::optional<QRect> QmlOverlayPanelFactory::availableArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Qt has no primary screen while no screen is connected, so there is no area to place a panel
    // in.
    if (!screen) return std::nullopt;
    return screen->availableGeometry();
}

}  // namespace kh
