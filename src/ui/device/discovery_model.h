#pragma once
// View model of the discovery list: the header with its scan button and optional close button,
// the found devices (without those of unknown kind) with their signal class, and the empty-state
// panel that follows the link state. It scans when its view comes on screen and, when the view
// leaves while the link is still scanning, stops the scan. Two hosts use it: the device tab's
// sheet (420 wide, with the pick action, which closes the sheet) and the first-run wizard (320
// wide, no pick action). Where this computer's Bluetooth cannot scan (no adapter, BlueZ not
// running, switched off ...) the empty state says why and the scan button is disabled. The link's
// changes are published at most ten times a second.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/paced_call.h"
#include "device/device_types.h"

namespace kh {

class BLEManager;

// One row of the list as shown.
struct DiscoveryRow {
    std::string id;
    std::string name;
    std::string badge;
    std::string signalText;
    std::string signalSymbol;
    QColor signalColor;
    std::string signalHelp;
    bool divider = false;
    bool operator==(const DiscoveryRow&) const = default;
};

// The found devices in the link's order, without those of unknown kind; every row but the last
// has a divider under it.
std::vector<DiscoveryRow> discoveryRows(const std::vector<DiscoveredDevice>& devices);

class DiscoveryListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by DiscoveryModel")
public:
    enum Role {
        DeviceIdRole = Qt::UserRole + 1,
        NameRole,
        BadgeRole,
        SignalTextRole,
        SignalSymbolRole,
        SignalColorRole,
        SignalHelpRole,
        DividerRole
    };
    Q_ENUM(Role)
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Moves to `rows`: appended rows are inserted, changed rows announced; any other change
    // (removals, a new order) resets the list.
    void update(std::vector<DiscoveryRow> rows);
    const std::vector<DiscoveryRow>& rows() const { return rows_; }

private:
    std::vector<DiscoveryRow> rows_;
};

class DiscoveryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the device tab or the wizard")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(int contentWidth READ contentWidth CONSTANT)
    Q_PROPERTY(bool showsPickAction READ showsPickAction CONSTANT)
    Q_PROPERTY(QString closeHelp READ closeHelp NOTIFY changed)
    Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
    Q_PROPERTY(QString scanButtonText READ scanButtonText NOTIFY changed)
    Q_PROPERTY(bool scanEnabled READ scanEnabled NOTIFY changed)
    Q_PROPERTY(bool hasDevices READ hasDevices NOTIFY changed)
    Q_PROPERTY(QString emptySymbol READ emptySymbol NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY changed)
    Q_PROPERTY(kh::DiscoveryListModel* devices READ devices CONSTANT)
public:
    static constexpr Millis kPublishPace{100};
    static constexpr int kSheetWidth = 420;
    static constexpr int kWizardWidth = 320;

    // `width` fixes the content's width (0: the container's); with `showsPickAction` a row's pick
    // and the close button emit `dismissRequested`. `link` may be null (nothing found, nothing done).
    DiscoveryModel(BLEManager* link, Clock& clock, int width, bool showsPickAction,
                   QObject* parent = nullptr);
    ~DiscoveryModel() override;

    QString title() const;
    int contentWidth() const { return width_; }
    bool showsPickAction() const { return showsPickAction_; }
    QString closeHelp() const;
    bool scanning() const { return state_ == BLEConnectionState::scanning; }
    QString scanButtonText() const;
    // A scan can start (or the running one stop): false while Bluetooth cannot scan.
    bool scanEnabled() const { return scanning() || problem_ == BluetoothProblem::none; }
    bool hasDevices() const { return devices_.rowCount() > 0; }
    QString emptySymbol() const;
    QString emptyTitle() const;
    QString emptyMessage() const;
    DiscoveryListModel* devices() { return &devices_; }

    // The view came on screen: a scan starts (the link refuses or defers it itself).
    Q_INVOKABLE void appear();
    // The view left the screen: a running scan stops.
    Q_INVOKABLE void disappear();
    Q_INVOKABLE void toggleScan();
    // A row was picked: the link connects to it, then the host's pick action runs.
    Q_INVOKABLE void pick(const QString& deviceId);
    Q_INVOKABLE void close();

    // Publishes the link's state now (the first build, user actions and tests).
    void refresh();

signals:
    void changed();
    // The pick action of the sheet: a row was picked or the close button pressed.
    void dismissRequested();

private:
    void linkChanged();

    BLEManager* link_;
    PacedCall pace_;
    int width_;
    bool showsPickAction_;
    BLEConnectionState state_ = BLEConnectionState::disconnected;
    BluetoothProblem problem_ = BluetoothProblem::none;
    DiscoveryListModel devices_;
};

}  // namespace kh
