/*
 * Builds the device tab from five child models that share one clock, and keeps the state that
 * decides which parts of the page show. Link changes pass through the paced call to refresh, which
 * copies the family, the no-memory flag and the Bluetooth problem into members; getters read
 * those, and changed tells the views to read again. Adding a device starts in add, which opens the
 * discovery sheet or first asks about replacing; confirmReplace or cancelReplace settles that
 * question. Settings and language changes emit changed without pacing.
 */
#include "ui/device/device_tab_model.h"

#include "base/settings.h"
#include "base/to_qstring.h"
#include "device/link/ble_manager.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"

namespace kh {

// The initializers read parts_, not the parameter, which has been moved from by then. This relies
// on parts_ being declared before clock_, and clock_ before pace_, which is built with it.
DeviceTabModel::DeviceTabModel(DeviceTabParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), clock_(parts_.clock ? *parts_.clock : Clock::instance()) {
    SettingsStore& settings = parts_.settings ? *parts_.settings : SettingsStore::standard();
    card_ = std::make_unique<DeviceCardModel>(parts_.link, clock_, parts_.firmware);
    preferences_ = std::make_unique<PadPreferencesModel>(parts_.link, settings, clock_, parts_.pad);
    intro_ = std::make_unique<InputModeIntroModel>(parts_.installer, clock_);
    discovery_ = std::make_unique<DiscoveryModel>(parts_.link, clock_, DiscoveryModel::kSheetWidth, true);
    legacy_ = std::make_unique<LegacyDeviceModel>(parts_.link, clock_, parts_.legacy);
    connect(discovery_.get(), &DiscoveryModel::dismissRequested, this, &DeviceTabModel::dismissDiscovery);
    if (parts_.link) connect(parts_.link, &BLEManager::changed, this, &DeviceTabModel::linkChanged);
    // useNewUI reads the store on each call, so there is no copy to update here and the signal is
    // enough.
    connect(&settings, &SettingsStore::changed, this, [this](const QString& key) {
        if (key == QLatin1String("useNewDeviceTabUI")) emit changed();
    });
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        // The revision is raised before either signal, so a view that reads it in response sees
        // the new number. The texts are looked up in their getters and follow once changed is
        // emitted.
        ++languageRevision_;
        emit changed();
        emit languageRevisionChanged();
    });
    // Replaces the members' defaults with the link's present state, since no change signal may
    // come for a device that is already remembered.
    refresh();
}

DeviceTabModel::~DeviceTabModel() = default;

// A missing value or one that is not a boolean, such as the number 0, keeps the new layout.
bool DeviceTabModel::useNewUI() const {
    SettingsStore& settings = parts_.settings ? *parts_.settings : SettingsStore::standard();
    // Only an explicit false selects the legacy page.
    const auto raw = settings.raw("useNewDeviceTabUI");
    return !(raw && raw->is_boolean() && !raw->get<bool>());
}

void DeviceTabModel::linkChanged() {
    pace_.request();
}

// Without a link the result is family other, nothing remembered and no Bluetooth problem.
void DeviceTabModel::refresh() {
    const auto family = device_ui::familyOf(parts_.link ? parts_.link->memorizedDeviceName() : std::nullopt);
    const bool noMemory =
        !parts_.link || parts_.link->deviceLifecycle().kind == DeviceLifecycleState::Kind::noMemory;
    const BluetoothProblem problem = parts_.link ? parts_.link->bluetoothProblem() : BluetoothProblem::none;
    // Signals are sent only when one of the three values differs, so packet counts or a new
    // reconnect attempt do not make the whole tab read again.
    if (family == family_ && noMemory == noMemory_ && problem == bluetoothProblem_) return;
    family_ = family;
    noMemory_ = noMemory;
    bluetoothProblem_ = problem;
    emit changed();
}

QString DeviceTabModel::bluetoothTitle() const {
    const auto notice = device_ui::bluetoothNotice(bluetoothProblem_);
    return notice ? toQString(notice->title) : QString();
}

QString DeviceTabModel::bluetoothMessage() const {
    const auto notice = device_ui::bluetoothNotice(bluetoothProblem_);
    return notice ? toQString(notice->message) : QString();
}

QVariantMap DeviceTabModel::texts() const {
    return {
        {QStringLiteral("remembered"), toQString(AppL10n::tr("已记忆设备"))},
        {QStringLiteral("preferences"), toQString(AppL10n::tr("设备偏好"))},
        {QStringLiteral("scenes"), toQString(AppL10n::tr("情景模式"))},
        {QStringLiteral("voiceMode"), toQString(AppL10n::tr("语音操作"))},
        {QStringLiteral("intro"), toQString(AppL10n::tr("输入模式介绍"))},
        {QStringLiteral("addFirst"), toQString(AppL10n::tr("添加第一台设备"))},
        {QStringLiteral("addHint"), toQString(AppL10n::tr("打开设备并靠近 Mac，即可开始扫描。"))},
        {QStringLiteral("add"), toQString(AppL10n::tr("添加设备"))},
        {QStringLiteral("padBadge"), toQString(AppL10n::tr("BM dav"))},
        {QStringLiteral("replaceTitle"), toQString(AppL10n::tr("替换现有设备？"))},
        {QStringLiteral("replace"), toQString(AppL10n::tr("替换设备"))},
        {QStringLiteral("cancel"), toQString(AppL10n::tr("取消"))},
        {QStringLiteral("clickTitle"), toQString(AppL10n::tr("单击说话"))},
        {QStringLiteral("clickText"), toQString(AppL10n::tr("双击 A 键开始录音，再单击 A 键停止。"))},
        {QStringLiteral("holdTitle"), toQString(AppL10n::tr("按住说话"))},
        {QStringLiteral("holdText"),
         toQString(AppL10n::tr("长按 A 键开始录音，松开停止。单击 A 键发送回车。"))},
    };
}

// The stored label is the raw device name and is cleaned here; a name with nothing visible left is
// shown as Spindle.
QString DeviceTabModel::replaceMessage() const {
    if (!pendingReplaceLabel_) return {};
    return toQString(AppL10n::tr(
        "您当前已记忆设备「%@」。继续添加新设备将断开并清除旧设备记忆，同时只能记忆一台外接设备。",
        device_ui::shownName(*pendingReplaceLabel_, "Spindle")));
}

// The section is held through a QPointer: it is not owned, and the pointer turns null when the
// object is destroyed.
void DeviceTabModel::setSceneSection(QObject* section) {
    if (sceneSection_ == section) return;
    sceneSection_ = section;
    emit sceneSectionChanged();
}

void DeviceTabModel::add() {
    // The lifecycle is asked directly because noMemory_ may lag behind the link by the publishing
    // pace.
    const bool noMemory =
        !parts_.link || parts_.link->deviceLifecycle().kind == DeviceLifecycleState::Kind::noMemory;
    if (noMemory) {
        showDiscovery_ = true;
    } else {
        // A null link counts as no memory, so the link is valid here. Setting the label is what
        // makes replacePending true.
        pendingReplaceLabel_ = parts_.link->memorizedDeviceName().value_or("Spindle");
    }
    emit changed();
}

void DeviceTabModel::confirmReplace() {
    // Checked again because the device may have been forgotten while the confirmation was open.
    if (parts_.link && parts_.link->deviceLifecycle().kind != DeviceLifecycleState::Kind::noMemory)
        parts_.link->forgetDevice();
    pendingReplaceLabel_.reset();
    showDiscovery_ = true;
    refresh();
    // Needed besides refresh, which compares neither the sheet flag nor the pending label and may
    // return without a signal.
    emit changed();
}

void DeviceTabModel::cancelReplace() {
    pendingReplaceLabel_.reset();
    emit changed();
}

// Reached from the sheet itself and from the discovery model's dismissRequested; the guard makes a
// second call do nothing.
void DeviceTabModel::dismissDiscovery() {
    if (!showDiscovery_) return;
    showDiscovery_ = false;
    emit changed();
}

}  // namespace kh
