#pragma once
// View model of the shortcuts page: the hotkey switch, the key label ("⌥1"), the ways the hotkey
// and typing take in this session, the two warnings (the hotkey is not active; no default
// microphone), in that order, and, where the desktop gives us no shortcut, the toggle command
// with how to bind it on GNOME, KDE and sway. The microphone answer is the audio device port's
// cached default input and the session's ways the start-up capability report, both read when the
// page is shown, never while drawing.

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/input_session.h"

#include "ui/settings_pages/settings_page_base.h"

namespace kh {

struct ShortcutsPageSources {
    std::function<bool()> hotkeyEnabled;
    std::function<void(bool)> setHotkeyEnabled;
    std::function<std::int64_t()> hotkeyKeyCode;
    std::function<bool()> hotkeyActive;
    std::function<bool()> hasDefaultInput;
    // The session's hotkey and typing ways as found at start; none: not known (nothing shown).
    std::function<std::optional<InputCapabilities>()> inputCapabilities;
    // Puts a text on the clipboard (the command's copy button).
    std::function<void(const std::string&)> copyText;
    // The key the desktop bound, as it names it ("Alt+3"); empty: the stored key is the one.
    std::function<std::string()> boundKeyDescription;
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
    Q_PROPERTY(QString keySpoken READ keySpoken NOTIFY changed)
    Q_PROPERTY(bool showAccessibilityWarning READ showAccessibilityWarning NOTIFY changed)
    Q_PROPERTY(QString accessibilityWarning READ accessibilityWarning NOTIFY changed)
    Q_PROPERTY(QString accessibilityHelp READ accessibilityHelp NOTIFY changed)
    Q_PROPERTY(bool showMicrophoneWarning READ showMicrophoneWarning NOTIFY changed)
    Q_PROPERTY(QString microphoneWarning READ microphoneWarning NOTIFY changed)
    Q_PROPERTY(bool showInputWays READ showInputWays NOTIFY changed)
    Q_PROPERTY(QString sessionLine READ sessionLine NOTIFY changed)
    // "快捷键方式：…", "文字输入方式：…"
    Q_PROPERTY(QString hotkeyWayLine READ hotkeyWayLine NOTIFY changed)
    Q_PROPERTY(QString typingWayLine READ typingWayLine NOTIFY changed)
    Q_PROPERTY(bool showToggleCommand READ showToggleCommand NOTIFY changed)
    Q_PROPERTY(QString toggleCommandTitle READ toggleCommandTitle NOTIFY changed)
    Q_PROPERTY(QString toggleCommandNote READ toggleCommandNote NOTIFY changed)
    Q_PROPERTY(QString toggleCommand READ toggleCommand CONSTANT)
    Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY changed)
    // [{desktop, text}], the running desktop's first.
    Q_PROPERTY(QVariantList examples READ examples NOTIFY changed)
public:
    explicit ShortcutsPageModel(ShortcutsPageSources sources, QObject* parent = nullptr);

    QString title() const;
    QString enableTitle() const;
    QString enableDetail() const;
    bool hotkeyEnabled() const;
    QString keyTitle() const;
    QString keyLabel() const;
    // The key label as a screen reader speaks it ("Left Alt 1").
    QString keySpoken() const;
    bool showAccessibilityWarning() const;
    QString accessibilityWarning() const;
    QString accessibilityHelp() const;
    bool showMicrophoneWarning() const { return !hasDefaultInput_; }
    QString microphoneWarning() const;

    bool showInputWays() const { return capabilities_.has_value(); }
    QString sessionLine() const;
    QString hotkeyWay() const;
    QString typingWay() const;
    QString hotkeyWayLine() const;
    QString typingWayLine() const;
    bool showToggleCommand() const;
    QString toggleCommandTitle() const;
    QString toggleCommandNote() const;
    QString toggleCommand() const;
    QString copyLabel() const;
    QVariantList examples() const;

    Q_INVOKABLE void setHotkeyEnabled(bool on);
    // The page is shown: the microphone answer is taken again.
    Q_INVOKABLE void pageShown();
    // "复制命令": the toggle command onto the clipboard; the button then reads "已复制".
    Q_INVOKABLE void copyToggleCommand();
    // The hotkey manager published a change (its active state, a setting).
    void sourcesChanged() { emit changed(); }

private:
    ShortcutsPageSources sources_;
    bool hasDefaultInput_ = true;
    std::optional<InputCapabilities> capabilities_;
    bool copied_ = false;
};

}  // namespace kh
