#pragma once
// The key-taking part of the shortcut capture field: a click gives it the keyboard focus (armed),
// and every key press while it has the focus becomes a capture (key code, modifier bits, label).
// Every key is recorded, Escape, Return and Tab included; a modifier alone records nothing.

#include <QtQml/qqmlregistration.h>
#include <QQuickItem>

namespace kh {

class ShortcutCaptureArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool armed READ armed NOTIFY armedChanged)

public:
    explicit ShortcutCaptureArea(QQuickItem* parent = nullptr);
    bool armed() const { return armed_; }

signals:
    void captured(int keyCode, double modifiers, const QString& label);
    void armedChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setArmed(bool armed);
    bool armed_ = false;
};

}  // namespace kh
