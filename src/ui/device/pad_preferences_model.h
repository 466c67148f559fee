#pragma once
// View model of the pad's "设备偏好" panel: buzzer volume and mute, status-light brightness in four
// steps, and the microphone the device's A key records with. The three device values live in the
// settings, which the device link rewrites when the device reports its own values; every change
// of them, from the user or from the link, runs the change handlers, which send only while the
// remembered device is connected and the link's echo window has passed. A sent percentage is
// limited to 0…100. The system microphone's name comes from a cached default-input id, read again
// when the audio devices change.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "voice/voice_types.h"

namespace kh {

class BLEManager;
class SettingsStore;

struct PadPreferenceSources {
    // The capture manager's input devices and the system's default input (a port round trip).
    std::function<std::vector<AudioInputDevice>()> inputDevices;
    std::function<std::optional<std::uint32_t>()> defaultInputId;
    // Sends the device configuration again (nothing without a connected device).
    std::function<void()> pushConfig;
};

class PadPreferencesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the device tab")
    Q_PROPERTY(QVariant texts READ texts NOTIFY changed)
    Q_PROPERTY(bool deviceControlsEnabled READ deviceControlsEnabled NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(int volume READ volume NOTIFY changed)
    Q_PROPERTY(QString volumeText READ volumeText NOTIFY changed)
    Q_PROPERTY(QString muteSymbol READ muteSymbol NOTIFY changed)
    Q_PROPERTY(QString muteHelp READ muteHelp NOTIFY changed)
    Q_PROPERTY(QString muteAccessibleName READ muteAccessibleName NOTIFY changed)
    Q_PROPERTY(QVariantList ledOptions READ ledOptions NOTIFY changed)
    Q_PROPERTY(int ledValue READ ledValue NOTIFY changed)
    Q_PROPERTY(QVariantList micOptions READ micOptions NOTIFY changed)
    Q_PROPERTY(int micSource READ micSource NOTIFY changed)
    Q_PROPERTY(bool micEnabled READ micEnabled NOTIFY changed)
    Q_PROPERTY(bool showsSystemMic READ showsSystemMic NOTIFY changed)
    Q_PROPERTY(QString systemMicName READ systemMicName NOTIFY changed)
public:
    PadPreferencesModel(BLEManager* link, SettingsStore& settings, Clock& clock, PadPreferenceSources sources,
                        QObject* parent = nullptr);

    QVariantMap texts() const;
    bool deviceControlsEnabled() const;
    bool muted() const;
    int volume() const;
    QString volumeText() const;
    QString muteSymbol() const;
    QString muteHelp() const;
    QString muteAccessibleName() const;
    QVariantList ledOptions() const;
    int ledValue() const;
    QVariantList micOptions() const;
    // 1: the system microphone; 0: the device's (every stored value but 1).
    int micSource() const;
    bool micEnabled() const { return !devices_.empty(); }
    bool showsSystemMic() const { return micSource() == 1; }
    QString systemMicName() const;

    Q_INVOKABLE void toggleMute();
    // A slider value: stored as the nearest multiple of 20.
    Q_INVOKABLE void setVolume(double value);
    Q_INVOKABLE void setLed(int value);
    // A segment of the microphone control: stored after the current event, then pushed.
    Q_INVOKABLE void setMicSource(int source);

    // The audio devices changed: the list and the default input are read again.
    void inputDevicesChanged();

signals:
    void changed();

private:
    void settingChanged(const QString& key);
    bool mayWrite() const;

    BLEManager* link_;
    SettingsStore& settings_;
    Clock& clock_;
    PadPreferenceSources sources_;
    std::vector<AudioInputDevice> devices_;
    std::optional<std::uint32_t> defaultInput_;
    bool controlsEnabled_ = false;
};

}  // namespace kh
