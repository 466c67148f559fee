/*
 * Takes the keyboard focus on a click and turns key presses into captures. A press goes from
 * event() to keyPressEvent() and on to captureKeyPress(). Focus alone decides whether a key is
 * taken; armed_ is a state for the view and is not consulted.
 */
#include "ui/scenes/shortcut_capture_area.h"

#include "ui/scenes/shortcut_keys.h"

#include <QKeyEvent>

namespace kh {

ShortcutCaptureArea::ShortcutCaptureArea(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
    setFlag(ItemAcceptsInputMethod, false);
}

void ShortcutCaptureArea::setArmed(bool armed) {
    if (armed_ == armed) return;
    armed_ = armed;
    emit armedChanged();
}

void ShortcutCaptureArea::mousePressEvent(QMouseEvent* event) {
    forceActiveFocus(Qt::MouseFocusReason);
    setArmed(true);
    event->accept();
}

// Tab and Backtab are keys to record here, not focus moves.
bool ShortcutCaptureArea::event(QEvent* event) {
    // Qt sends ShortcutOverride before it tries its shortcuts; accepting it brings the key here as
    // a normal press, so a combination already bound can still be recorded.
    if (event->type() == QEvent::ShortcutOverride && hasActiveFocus()) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && hasActiveFocus()) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QQuickItem::event(event);
}

void ShortcutCaptureArea::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (event->isAutoRepeat()) return;
    const auto shortcut = captureKeyPress(event->nativeVirtualKey(), event->modifiers());
    // A refused key leaves the area armed, so Ctrl can go down first and K complete the shortcut.
    if (!shortcut) return;
    // Disarmed before the signal, so a handler of captured() already reads armed as false.
    setArmed(false);
    emit captured(shortcut->keyCode, double(shortcut->modifiers), QString::fromStdString(shortcut->label));
}

void ShortcutCaptureArea::focusOutEvent(QFocusEvent* event) {
    setArmed(false);
    QQuickItem::focusOutEvent(event);
}

}  // namespace kh
