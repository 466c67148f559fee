#pragma once
// View model of the shortcuts page: the hotkey switch, the key label ("⌥1") and the two warnings
// (the hotkey is not active; no default microphone), in that order. The microphone answer is the
// audio device port's cached default input, read when the page is shown, never while drawing.

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "ui/settings_pages/settings_page_base.h"

namespace kh {

struct ShortcutsPageSources {
    std::function<bool()> hotkeyEnabled;
    std::function<void(bool)> setHotkeyEnabled;
    std::function<std::int64_t()> hotkeyKeyCode;
    std::function<bool()> hotkeyActive;
    std::function<bool()> hasDefaultInput;
};

class ShortcutsPageModel : public SettingsPageBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString enableTitle READ enableTitle NOTIFY changed)
    Q_PROPERTY(QString enableDetail READ enableDetail NOTIFY changed)
    Q_PROPERTY(bool hotkeyEnabled READ hotkeyEnabled NOTIFY changed)
    Q_PROPERTY(QString keyTitle READ keyTitle NOTIFY changed)
    Q_PROPERTY(QString keyLabel READ keyLabel NOTIFY changed)
    Q_PROPERTY(bool showAccessibilityWarning READ showAccessibilityWarning NOTIFY changed)
    Q_PROPERTY(QString accessibilityWarning READ accessibilityWarning NOTIFY changed)
    Q_PROPERTY(QString accessibilityHelp READ accessibilityHelp NOTIFY changed)
    Q_PROPERTY(bool showMicrophoneWarning READ showMicrophoneWarning NOTIFY changed)
    Q_PROPERTY(QString microphoneWarning READ microphoneWarning NOTIFY changed)
public:
    explicit ShortcutsPageModel(ShortcutsPageSources sources, QObject* parent = nullptr);

    QString title() const;
    QString enableTitle() const;
    QString enableDetail() const;
    bool hotkeyEnabled() const;
    QString keyTitle() const;
    QString keyLabel() const;
    bool showAccessibilityWarning() const;
    QString accessibilityWarning() const;
    QString accessibilityHelp() const;
    bool showMicrophoneWarning() const { return !hasDefaultInput_; }
    QString microphoneWarning() const;
    // "accessibility" and "microphone", as shown, top to bottom.
    QStringList warnings() const;

    Q_INVOKABLE void setHotkeyEnabled(bool on);
    // The page is shown: the microphone answer is taken again.
    Q_INVOKABLE void pageShown();
    // The hotkey manager published a change (its active state, a setting).
    void sourcesChanged() { emit changed(); }

private:
    ShortcutsPageSources sources_;
    bool hasDefaultInput_ = true;
};

}  // namespace kh
