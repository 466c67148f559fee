/*
 * Turns the state of the Bluetooth link into the texts, colours and flags of one device card.
 * Everything displayed is computed afresh into a snapshot, which replaces the current one and is
 * announced only if it differs. Link changes reach that step through a pacing object, while theme
 * changes and user actions run it directly. Actions that test a flag refresh first, so they decide
 * on the link's present state and not on a snapshot that may lag behind it. Without a link the
 * card still computes, from fallback values.
 */
#include "ui/device/device_card_model.h"

#include "base/to_qstring.h"
#include "device/link/ble_manager.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "ui/device/device_rules.h"
#include "ui/kit/theme.h"

namespace kh {

namespace {

QColor color(ThemeColor role) {
    return Theme::instance().color(role);
}

const QString kArtwork = QStringLiteral("qrc:/qt/qml/Kh/Device/artwork/%1.svg");

}  // namespace

DeviceCardModel::DeviceCardModel(BLEManager* link, Clock& clock, FirmwareActions firmware, QObject* parent)
    : QObject(parent),
      link_(link),
      pace_(clock, kPublishPace, [this] { refresh(); }),
      firmware_(std::move(firmware)) {
    if (link_) connect(link_, &BLEManager::changed, this, &DeviceCardModel::linkChanged);
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        // This bypasses the comparison in refresh: texts() is not part of the snapshot, so its
        // translations need the signal even when the snapshot comes out equal.
        s_ = compute();
        emit changed();
    });
    connect(&Theme::instance(), &Theme::changed, this, &DeviceCardModel::refresh);
    // The first snapshot is taken without a signal, and later refreshes are compared with it.
    s_ = compute();
}

DeviceCardModel::~DeviceCardModel() = default;

void DeviceCardModel::linkChanged() {
    pace_.request();
}

void DeviceCardModel::refresh() {
    Shown next = compute();
    // An equal snapshot ends here, so bursts of link changes that alter nothing on the card cause
    // neither a signal nor a higher publishCount_.
    if (next == s_) return;
    s_ = std::move(next);
    ++publishCount_;
    emit changed();
}

bool DeviceCardModel::busy() const {
    return link_ && device_ui::firmwareBusy(link_->firmwareUpdateState);
}

DeviceCardModel::Shown DeviceCardModel::compute() const {
    using device_ui::CardAction;
    Shown s;
    const std::optional<std::string> remembered = link_ ? link_->memorizedDeviceName() : std::nullopt;
    const DeviceLifecycleState lifecycle =
        link_ ? link_->deviceLifecycle() : DeviceLifecycleState::of(DeviceLifecycleState::Kind::noMemory);
    const bool connected = link_ && link_->connectionState() == BLEConnectionState::connected;
    const bool firmwareBusy = busy();
    // The family follows the remembered name, not the connected one, so the card keeps its kind
    // while the device is away. It selects the title fallback and protocol wording, and gates the
    // transport and firmware parts below.
    s.padFamily = device_ui::isPadFamily(device_ui::familyOf(remembered));

    if (s.padFamily) {
        // The picture prefers the name of the device connected now and falls back to the
        // remembered one; the title below uses the remembered name alone.
        const std::optional<std::string> pictured =
            link_ && link_->connectedDeviceName() ? link_->connectedDeviceName() : remembered;
        const bool stick = device_ui::familyOf(pictured) == device_ui::DeviceFamily::tonewand;
        s.artwork = kArtwork.arg(stick ? QStringLiteral("tonewand") : QStringLiteral("dialix"));
        s.title = toQString(device_ui::shownName(remembered.value_or(""), "BM 声澜杖"));
    } else {
        s.artwork = kArtwork.arg(QStringLiteral("spindle"));
        s.title = toQString(device_ui::shownName(remembered.value_or(""), "Spindle"));
    }

    const device_ui::Look status = device_ui::cardStatus(lifecycle);
    s.statusText = toQString(status.text);
    s.statusColor = color(status.color);
    const std::uint8_t protocol = link_ ? link_->deviceProtocolVersion() : 0;
    const device_ui::Look proto =
        s.padFamily ? device_ui::dialixProtocol(protocol) : device_ui::spindleProtocol(protocol);
    s.protocolText = toQString(proto.text);
    s.protocolColor = color(proto.color);

    const CardAction action = device_ui::cardAction(lifecycle);
    s.actionLabel = toQString(device_ui::cardActionLabel(action));
    s.actionProminent = action == CardAction::reconnect;
    s.actionIsDisconnect = action == CardAction::disconnect;
    // A busy firmware update blocks the button only for the pad family, and even there not for
    // reconnect. During an update, disconnect is thus off for a pad device but on for a Spindle;
    // with no action the button is off for both.
    s.actionEnabled =
        action != CardAction::none && (!s.padFamily || action == CardAction::reconnect || !firmwareBusy);
    s.removeEnabled = !s.padFamily || !firmwareBusy;
    // Reconnecting needs working Bluetooth: without it the button is off and says why.
    if (action == CardAction::reconnect && link_) {
        // This comes after the general rule so that it can override it: a reconnect enabled above
        // is switched off again while there is a Bluetooth notice.
        if (const auto notice = device_ui::bluetoothNotice(link_->bluetoothProblem())) {
            s.actionEnabled = false;
            s.actionHelp = toQString(notice->title + " · " + notice->message);
        }
    }

    if (s.padFamily && link_) {
        // Visibility and enabling are separate: a connected tonewand of hardware revision 13 or
        // later shows the entry, but it stays disabled until the characteristics are ready and the
        // protocol version is at least 5.
        s.transportVisible = lifecycle.kind == DeviceLifecycleState::Kind::memorizedConnected &&
                             link_->isConnectedTonewand() && link_->deviceHardwareRevision() >= 13;
        s.transportEnabled = link_->characteristicsReady() && link_->deviceProtocolVersion() >= 5;
        if (link_->versionMismatchMessage()) s.mismatchText = toQString(*link_->versionMismatchMessage());
    }

    if (connected) {
        s.liveVisible = true;
        const device_ui::Look live =
            device_ui::liveRow(link_->isReceivingAudio(), link_->packetsReceived(), link_->bytesReceived());
        s.liveText = toQString(live.text);
        s.liveSymbol = toQString(live.symbol);
        s.liveColor = color(live.color);
        if (!link_->characteristicsReady()) s.discoveringText = toQString(AppL10n::tr("· 特征发现中…"));
    }

    // Both family and connection must fit: a remembered name outside the pad family hides the
    // firmware section even if a tonewand is connected.
    if (s.padFamily && connected && link_->isConnectedTonewand()) {
        s.firmwareVisible = true;
        const TonewandFirmwareUpdateState state = link_->firmwareUpdateState;
        const std::optional<AppVersion> offered =
            firmware_.offeredVersion ? firmware_.offeredVersion() : std::nullopt;
        s.firmwareVersionText = toQString(device_ui::firmwareVersionText(link_->tonewandFirmwareVersion()));
        // The state alone is not enough, since the text needs a version to name; without an
        // offered one it stays unset.
        if (state == TonewandFirmwareUpdateState::available && offered)
            s.offerText = toQString(AppL10n::tr("可更新至 %@", offered->description()));
        s.updateEnabled = !link_->isReceivingAudio();
        const device_ui::FirmwareRow row =
            device_ui::firmwareRow(state, link_->firmwareUpdateProgress, offered.has_value());
        s.firmwareRowKind = static_cast<int>(row.kind);
        s.firmwareRowText = toQString(row.text);
        s.firmwareRowColor = color(row.color);
        // -1 stands for a row without progress, which keeps it distinct from a real progress of 0.
        s.firmwareProgress = row.progress.value_or(-1);
        s.firmwareCancellable = row.cancellable;
        s.firmwareNote = toQString(row.note);
    }
    return s;
}

QVariantMap DeviceCardModel::texts() const {
    return {
        {QStringLiteral("remove"), toQString(AppL10n::tr("移除设备"))},
        {QStringLiteral("cancel"), toQString(AppL10n::tr("取消"))},
        {QStringLiteral("moreActions"), toQString(AppL10n::tr("更多操作"))},
        {QStringLiteral("transport"), toQString(AppL10n::tr("运输模式"))},
        {QStringLiteral("removeTitle"), toQString(AppL10n::tr("移除后将断开连接并清除设备记忆，确定？"))},
        {QStringLiteral("transportTitle"), toQString(AppL10n::tr("进入运输模式？"))},
        {QStringLiteral("transportMessage"),
         toQString(AppL10n::tr("设备将断开电池并完全关机。开机时，请先长按侧面 SW1 约 1 秒（或插入 USB "
                               "充电），再按任意键。"))},
        {QStringLiteral("transportConfirm"), toQString(AppL10n::tr("进入运输模式"))},
        {QStringLiteral("update"), toQString(AppL10n::tr("更新固件"))},
        {QStringLiteral("cancelUpdate"), toQString(AppL10n::tr("取消更新"))},
        {QStringLiteral("check"), toQString(AppL10n::tr("检查更新"))},
    };
}

void DeviceCardModel::setOnScreen(bool onScreen) {
    if (onScreen == onScreen_) return;
    onScreen_ = onScreen;
    emit onScreenChanged();
    // Only the change from hidden to visible triggers this, because repeated calls with the same
    // value return above.
    if (onScreen_) appear();
}

void DeviceCardModel::appear() {
    // The firmware check is requested only for a connected tonewand, but the snapshot is refreshed
    // in every case.
    if (link_ && link_->connectionState() == BLEConnectionState::connected && link_->isConnectedTonewand() &&
        firmware_.refresh)
        firmware_.refresh();
    refresh();
}

void DeviceCardModel::act() {
    if (!link_) return;
    // The paced snapshot may be older than the link, so the flag tested next is recomputed first;
    // a button that has since become disabled then does nothing.
    refresh();
    if (!s_.actionEnabled) return;
    // The action is derived again from the link and not from the label, so cancelling a reconnect,
    // cancelling a wait and disconnecting all end in the same call.
    switch (device_ui::cardAction(link_->deviceLifecycle())) {
        case device_ui::CardAction::none:
            break;
        case device_ui::CardAction::cancelReconnect:
        case device_ui::CardAction::cancelWait:
        case device_ui::CardAction::disconnect:
            link_->disconnect();
            break;
        case device_ui::CardAction::reconnect:
            link_->reconnectRemembered();
            break;
    }
    refresh();
}

void DeviceCardModel::remove() {
    if (!link_) return;
    // Removal is checked against a fresh snapshot too, so an update that has just begun on a pad
    // device still blocks forgetting it.
    refresh();
    if (!s_.removeEnabled) return;
    link_->forgetDevice();
    refresh();
}

void DeviceCardModel::enterTransportMode() {
    if (!link_) return;
    refresh();
    // Both flags are needed, as a visible entry can be disabled. What follows is only a request
    // for confirmation, not the switch itself.
    if (!s_.transportVisible || !s_.transportEnabled) return;
    link_->requestDeviceTransportModeConfirmation();
}

void DeviceCardModel::startUpdate() {
    // The firmware callbacks are optional; with an empty one the call reduces to a refresh.
    if (firmware_.start) firmware_.start();
    refresh();
}

void DeviceCardModel::cancelUpdate() {
    if (firmware_.cancel) firmware_.cancel();
    refresh();
}

void DeviceCardModel::checkForUpdate() {
    if (firmware_.refresh) firmware_.refresh();
    refresh();
}

}  // namespace kh
