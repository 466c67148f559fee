/*
 * Turns the link's found devices into display rows and keeps a list model and a set of header and
 * empty-state texts in step with the link. Link signals go through a paced call to refresh(),
 * while user actions call refresh() directly so that their result shows at once. refresh() first
 * brings the rows up to date, then compares the link state, the Bluetooth problem and whether
 * there are devices with what was last published, and emits changed() if one differs. The text
 * getters work from that published state, whereas the scan actions ask the link itself.
 */
#include "ui/device/discovery_model.h"

#include "base/to_qstring.h"
#include "device/link/ble_manager.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "ui/device/device_rules.h"
#include "ui/kit/theme.h"

namespace kh {

// Keeps the order of the input. Texts and colour are resolved here, so a row is a finished
// snapshot that update() can compare by value. An empty result is fine for the divider pass, since
// rows.back() is reached only from inside the loop. With ids a, b, c the dividers come out true,
// true, false.
std::vector<DiscoveryRow> discoveryRows(const std::vector<DiscoveredDevice>& devices) {
    std::vector<DiscoveryRow> rows;
    for (const DiscoveredDevice& d : devices) {
        if (!d.type) continue;
        const device_ui::Look signal = device_ui::discoverySignal(d.rssi);
        DiscoveryRow row;
        row.id = d.id;
        row.name = device_ui::shownName(d.name, "KestreliaStick Device");
        row.badge = device_ui::kindBadge(d.type);
        row.signalText = signal.text;
        row.signalSymbol = signal.symbol;
        row.signalColor = Theme::instance().color(signal.color);
        row.signalHelp = device_ui::discoverySignalHelp(d.rssi);
        rows.push_back(std::move(row));
    }
    // A divider under every row except the one whose id is the last row's.
    for (DiscoveryRow& row : rows)
        row.divider = row.id != rows.back().id;
    return rows;
}

// ---------------------------------------------------------------------------------------------
// DiscoveryListModel

int DiscoveryListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DiscoveryListModel::data(const QModelIndex& index, int role) const {
    // Rejects foreign, stale or out-of-range indexes before the row number is used to index the
    // vector.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const DiscoveryRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case DeviceIdRole:
            return toQString(row.id);
        case Qt::DisplayRole:
        case NameRole:
            return toQString(row.name);
        case BadgeRole:
            return toQString(row.badge);
        case SignalTextRole:
            return toQString(row.signalText);
        case SignalSymbolRole:
            return toQString(row.signalSymbol);
        case SignalColorRole:
            return row.signalColor;
        case SignalHelpRole:
            return toQString(row.signalHelp);
        case DividerRole:
            return row.divider;
        default:
            return {};
    }
}

QHash<int, QByteArray> DiscoveryListModel::roleNames() const {
    return {{DeviceIdRole, "deviceId"},
            {NameRole, "name"},
            {BadgeRole, "badge"},
            {SignalTextRole, "signalText"},
            {SignalSymbolRole, "signalSymbol"},
            {SignalColorRole, "signalColor"},
            {SignalHelpRole, "signalHelp"},
            {DividerRole, "divider"}};
}

// Picks the smallest change that views can follow. Growth at the end keeps existing rows, and with
// them the view's scroll position and delegates, whereas a reset rebuilds everything.
void DiscoveryListModel::update(std::vector<DiscoveryRow> rows) {
    // The old ids must be a prefix of the new ones. Old a, b and new a, b, c passes; new b, a or
    // just a does not. An empty old list passes trivially, so the first devices arrive as an
    // insertion. The size test comes first because it keeps rows[i] in range in the loop.
    bool samePrefix = rows.size() >= rows_.size();
    for (std::size_t i = 0; samePrefix && i < rows_.size(); ++i)
        samePrefix = rows[i].id == rows_[i].id;
    if (!samePrefix) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    // Comparing whole rows leaves unchanged ones silent. When a device is appended, the former
    // last row gains its divider and is therefore announced here.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i] == rows[i]) continue;
        rows_[i] = rows[i];
        const QModelIndex at = index(static_cast<int>(i));
        // No role list is passed, which tells views that any role may have changed.
        emit dataChanged(at, at);
    }
    if (rows.size() > rows_.size()) {
        // The last index is inclusive: going from 3 rows to 5 announces 3 to 4. The call has to
        // come before rows_ grows and endInsertRows() after it, as Qt's model contract demands.
        beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows.size()) - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin() + static_cast<long>(rows_.size())),
                     std::make_move_iterator(rows.end()));
        endInsertRows();
    }
}

// ---------------------------------------------------------------------------------------------
// DiscoveryModel

DiscoveryModel::DiscoveryModel(BLEManager* link, Clock& clock, int width, bool showsPickAction,
                               QObject* parent)
    : QObject(parent),
      link_(link),
      pace_(clock, kPublishPace, [this] { refresh(); }),
      width_(width),
      showsPickAction_(showsPickAction) {
    if (link_) connect(link_, &BLEManager::changed, this, &DiscoveryModel::linkChanged);
    // Emptying the list first makes refresh() insert every row anew with texts in the new
    // language. The extra changed() is needed because refresh() does not compare texts, so title
    // and button would otherwise keep the old language.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        devices_.update({});
        refresh();
        emit changed();
    });
    // Fills the rows and state directly, so that the first reader does not have to wait for a link
    // signal.
    refresh();
}

DiscoveryModel::~DiscoveryModel() = default;

void DiscoveryModel::linkChanged() {
    pace_.request();
}

void DiscoveryModel::refresh() {
    const BLEConnectionState state = link_ ? link_->connectionState() : BLEConnectionState::disconnected;
    const BluetoothProblem problem = link_ ? link_->bluetoothProblem() : BluetoothProblem::none;
    // Has to be read before the update below, which may change the answer.
    const bool hadDevices = hasDevices();
    // The rows change before changed() goes out, so a handler that reads hasDevices sees the new
    // list.
    devices_.update(link_ ? discoveryRows(link_->discoveredDevices()) : std::vector<DiscoveryRow>{});
    if (state != state_ || problem != problem_ || hadDevices != hasDevices()) {
        state_ = state;
        problem_ = problem;
        emit changed();
    }
}

QString DiscoveryModel::title() const {
    return toQString(AppL10n::tr("发现设备"));
}

QString DiscoveryModel::closeHelp() const {
    return toQString(AppL10n::tr("关闭"));
}

QString DiscoveryModel::scanButtonText() const {
    return scanning() ? toQString(AppL10n::tr("停止扫描")) : toQString(AppL10n::tr("开始扫描"));
}

QString DiscoveryModel::emptySymbol() const {
    return problem_ == BluetoothProblem::none ? QStringLiteral("dot.radiowaves.left.and.right")
                                              : QStringLiteral("exclamationmark.triangle");
}

QString DiscoveryModel::emptyTitle() const {
    // A Bluetooth problem with a notice outranks the link state, here and in emptyMessage(), so
    // title and message always come from the same source.
    if (const auto notice = device_ui::bluetoothNotice(problem_)) return toQString(notice->title);
    switch (state_) {
        case BLEConnectionState::disconnected:
            return toQString(AppL10n::tr("准备扫描设备"));
        case BLEConnectionState::scanning:
            return toQString(AppL10n::tr("正在搜索附近设备…"));
        case BLEConnectionState::connecting:
            return toQString(AppL10n::tr("正在连接设备…"));
        case BLEConnectionState::connected:
            return toQString(AppL10n::tr("已连接"));
    }
    return {};
}

QString DiscoveryModel::emptyMessage() const {
    if (const auto notice = device_ui::bluetoothNotice(problem_)) return toQString(notice->message);
    switch (state_) {
        case BLEConnectionState::disconnected:
            return toQString(AppL10n::tr("打开设备并靠近 Mac"));
        case BLEConnectionState::scanning:
            return toQString(AppL10n::tr("请确认设备已开机并靠近 Mac"));
        case BLEConnectionState::connecting:
            return toQString(AppL10n::tr("请稍候"));
        case BLEConnectionState::connected:
            return {};
    }
    return {};
}

void DiscoveryModel::appear() {
    if (link_) link_->startScan();
    refresh();
}

void DiscoveryModel::disappear() {
    // Asks the link rather than scanning(), whose published value can lag behind by the publishing
    // pace. In other states, such as connecting, the link is left alone.
    if (link_ && link_->connectionState() == BLEConnectionState::scanning) link_->stopScan();
    refresh();
}

void DiscoveryModel::toggleScan() {
    // scanEnabled() stays true during a scan even if a problem is reported, so a running scan can
    // still be stopped.
    if (!link_ || !scanEnabled()) return;
    if (link_->connectionState() == BLEConnectionState::scanning)
        link_->stopScan();
    else
        link_->startScan();
    refresh();
}

// An id that is no longer in the list connects nothing, yet the refresh and the dismissal still
// follow. Without the pick action the host is not asked to close.
void DiscoveryModel::pick(const QString& deviceId) {
    if (link_) {
        const std::string id = deviceId.toStdString();
        // A copy: connecting may change the list.
        const std::vector<DiscoveredDevice> found = link_->discoveredDevices();
        for (const DiscoveredDevice& d : found)
            if (d.id == id) {
                link_->connect(d);
                break;
            }
    }
    refresh();
    if (showsPickAction_) emit dismissRequested();
}

void DiscoveryModel::close() {
    if (showsPickAction_) emit dismissRequested();
}

}  // namespace kh
