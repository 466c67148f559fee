#pragma once
// The Accessibility repair screen shown at start instead of the main content when the wizard is
// not due but the process may not type into other applications. It asks for the permission or
// opens the desktop's accessibility settings, looks at the trust again after a request, whenever
// the desktop announces a change and whenever the application becomes active, and hands over to
// the main content by itself 0.6 s after the trust returns. The hand-over runs once, whichever way
// the screen ends. A press that could change nothing says why and what to do instead.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "base/clock.h"

namespace kh {

class Accessibility;

struct AccessibilityRepairServices {
    Accessibility* trust = nullptr;  // absent: never trusted
    Clock* clock = nullptr;          // required
    // Opens the desktop's accessibility settings; false when there is none to open.
    std::function<bool()> openAccessibilitySettings;
    // Under Wayland: the session's hotkey and typing ways and what the user must do, in the
    // language of the moment (empty or absent on X11).
    std::function<QString()> sessionNote;
    std::function<void()> onFinish;
};

class AccessibilityRepairModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(bool granted READ granted NOTIFY stateChanged)
    Q_PROPERTY(bool helpShown READ helpShown NOTIFY stateChanged)
    Q_PROPERTY(bool waylandNoteShown READ waylandNoteShown CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY stateChanged)
    // Under the buttons: why the last press changed nothing and what to do instead (empty: none).
    Q_PROPERTY(QString note READ note NOTIFY stateChanged)
    Q_PROPERTY(QVariant texts READ texts NOTIFY languageRevisionChanged)

public:
    static constexpr Millis kFinishDelay{600};

    explicit AccessibilityRepairModel(AccessibilityRepairServices services, QObject* parent = nullptr);
    ~AccessibilityRepairModel() override;

    bool granted() const { return granted_; }
    bool helpShown() const { return hasReturnedFromSettings_ && !granted_; }
    bool waylandNoteShown() const { return !sessionNote().isEmpty(); }
    QString title() const;
    QString symbol() const;
    QString note() const;
    QVariant texts() const;
    bool finished() const { return finished_; }

    // The screen came on screen.
    Q_INVOKABLE void shown();
    // The application became active.
    Q_INVOKABLE void activated();
    // The desktop announced that the trust may have changed.
    void trustChanged() { refreshPermission(); }
    Q_INVOKABLE void requestPermission();
    Q_INVOKABLE void openSettings();
    // "继续" and "稍后处理".
    Q_INVOKABLE void finish();

signals:
    void stateChanged();
    void languageRevisionChanged();

private:
    // What the last press met: nothing to say, no settings to open, or a request not granted.
    enum class Note { none, noSettings, notGranted };

    QString sessionNote() const { return s_.sessionNote ? s_.sessionNote() : QString(); }
    void refreshPermission();

    AccessibilityRepairServices s_;
    Note note_ = Note::none;
    bool granted_ = false;
    bool hasReturnedFromSettings_ = false;
    bool finished_ = false;
    std::optional<TimerId> finishTimer_;
};

}  // namespace kh
