#pragma once
// View model of the remembered device's card: the pad-family card (Dialix pad or Tonewand stick,
// with the firmware area for a connected Tonewand, the transport mode and the mismatch message)
// or the Spindle card for every other device. Status, protocol and live rows follow the link's
// tables; the controls that would disconnect or forget the device are disabled while the firmware
// is busy. The link's changes (the packet counters change with every audio packet) are published
// at most ten times a second, and only when a shown value changed.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/paced_call.h"
#include "updates/update_types.h"

namespace kh {

class BLEManager;

// The firmware update's operations and the release its last check chose; each may be empty.
struct FirmwareActions {
    std::function<void()> refresh;
    std::function<void()> start;
    std::function<void()> cancel;
    std::function<std::optional<AppVersion>()> offeredVersion;  // the chosen release's latest version
};

class DeviceCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the device tab")
    Q_PROPERTY(bool padFamily READ padFamily NOTIFY changed)
    Q_PROPERTY(QString artwork READ artwork NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString protocolText READ protocolText NOTIFY changed)
    Q_PROPERTY(QColor protocolColor READ protocolColor NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(bool actionEnabled READ actionEnabled NOTIFY changed)
    // Why the action cannot be taken now (no Bluetooth adapter, ...); empty when it can.
    Q_PROPERTY(QString actionHelp READ actionHelp NOTIFY changed)
    Q_PROPERTY(bool actionProminent READ actionProminent NOTIFY changed)
    Q_PROPERTY(bool actionIsDisconnect READ actionIsDisconnect NOTIFY changed)
    Q_PROPERTY(bool removeEnabled READ removeEnabled NOTIFY changed)
    Q_PROPERTY(bool transportVisible READ transportVisible NOTIFY changed)
    Q_PROPERTY(bool transportEnabled READ transportEnabled NOTIFY changed)
    Q_PROPERTY(QString mismatchText READ mismatchText NOTIFY changed)
    Q_PROPERTY(bool liveVisible READ liveVisible NOTIFY changed)
    Q_PROPERTY(QString liveText READ liveText NOTIFY changed)
    Q_PROPERTY(QString liveSymbol READ liveSymbol NOTIFY changed)
    Q_PROPERTY(QColor liveColor READ liveColor NOTIFY changed)
    Q_PROPERTY(QString discoveringText READ discoveringText NOTIFY changed)
    Q_PROPERTY(bool firmwareVisible READ firmwareVisible NOTIFY changed)
    Q_PROPERTY(QString firmwareVersionText READ firmwareVersionText NOTIFY changed)
    Q_PROPERTY(QString offerText READ offerText NOTIFY changed)
    Q_PROPERTY(bool updateEnabled READ updateEnabled NOTIFY changed)
    // 0 none, 1 activity, 2 progress, 3 verifying, 4 succeeded, 5 retry.
    Q_PROPERTY(int firmwareRowKind READ firmwareRowKind NOTIFY changed)
    Q_PROPERTY(QString firmwareRowText READ firmwareRowText NOTIFY changed)
    Q_PROPERTY(QColor firmwareRowColor READ firmwareRowColor NOTIFY changed)
    // The progress fraction; below 0 for an endless bar.
    Q_PROPERTY(double firmwareProgress READ firmwareProgress NOTIFY changed)
    Q_PROPERTY(bool firmwareCancellable READ firmwareCancellable NOTIFY changed)
    Q_PROPERTY(QString firmwareNote READ firmwareNote NOTIFY changed)
    Q_PROPERTY(QVariant texts READ texts NOTIFY changed)
    // Whether the card is on screen now (the view binds it); each time it comes on screen a
    // connected Tonewand's firmware check runs.
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
public:
    static constexpr Millis kPublishPace{100};

    DeviceCardModel(BLEManager* link, Clock& clock, FirmwareActions firmware, QObject* parent = nullptr);
    ~DeviceCardModel() override;

    bool padFamily() const { return s_.padFamily; }
    QString artwork() const { return s_.artwork; }
    QString title() const { return s_.title; }
    QString statusText() const { return s_.statusText; }
    QColor statusColor() const { return s_.statusColor; }
    QString protocolText() const { return s_.protocolText; }
    QColor protocolColor() const { return s_.protocolColor; }
    QString actionLabel() const { return s_.actionLabel; }
    bool actionEnabled() const { return s_.actionEnabled; }
    QString actionHelp() const { return s_.actionHelp; }
    bool actionProminent() const { return s_.actionProminent; }
    bool actionIsDisconnect() const { return s_.actionIsDisconnect; }
    bool removeEnabled() const { return s_.removeEnabled; }
    bool transportVisible() const { return s_.transportVisible; }
    bool transportEnabled() const { return s_.transportEnabled; }
    QString mismatchText() const { return s_.mismatchText; }
    bool liveVisible() const { return s_.liveVisible; }
    QString liveText() const { return s_.liveText; }
    QString liveSymbol() const { return s_.liveSymbol; }
    QColor liveColor() const { return s_.liveColor; }
    QString discoveringText() const { return s_.discoveringText; }
    bool firmwareVisible() const { return s_.firmwareVisible; }
    QString firmwareVersionText() const { return s_.firmwareVersionText; }
    QString offerText() const { return s_.offerText; }
    bool updateEnabled() const { return s_.updateEnabled; }
    int firmwareRowKind() const { return s_.firmwareRowKind; }
    QString firmwareRowText() const { return s_.firmwareRowText; }
    QColor firmwareRowColor() const { return s_.firmwareRowColor; }
    double firmwareProgress() const { return s_.firmwareProgress; }
    bool firmwareCancellable() const { return s_.firmwareCancellable; }
    QString firmwareNote() const { return s_.firmwareNote; }
    // The fixed texts of the card: buttons, menu, confirmations.
    QVariantMap texts() const;

    bool onScreen() const { return onScreen_; }
    // Coming on screen (false to true) runs `appear`.
    void setOnScreen(bool onScreen);
    // The card came on screen: a connected Tonewand's firmware check runs.
    Q_INVOKABLE void appear();
    // The lifecycle's action button: cancel reconnecting or waiting, reconnect, or disconnect.
    Q_INVOKABLE void act();
    // "移除设备" in the remove confirmation.
    Q_INVOKABLE void remove();
    // "进入运输模式" in the transport-mode alert.
    Q_INVOKABLE void enterTransportMode();
    Q_INVOKABLE void startUpdate();
    Q_INVOKABLE void cancelUpdate();
    Q_INVOKABLE void checkForUpdate();

    // Publishes the link's state now.
    void refresh();
    // How many times a change was published (the benchmark's count).
    int publishCount() const { return publishCount_; }

signals:
    void changed();
    void onScreenChanged();

private:
    struct Shown {
        bool padFamily = false;
        QString artwork, title, statusText;
        QColor statusColor;
        QString protocolText;
        QColor protocolColor;
        QString actionLabel, actionHelp;
        bool actionEnabled = false, actionProminent = false, actionIsDisconnect = false;
        bool removeEnabled = true, transportVisible = false, transportEnabled = false;
        QString mismatchText;
        bool liveVisible = false;
        QString liveText, liveSymbol;
        QColor liveColor;
        QString discoveringText;
        bool firmwareVisible = false;
        QString firmwareVersionText, offerText;
        bool updateEnabled = false;
        int firmwareRowKind = 0;
        QString firmwareRowText;
        QColor firmwareRowColor;
        double firmwareProgress = -1;
        bool firmwareCancellable = false;
        QString firmwareNote;
        bool operator==(const Shown&) const = default;
    };
    Shown compute() const;
    void linkChanged();
    bool busy() const;

    BLEManager* link_;
    PacedCall pace_;
    FirmwareActions firmware_;
    Shown s_;
    int publishCount_ = 0;
    bool onScreen_ = false;
};

}  // namespace kh
