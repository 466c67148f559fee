#pragma once
// View model of the legacy one-page device tab (shown while "useNewDeviceTabUI" is false): the
// microphone picker and the record button with the hotkey's label, and the Bluetooth section with
// the link state, its one action, the scan list and the stream counters. Changes are published at
// most ten times a second.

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
#include "base/paced_call.h"
#include "ui/device/discovery_model.h"
#include "voice/voice_types.h"

namespace kh {

class BLEManager;

struct LegacyDeviceSources {
    std::function<VoiceInputState()> voiceState;
    std::function<bool()> voiceConfigured;
    std::function<void()> toggleRecording;
    std::function<std::vector<AudioInputDevice>()> inputDevices;
    std::function<std::uint32_t()> selectedDeviceId;
    std::function<void(std::uint32_t id)> selectDevice;
    std::function<std::int64_t()> hotkeyKeyCode;
};

// The scan rows of the legacy list: every found device, "-- dBm" or "<n> dBm" with its symbol.
std::vector<DiscoveryRow> legacyRows(const std::vector<DiscoveredDevice>& devices);

class LegacyDeviceModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the device tab")
    Q_PROPERTY(QVariant texts READ texts NOTIFY changed)
    Q_PROPERTY(QVariantList inputOptions READ inputOptions NOTIFY changed)
    Q_PROPERTY(int selectedInput READ selectedInput NOTIFY changed)
    Q_PROPERTY(bool processing READ processing NOTIFY changed)
    Q_PROPERTY(QString recordSymbol READ recordSymbol NOTIFY changed)
    Q_PROPERTY(QColor recordColor READ recordColor NOTIFY changed)
    Q_PROPERTY(QString recordText READ recordText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool unconfigured READ unconfigured NOTIFY changed)
    Q_PROPERTY(QString bleStatusText READ bleStatusText NOTIFY changed)
    Q_PROPERTY(QColor bleDotColor READ bleDotColor NOTIFY changed)
    Q_PROPERTY(QString bleActionText READ bleActionText NOTIFY changed)
    Q_PROPERTY(QString bleButtonText READ bleButtonText NOTIFY changed)
    Q_PROPERTY(bool bleButtonRed READ bleButtonRed NOTIFY changed)
    Q_PROPERTY(bool showsList READ showsList NOTIFY changed)
    Q_PROPERTY(kh::DiscoveryListModel* devices READ devices CONSTANT)
public:
    static constexpr Millis kPublishPace{100};

    LegacyDeviceModel(BLEManager* link, Clock& clock, LegacyDeviceSources sources, QObject* parent = nullptr);
    ~LegacyDeviceModel() override;

    QVariantMap texts() const;
    QVariantList inputOptions() const;
    int selectedInput() const;
    bool processing() const { return voice_.kind == VoiceInputState::Kind::processing; }
    QString recordSymbol() const;
    QColor recordColor() const;
    QString recordText() const;
    QString errorText() const;
    bool unconfigured() const { return !configured_; }
    QString bleStatusText() const;
    QColor bleDotColor() const;
    QString bleActionText() const;
    QString bleButtonText() const;
    bool bleButtonRed() const { return state_ == BLEConnectionState::connected; }
    bool showsList() const { return state_ == BLEConnectionState::scanning && devices_.rowCount() > 0; }
    DiscoveryListModel* devices() { return &devices_; }

    // The record button and its shortcut: ignored while processing.
    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void selectInput(int id);
    // The Bluetooth section's one button: scan, stop, cancel or disconnect.
    Q_INVOKABLE void bleAction();
    Q_INVOKABLE void connectDevice(const QString& deviceId);

    // One of the sources changed: publish within kPublishPace.
    void sourcesChanged();
    void refresh();
    int publishCount() const { return publishCount_; }

signals:
    void changed();

private:
    BLEManager* link_;
    PacedCall pace_;
    LegacyDeviceSources sources_;
    DiscoveryListModel devices_;
    // What was last published.
    VoiceInputState voice_;
    bool configured_ = true;
    std::vector<AudioInputDevice> inputs_;
    std::uint32_t selected_ = 0;
    BLEConnectionState state_ = BLEConnectionState::disconnected;
    QString connectedName_;
    QString actionText_;
    std::int64_t hotkey_ = 18;
    int publishCount_ = 0;
};

}  // namespace kh
