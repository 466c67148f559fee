#pragma once
// The windows that host the overlay's views, as the controller sees them: the controller places,
// raises and hides them and reaches the editor's text field through them. The Qt Quick panels
// implement this (qml_overlay_panel.h); tests hand in recording doubles.

#include <QRect>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kh {

class OverlayState;

// A range of text in UTF-16 code units.
struct EditorRange {
    int location = 0;
    int length = 0;
    bool operator==(const EditorRange&) const = default;
};

enum class PanelLevel { floating, modal };

// The editor's text field.
class OverlayTextEditor {
public:
    virtual ~OverlayTextEditor() = default;
    virtual QString text() const = 0;
    virtual EditorRange selection() const = 0;
    // Replaces `range` with `text` as a user edit would (the view copies the result into
    // OverlayState::text); false when the field refused the change.
    virtual bool replace(EditorRange range, const QString& text) = 0;
    // Places the insertion point and scrolls it into view.
    virtual void setCursorPosition(int position) = 0;
    // Gives the field the keyboard focus inside its window.
    virtual void focus() = 0;
};

class OverlayPanel {
public:
    virtual ~OverlayPanel() = default;
    // The content's natural size; `forceLayout` first brings the layout up to date.
    virtual QSizeF fittingSize(bool forceLayout) = 0;
    virtual QRect frame() const = 0;
    virtual void setFrame(const QRect& frame) = 0;
    virtual void setLevel(PanelLevel level) = 0;
    // While true, clicks go through the panel to the window below.
    virtual void setIgnoresMouse(bool ignores) = 0;
    // Shows the panel above others; `makeKey` also gives it the keyboard focus.
    virtual void orderFront(bool makeKey) = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
    // The editor's text field; null for the capsule or before the view exists.
    virtual OverlayTextEditor* textEditor() = 0;

    // Escape that no view inside the panel handled.
    std::function<void()> onCancelOperation;
};

class OverlayPanelFactory {
public:
    virtual ~OverlayPanelFactory() = default;
    virtual std::shared_ptr<OverlayPanel> makeCapsulePanel(OverlayState& state) = 0;
    virtual std::shared_ptr<OverlayPanel> makeEditorPanel(OverlayState& state) = 0;
    // The available area (without panels and docks) of the primary screen; none without a screen.
    virtual std::optional<QRect> availableArea() = 0;

    // Set by the controller: a screen was added or removed, or the primary screen changed.
    std::function<void()> onScreensChanged;
};

}  // namespace kh
