/*
 * Combines the voice input, the audio devices and the Bluetooth link into one snapshot for the
 * view. refresh() reads every source, updates the device rows, builds the link's action text and
 * then compares the result with the stored snapshot; it emits changed() only if something differs.
 * Link signals arrive through a paced call, while user actions refresh directly. Each source is an
 * optional callback with a fallback value, and the link may be null. The getters read the stored
 * snapshot, so between two refreshes they agree with each other.
 */
#include "ui/device/legacy_device_model.h"

#include "base/to_qstring.h"
#include "device/link/ble_manager.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "ui/device/device_rules.h"
#include "ui/kit/theme.h"
#include "voice/capture/hotkey_match.h"

namespace kh {

// Unlike discoveryRows(), this keeps devices of unknown kind and leaves badge and signalHelp
// empty. The divider compares ids with the last row's, and an empty list never reaches
// rows.back().
std::vector<DiscoveryRow> legacyRows(const std::vector<DiscoveredDevice>& devices) {
    std::vector<DiscoveryRow> rows;
    for (const DiscoveredDevice& d : devices) {
        const device_ui::Look signal = device_ui::legacySignal(d.rssi);
        DiscoveryRow row;
        row.id = d.id;
        row.name = device_ui::shownName(d.name, "KestreliaStick Device");
        row.signalText = signal.text;
        row.signalSymbol = signal.symbol;
        row.signalColor = Theme::instance().color(signal.color);
        rows.push_back(std::move(row));
    }
    for (DiscoveryRow& row : rows)
        row.divider = row.id != rows.back().id;
    return rows;
}

LegacyDeviceModel::LegacyDeviceModel(BLEManager* link, Clock& clock, LegacyDeviceSources sources,
                                     QObject* parent)
    : QObject(parent),
      link_(link),
      pace_(clock, kPublishPace, [this] { refresh(); }),
      sources_(std::move(sources)) {
    if (link_) connect(link_, &BLEManager::changed, this, &LegacyDeviceModel::sourcesChanged);
    // refresh() stays silent when its snapshot is equal, and fixed texts such as those in texts()
    // are not part of it. The unconditional changed() makes the view read them again in the new
    // language.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        refresh();
        emit changed();
    });
    refresh();
}

LegacyDeviceModel::~LegacyDeviceModel() = default;

void LegacyDeviceModel::sourcesChanged() {
    pace_.request();
}

void LegacyDeviceModel::refresh() {
    // Each missing callback gets a neutral value: idle, configured, no inputs, device 0 and key
    // code 18. This way the model works with only some of the sources wired.
    const VoiceInputState voice = sources_.voiceState ? sources_.voiceState() : VoiceInputState::idle();
    const bool configured = sources_.voiceConfigured ? sources_.voiceConfigured() : true;
    std::vector<AudioInputDevice> inputs =
        sources_.inputDevices ? sources_.inputDevices() : std::vector<AudioInputDevice>{};
    const std::uint32_t selected = sources_.selectedDeviceId ? sources_.selectedDeviceId() : 0;
    const std::int64_t hotkey = sources_.hotkeyKeyCode ? sources_.hotkeyKeyCode() : 18;
    const BLEConnectionState state = link_ ? link_->connectionState() : BLEConnectionState::disconnected;
    // A null string stands for no name, so bleStatusText() can fall back to the state's own name.
    const QString name = link_ && link_->connectedDeviceName()
                             ? toQString(device_ui::shownName(*link_->connectedDeviceName(), ""))
                             : QString();
    // The list model signals its own changes, so the rows are not part of the comparison below.
    // New devices or signal strengths reach the view even when refresh() returns early.
    devices_.update(link_ ? legacyRows(link_->discoveredDevices()) : std::vector<DiscoveryRow>{});

    QString action;
    // A null link was mapped to disconnected above, so the other cases can use link_ without a
    // check.
    switch (state) {
        case BLEConnectionState::disconnected:
            break;
        case BLEConnectionState::scanning:
            // Counts the devices straight from the link. That matches the rows shown, because
            // legacyRows() drops none: three devices give "发现 3 台设备".
            action = link_->discoveredDevices().empty()
                         ? toQString(AppL10n::tr("搜索中..."))
                         : toQString(AppL10n::tr("发现 %@ 台设备", link_->discoveredDevices().size()));
            break;
        case BLEConnectionState::connecting:
            action = toQString(AppL10n::tr("连接中..."));
            break;
        case BLEConnectionState::connected:
            // Receiving is tested first, so the live text wins even before the first packet. With
            // 12 packets it reads "● 接收中 12 包" during reception and "12 包" afterwards; "已就绪"
            // appears while the count is 0.
            if (link_->isReceivingAudio())
                action = toQString(AppL10n::tr("● 接收中 %@ 包", link_->packetsReceived()));
            else if (link_->packetsReceived() == 0)
                action = toQString(AppL10n::tr("已就绪"));
            else
                action = toQString(AppL10n::tr("%@ 包", link_->packetsReceived()));
            break;
    }
    // The action text contains the packet count, so each new count seen here is published as a
    // change. The comparison must stay ahead of the assignments, since inputs is moved from below.
    if (voice == voice_ && configured == configured_ && inputs == inputs_ && selected == selected_ &&
        hotkey == hotkey_ && state == state_ && name == connectedName_ && action == actionText_)
        return;
    voice_ = voice;
    configured_ = configured;
    inputs_ = std::move(inputs);
    selected_ = selected;
    hotkey_ = hotkey;
    state_ = state;
    connectedName_ = name;
    actionText_ = action;
    ++publishCount_;
    emit changed();
}

QVariantMap LegacyDeviceModel::texts() const {
    return {
        {QStringLiteral("micTitle"), toQString(AppL10n::tr("麦克风"))},
        {QStringLiteral("inputDevice"), toQString(AppL10n::tr("输入设备"))},
        {QStringLiteral("unconfigured"), toQString(AppL10n::tr("请先在设置中配置豆包 ASR 密钥"))},
        {QStringLiteral("bleTitle"), toQString(AppL10n::tr("BLE Spindle"))},
    };
}

QVariantList LegacyDeviceModel::inputOptions() const {
    QVariantList out;
    // The value is the id cast to int, the same conversion as in selectedInput(), so the two can
    // be compared. selectInput() casts it back without loss: 3000000000 travels as -1294967296 and
    // returns as 3000000000.
    for (const AudioInputDevice& d : inputs_)
        out.push_back(QVariantMap{{QStringLiteral("title"), toQString(device_ui::shownName(d.name, d.uid))},
                                  {QStringLiteral("value"), static_cast<int>(d.id)}});
    return out;
}

int LegacyDeviceModel::selectedInput() const {
    return static_cast<int>(selected_);
}

QString LegacyDeviceModel::recordSymbol() const {
    // Only recording shows the stop symbol; processing and error keep the microphone, and
    // recordColor() makes the same split.
    return voice_.kind == VoiceInputState::Kind::recording ? QStringLiteral("stop.circle.fill")
                                                           : QStringLiteral("mic.circle.fill");
}

QColor LegacyDeviceModel::recordColor() const {
    return voice_.kind == VoiceInputState::Kind::recording ? Theme::instance().red()
                                                           : Theme::instance().accent();
}

QString LegacyDeviceModel::recordText() const {
    const std::string label = "⌥" + keyCodeToString(hotkey_);
    switch (voice_.kind) {
        case VoiceInputState::Kind::recording:
            return toQString(AppL10n::tr("停止录音 (%@)", label));
        case VoiceInputState::Kind::processing:
            return toQString(AppL10n::tr("识别中..."));
        // After an error the button offers to start again, just as when idle; the message itself
        // comes from errorText().
        case VoiceInputState::Kind::idle:
        case VoiceInputState::Kind::error:
            break;
    }
    return toQString(AppL10n::tr("开始录音 (%@)", label));
}

QString LegacyDeviceModel::errorText() const {
    return voice_.kind == VoiceInputState::Kind::error ? toQString(voice_.message) : QString();
}

QString LegacyDeviceModel::bleStatusText() const {
    // The name is shown only while connected. If the device has none, the translated state name
    // takes its place.
    if (state_ == BLEConnectionState::connected && !connectedName_.isEmpty()) return connectedName_;
    return toQString(AppL10n::tr(displayNameSource(state_)));
}

QColor LegacyDeviceModel::bleDotColor() const {
    switch (state_) {
        case BLEConnectionState::disconnected:
            return Theme::instance().secondary();
        case BLEConnectionState::connected:
            return Theme::instance().green();
        // Scanning and connecting, the two states in between, share this colour.
        default:
            return Theme::instance().orange();
    }
}

QString LegacyDeviceModel::bleActionText() const {
    return actionText_;
}

// Each label names what bleAction() does in the same state, so the two switches have to be changed
// together.
QString LegacyDeviceModel::bleButtonText() const {
    switch (state_) {
        case BLEConnectionState::scanning:
            return toQString(AppL10n::tr("停止扫描"));
        case BLEConnectionState::connected:
            return toQString(AppL10n::tr("断开"));
        case BLEConnectionState::connecting:
            return toQString(AppL10n::tr("取消"));
        case BLEConnectionState::disconnected:
            return toQString(AppL10n::tr("扫描设备"));
    }
    return {};
}

void LegacyDeviceModel::toggleRecording() {
    // Link signals are paced and the voice state is read only in refresh(), so the stored snapshot
    // may be old. Refreshing first lets the check below work on current values.
    refresh();
    if (processing()) return;
    if (sources_.toggleRecording) sources_.toggleRecording();
    // Publishes the new voice state right after the toggle.
    refresh();
}

void LegacyDeviceModel::selectInput(int id) {
    if (sources_.selectDevice) sources_.selectDevice(static_cast<std::uint32_t>(id));
    refresh();
}

void LegacyDeviceModel::bleAction() {
    if (!link_) return;
    // Decides by the link's present state, not the stored one, which can lag behind what is on
    // screen by the publishing pace.
    switch (link_->connectionState()) {
        case BLEConnectionState::scanning:
            link_->stopScan();
            break;
        case BLEConnectionState::connected:
        // Disconnecting also abandons an attempt that is still under way, which is what the cancel
        // label promises.
        case BLEConnectionState::connecting:
            link_->disconnect();
            break;
        case BLEConnectionState::disconnected:
            link_->startScan();
            break;
    }
    refresh();
}

void LegacyDeviceModel::connectDevice(const QString& deviceId) {
    if (!link_) return;
    const std::string id = deviceId.toStdString();
    // A copy, because connecting may change the link's list while the loop still holds a reference
    // into it.
    const std::vector<DiscoveredDevice> found = link_->discoveredDevices();
    for (const DiscoveredDevice& d : found)
        if (d.id == id) {
            link_->connect(d);
            break;
        }
    // Runs for an unknown id as well, which brings an outdated list up to date.
    refresh();
}

}  // namespace kh
