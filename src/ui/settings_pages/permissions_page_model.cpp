/*
 * Turns permission answers into list rows and the session's input capabilities into page texts.
 * refresh() drives it: it reads the quick answers at once, puts the probe's questions on the
 * page's queue and brings the result back as one array, which PermissionRows compares with what it
 * holds. A generation number and a shared liveness flag decide whether a late result may still be
 * applied. A row number is the numeric value of its PermissionKind, so the list, the answers array
 * and openSettings() index alike. Page getters build their texts on each read, and changed() has
 * QML read them again.
 */
#include "ui/settings_pages/permissions_page_model.h"

#include "base/serial_queue.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/kit/theme.h"
#include "ui/settings_pages/input_ways.h"

namespace kh {

namespace {

// Depends on the PermissionKind values being the row numbers, so reordering the enum reorders the
// list. A number outside the enum gives an empty label.
QString rowLabel(int row) {
    switch (static_cast<PermissionKind>(row)) {
        case PermissionKind::accessibility:
            return toQString(AppL10n::tr("辅助功能"));
        case PermissionKind::keyListening:
            return toQString(AppL10n::tr("快捷键监听"));
        case PermissionKind::microphone:
            return toQString(AppL10n::tr("麦克风"));
        case PermissionKind::notifications:
            return toQString(AppL10n::tr("通知"));
        case PermissionKind::bluetooth:
            return toQString(AppL10n::tr("蓝牙"));
    }
    return {};
}

QColor toneColor(settings_pages::WayTone tone) {
    const Theme& theme = Theme::instance();
    switch (tone) {
        case settings_pages::WayTone::ready:
            return theme.green();
        case settings_pages::WayTone::needsAction:
            return theme.orange();
        // Leaves the switch for the red return below, which also covers a value outside the enum.
        case settings_pages::WayTone::missing:
            break;
    }
    return theme.red();
}

}  // namespace

PermissionRows::PermissionRows(QObject* parent) : QAbstractListModel(parent) {}

// The list is flat: a valid parent is a row, and rows have no children. The root's count is the
// size of the fixed array, five even before the first answers arrive.
int PermissionRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(granted_.size());
}

QVariant PermissionRows::data(const QModelIndex& index, int role) const {
    // Must come before the array access below, which is not bounds-checked.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const bool granted = granted_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case labelRole:
            return rowLabel(index.row());
        case grantedRole:
            return granted;
        case statusRole:
            return status(index.row());
        case dotColorRole:
            return granted ? Theme::instance().green() : Theme::instance().red();
        case buttonRole:
            return toQString(AppL10n::tr("在系统设置打开"));
        case buttonNameRole:
            // Joins the label and the state, so this role changes whenever the status does. That
            // is why both setters announce it along with statusRole.
            return toQString(AppL10n::tr("在系统设置打开%@，%@", rowLabel(index.row()).toStdString(),
                                         status(index.row()).toStdString()));
        default:
            return {};
    }
}

// A granted row reads as granted whatever Bluetooth problem is stored; the problem counts only
// while the Bluetooth row is not granted. The caller must pass a row within range.
QString PermissionRows::status(int row) const {
    if (granted_[static_cast<std::size_t>(row)]) return toQString(AppL10n::tr("已授权"));
    // Bluetooth that cannot work says why: no permission would not help there.
    if (static_cast<PermissionKind>(row) == PermissionKind::bluetooth) {
        switch (bluetoothProblem_) {
            case BluetoothProblem::noAdapter:
                return toQString(AppL10n::tr("无适配器"));
            case BluetoothProblem::serviceNotRunning:
                return toQString(AppL10n::tr("BlueZ 未运行"));
            case BluetoothProblem::unsupported:
                return toQString(AppL10n::tr("不可用"));
            case BluetoothProblem::poweredOff:
                return toQString(AppL10n::tr("已关闭"));
            // Neither value has a wording of its own: both leave the switch for the general "not
            // granted" text.
            case BluetoothProblem::unauthorized:
            case BluetoothProblem::none:
                break;
        }
    }
    return toQString(AppL10n::tr("未授权"));
}

QHash<int, QByteArray> PermissionRows::roleNames() const {
    return {{labelRole, "label"},       {grantedRole, "granted"}, {statusRole, "status"},
            {dotColorRole, "dotColor"}, {buttonRole, "button"},   {buttonNameRole, "buttonName"}};
}

// Compares row by row, so unchanged rows send no signal. If only row 2 goes from false to true,
// one dataChanged for row 2 is sent and its delegate alone is refreshed.
void PermissionRows::setGranted(const std::array<bool, 5>& granted) {
    for (std::size_t i = 0; i < granted.size(); ++i) {
        if (granted_[i] == granted[i]) continue;
        granted_[i] = granted[i];
        const QModelIndex at = index(static_cast<int>(i));
        // buttonRole and labelRole are left out because their texts do not depend on the granted
        // state.
        emit dataChanged(at, at, {grantedRole, statusRole, dotColorRole, buttonNameRole});
    }
}

void PermissionRows::setBluetoothProblem(BluetoothProblem problem) {
    if (problem == bluetoothProblem_) return;
    bluetoothProblem_ = problem;
    const QModelIndex at = index(static_cast<int>(PermissionKind::bluetooth));
    // The dot colour is not announced: it follows the granted flag, which this call leaves alone.
    emit dataChanged(at, at, {statusRole, buttonNameRole});
}

// Without a role list dataChanged covers all roles, so labels, states and dot colours are read
// again. This serves a language change and a theme change alike.
void PermissionRows::retranslate() {
    emit dataChanged(index(0), index(rowCount() - 1));
}

PermissionsPageModel::PermissionsPageModel(PermissionsPageSources sources, QObject* parent)
    : SettingsPageBase(parent),
      sources_(std::move(sources)),
      queue_(std::make_unique<SerialQueue>("settings.permissions")) {
    connect(this, &SettingsPageBase::languageRevisionChanged, &rows_, &PermissionRows::retranslate);
    connect(&Theme::instance(), &Theme::changed, &rows_, &PermissionRows::retranslate);
    // The hotkey and typing dots are page properties, not row data, so a theme change has to be
    // announced for the page as well as for the rows.
    connect(&Theme::instance(), &Theme::changed, this, &PermissionsPageModel::changed);
    // Fills the input ways at construction. The permission rows stay "not granted" until a
    // refresh() brings answers.
    readInputWays();
}

PermissionsPageModel::~PermissionsPageModel() {
    *alive_ = false;
    queue_.reset();
}

QString PermissionsPageModel::title() const {
    return toQString(AppL10n::tr("权限"));
}

// Without a capabilities source the stored value stays as it was, whereas a missing hotkey source
// counts as inactive.
void PermissionsPageModel::readInputWays() {
    if (sources_.inputCapabilities) capabilities_ = sources_.inputCapabilities();
    hotkeyActive_ = sources_.hotkeyActive && sources_.hotkeyActive();
}

QString PermissionsPageModel::inputWaysTitle() const {
    return toQString(AppL10n::tr("快捷键与文字输入"));
}

// Worked out afresh on each call from the two stored values, so the getters below agree with each
// other between two readInputWays() calls.
settings_pages::InputWays PermissionsPageModel::ways() const {
    return capabilities_ ? settings_pages::inputWays(*capabilities_, hotkeyActive_)
                         : settings_pages::InputWays{};
}

QString PermissionsPageModel::sessionLine() const {
    return toQString(ways().session);
}
QString PermissionsPageModel::hotkeyWayLabel() const {
    return toQString(AppL10n::tr("全局快捷键"));
}
QString PermissionsPageModel::hotkeyWay() const {
    return toQString(ways().hotkeyWay);
}
QString PermissionsPageModel::hotkeyNote() const {
    return toQString(ways().hotkeyNote);
}
QColor PermissionsPageModel::hotkeyDotColor() const {
    return toneColor(ways().hotkeyTone);
}
QString PermissionsPageModel::typingWayLabel() const {
    return toQString(AppL10n::tr("文字输入"));
}
QString PermissionsPageModel::typingWay() const {
    return toQString(ways().typingWay);
}
QString PermissionsPageModel::typingNote() const {
    return toQString(ways().typingNote);
}
QColor PermissionsPageModel::typingDotColor() const {
    return toneColor(ways().typingTone);
}

QStringList PermissionsPageModel::todo() const {
    QStringList out;
    for (const std::string& line : ways().todo)
        out << toQString(line);
    return out;
}

bool PermissionsPageModel::showToggleCommand() const {
    return capabilities_ && settings_pages::showsToggleCommand(*capabilities_, hotkeyActive_);
}
QString PermissionsPageModel::toggleCommand() const {
    // Converts as Latin-1, so the command constant has to stay within that character set to be
    // shown correctly.
    return QString::fromLatin1(kToggleRecordingCommand);
}
QString PermissionsPageModel::copyLabel() const {
    return copied_ ? toQString(AppL10n::tr("已复制")) : toQString(AppL10n::tr("复制命令"));
}
void PermissionsPageModel::copyToggleCommand() {
    // Returns before copied_ is set, so the label does not report a copy that was not made.
    if (!sources_.copyText) return;
    sources_.copyText(kToggleRecordingCommand);
    copied_ = true;
    emit changed();
}

// Works in two steps: the input ways, the copy label and the Bluetooth problem are updated at
// once, the granted flags when the queued job returns. A note left by openSettings() is kept.
void PermissionsPageModel::refresh() {
    readInputWays();
    copied_ = false;
    emit changed();
    // The main-thread answers are cached values of their owners; the others are round trips.
    const bool keys = sources_.keyListening && sources_.keyListening();
    const bool bluetooth = sources_.bluetoothOn && sources_.bluetoothOn();
    rows_.setBluetoothProblem(sources_.bluetoothProblem ? sources_.bluetoothProblem()
                                                        : BluetoothProblem::none);
    // Marks this refresh as the newest. If a second refresh takes number 2 before the result of
    // number 1 arrives, result 1 no longer matches and is dropped, so refreshed() is emitted for
    // result 2 alone.
    const unsigned generation = ++generation_;
    std::weak_ptr<bool> alive = alive_;
    PermissionProbe* probe = sources_.probe;
    // keys and bluetooth travel as copies, since their sources belong to the main thread and must
    // not be called from the queue. The job itself leaves rows_ and generation_ to the posted
    // step.
    queue_->post([this, probe, alive, generation, keys, bluetooth] {
        std::array<bool, 5> answers{};
        // A null probe yields false here and for the other two probe answers, rather than a crash.
        answers[static_cast<int>(PermissionKind::accessibility)] = probe && probe->accessibilityTrusted();
        answers[static_cast<int>(PermissionKind::keyListening)] = keys;
        answers[static_cast<int>(PermissionKind::microphone)] = probe && probe->microphoneAvailable();
        answers[static_cast<int>(PermissionKind::notifications)] = probe && probe->notificationServiceOwned();
        answers[static_cast<int>(PermissionKind::bluetooth)] = bluetooth;
        postTo(this, [this, alive, generation, answers] {
            auto live = alive.lock();
            // A failed lock means the page is already destroyed, a false flag that its destructor
            // has begun. Both are tested before generation_, because reading that member needs a
            // living page.
            if (!live || !*live || generation != generation_) return;
            rows_.setGranted(answers);
            emit refreshed();
        });
    });
}

QString PermissionsPageModel::settingsNote() const {
    if (!noPanel_) return {};
    switch (*noPanel_) {
        case PermissionKind::accessibility:
            return toQString(
                AppL10n::tr("这个桌面没有可以从这里打开的辅助功能设置。请在桌面自己的设置中打开辅助技术支持，"
                            "然后回到本页。"));
        case PermissionKind::keyListening:
            return toQString(AppL10n::tr(
                "这个桌面没有可以从这里打开的键盘设置。快捷键不起作用时，请在“快捷键”页换一个按键，"
                "或在桌面自己的快捷键设置中绑定 kestreliahost --toggle-recording。"));
        case PermissionKind::microphone:
            return toQString(
                AppL10n::tr("这个桌面没有可以从这里打开的声音设置。请接上麦克风，并在声音设置（例如 "
                            "pavucontrol）中选好输入设备，然后回到本页。"));
        case PermissionKind::notifications:
            return toQString(
                AppL10n::tr("这个桌面没有可以从这里打开的通知设置。请启动桌面的通知服务（例如 dunst 或 "
                            "xfce4-notifyd），然后回到本页。"));
        case PermissionKind::bluetooth:
            return toQString(
                AppL10n::tr("这个桌面没有可以从这里打开的蓝牙设置。请用桌面的蓝牙工具（例如 blueman 或 "
                            "bluetoothctl）打开蓝牙，然后回到本页。"));
    }
    return {};
}

void PermissionsPageModel::openSettings(int row) {
    // Keeps a row number from QML that is out of range from being cast to a PermissionKind.
    if (row < 0 || row >= rows_.rowCount()) return;
    const auto kind = static_cast<PermissionKind>(row);
    const auto command = sources_.probe ? sources_.probe->settingsPanelCommand(kind) : std::nullopt;
    // Needs both a command and a runner; lacking either, the row is remembered and settingsNote()
    // explains what to do instead.
    if (command && sources_.run) {
        sources_.run(*command);
        // A panel command that was run clears the note of an earlier button: after a microphone
        // press without a panel, a notifications press with one removes the microphone text.
        noPanel_.reset();
    } else {
        noPanel_ = kind;
    }
    emit changed();
}

}  // namespace kh
