#pragma once
// The overlay's panels as frameless Qt Quick tool windows that stay above other windows. The
// capsule lets clicks through and never takes the focus except in the error phase (on desktops
// whose window manager focuses every window, it is not managed meanwhile); the editor
// panel takes the focus so its text field gets the keys. The factory places them on the primary
// screen and reports screen changes to the controller.

#include "ui/kit/view_engine.h"
#include "ui/overlay/capsule_view_model.h"
#include "ui/overlay/editor_view_model.h"
#include "ui/overlay/overlay_panel.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>

class QQmlEngine;

namespace kh {

class Clock;
class SettingsStore;

class QmlTextEditor final : public OverlayTextEditor {
public:
    explicit QmlTextEditor(QQuickItem* field) : field_(field) {}
    QString text() const override;
    EditorRange selection() const override;
    bool replace(EditorRange range, const QString& text) override;
    void setCursorPosition(int position) override;
    void focus() override;
    QQuickItem* item() const { return field_; }

private:
    QPointer<QQuickItem> field_;
};

class QmlOverlayPanel final : public QObject, public OverlayPanel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay's panel factory")
public:
    enum class Kind { capsule, editor };
    // The view gets `viewModel` (the panel owns it), the panel and, for the editor, `state` as its
    // required properties. An `unmanaged` capsule bypasses the window manager while it does not
    // take the focus.
    QmlOverlayPanel(Kind kind, QQmlEngine& engine, OverlayState& state, QObject* viewModel,
                    bool unmanaged = false);
    ~QmlOverlayPanel() override;

    bool loaded() const { return window_ != nullptr; }
    QQuickWindow* window() const { return window_; }
    QQuickItem* content() const { return content_; }

    QSizeF fittingSize(bool forceLayout) override;
    QRect frame() const override;
    void setFrame(const QRect& frame) override;
    void setLevel(PanelLevel level) override;
    void setIgnoresMouse(bool ignores) override;
    void orderFront(bool makeKey) override;
    void orderOut() override;
    bool isVisible() const override;
    OverlayTextEditor* textEditor() override;

    // Escape that no view handled (called by the view).
    Q_INVOKABLE void cancelOperation();

private:
    void applyFlags();
    Kind kind_;
    QObject* viewModel_;
    QPointer<QQuickWindow> window_;
    QPointer<QQuickItem> content_;
    std::unique_ptr<QmlTextEditor> editor_;
    bool ignoresMouse_ = false;
    bool unmanaged_ = false;
    bool holdsFocus_ = false;  // the last orderFront asked for the keyboard focus
    bool shown_ = false;
};

class QmlOverlayPanelFactory final : public QObject, public OverlayPanelFactory {
    Q_OBJECT
public:
    // `prepareEngine` readies the panels' engine for the view modules (the kit's import path and
    // the modules' plugins).
    QmlOverlayPanelFactory(SettingsStore& settings, Clock& clock, EnginePreparation prepareEngine,
                           QObject* parent = nullptr);
    ~QmlOverlayPanelFactory() override;

    std::shared_ptr<OverlayPanel> makeCapsulePanel(OverlayState& state) override;
    std::shared_ptr<OverlayPanel> makeEditorPanel(OverlayState& state) override;
    std::optional<QRect> availableArea() override;
    // Where the window manager gives the focus to every window it manages (wlroots compositors,
    // our windows on their Xwayland), the capsule is made a window it does not manage, so that it
    // never takes the focus from the window the text is for. For panels made after the call.
    void setUnmanagedCapsule(bool unmanaged) { unmanagedCapsule_ = unmanaged; }

    // For tests: the view models of the panels made last.
    CapsuleViewModel* capsuleViewModel() const { return capsuleModel_; }
    EditorViewModel* editorViewModel() const { return editorModel_; }

private:
    std::shared_ptr<OverlayPanel> make(QmlOverlayPanel::Kind kind, OverlayState& state, QObject* model);
    SettingsStore& settings_;
    Clock& clock_;
    EnginePreparation prepareEngine_;
    std::unique_ptr<QQmlEngine> engine_;
    bool unmanagedCapsule_ = false;
    QPointer<CapsuleViewModel> capsuleModel_;
    QPointer<EditorViewModel> editorModel_;
};

}  // namespace kh
