/*
 * Turns the pad's stored preferences into what the panel shows and sends a changed one to the
 * device. A press or slider move writes only the settings store; the store's change signal then
 * comes back through settingChanged, which decides whether the device hears of it, so changes by
 * the user and by the link take one path. The microphone choice is the exception, as its setter
 * pushes the configuration itself. Without a link the stored values are still shown, but the
 * device controls refuse input.
 */
#include "ui/device/pad_preferences_model.h"

#include <QTimer>

#include <algorithm>

#include "base/settings.h"
#include "base/to_qstring.h"
#include "device/link/ble_manager.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "ui/device/device_rules.h"

namespace kh {

namespace {

QVariantMap option(const std::string& title, int value) {
    return {{QStringLiteral("title"), toQString(title)}, {QStringLiteral("value"), value}};
}

}  // namespace

PadPreferencesModel::PadPreferencesModel(BLEManager* link, SettingsStore& settings, Clock& clock,
                                         PadPreferenceSources sources, QObject* parent)
    : QObject(parent), link_(link), settings_(settings), clock_(clock), sources_(std::move(sources)) {
    connect(&settings_, &SettingsStore::changed, this, &PadPreferencesModel::settingChanged);
    // Only the lifecycle is read from the link: its other changes publish nothing.
    if (link_)
        connect(link_, &BLEManager::changed, this, [this] {
            // The link's signal covers more than the lifecycle, so the cached flag is compared
            // first and the panel is published only when the controls switch between usable and
            // not.
            if (deviceControlsEnabled() == controlsEnabled_) return;
            controlsEnabled_ = deviceControlsEnabled();
            emit changed();
        });
    controlsEnabled_ = deviceControlsEnabled();
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, &PadPreferencesModel::changed);
    inputDevicesChanged();
}

QVariantMap PadPreferencesModel::texts() const {
    return {
        {QStringLiteral("buzzerTitle"), toQString(AppL10n::tr("设备提示音"))},
        {QStringLiteral("buzzerDetail"), toQString(AppL10n::tr("审批/任务提示"))},
        {QStringLiteral("ledTitle"), toQString(AppL10n::tr("指示灯亮度"))},
        {QStringLiteral("ledDetail"), toQString(AppL10n::tr("状态灯/睡眠提示"))},
        {QStringLiteral("micTitle"), toQString(AppL10n::tr("麦克风选择"))},
        {QStringLiteral("micDetail"), toQString(AppL10n::tr("设备 A 键录音来源"))},
        {QStringLiteral("currentMic"), toQString(AppL10n::tr("当前系统麦克风"))},
        {QStringLiteral("micNote"),
         toQString(AppL10n::tr(
             "跟随系统默认输入设备。如需切换，请在 系统设置 → 声音 → 输入 中选择；蓝牙麦（AirPods "
             "等）激活有 1-3s 延迟且限 16kHz。"))},
    };
}

// A missing link counts as not connected. Callers that got true may therefore use link_ without a
// null check of their own.
bool PadPreferencesModel::deviceControlsEnabled() const {
    return link_ && link_->deviceLifecycle().kind == DeviceLifecycleState::Kind::memorizedConnected;
}

bool PadPreferencesModel::muted() const {
    return settings_.boolValue("buzzerMuted", false);
}

int PadPreferencesModel::volume() const {
    // Clamped while still 64 bits wide, so an oversized stored number cannot wrap in the cast: 250
    // gives 100 and -5 gives 0.
    return static_cast<int>(std::clamp<std::int64_t>(settings_.intValue("buzzerVolumePercent", 60), 0, 100));
}

QString PadPreferencesModel::volumeText() const {
    return QString::number(settings_.intValue("buzzerVolumePercent", 60)) + QLatin1Char('%');
}

QString PadPreferencesModel::muteSymbol() const {
    return muted() ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill");
}

QString PadPreferencesModel::muteHelp() const {
    return muted() ? toQString(AppL10n::tr("取消静音")) : toQString(AppL10n::tr("静音"));
}

QString PadPreferencesModel::muteAccessibleName() const {
    return muted() ? toQString(AppL10n::tr("取消设备提示音静音")) : toQString(AppL10n::tr("设备提示音静音"));
}

QVariantList PadPreferencesModel::ledOptions() const {
    return {option(AppL10n::tr("关闭"), 0), option(AppL10n::tr("弱"), 8), option(AppL10n::tr("标准"), 32),
            option(AppL10n::tr("亮"), 70)};
}

// Returned as stored: a brightness between the four steps, say 50, equals none of the values in
// ledOptions.
int PadPreferencesModel::ledValue() const {
    return static_cast<int>(settings_.intValue("ledBrightnessPercent", 32));
}

QVariantList PadPreferencesModel::micOptions() const {
    return {option(AppL10n::tr("设备麦克风"), 0), option(AppL10n::tr("系统麦克风"), 1)};
}

int PadPreferencesModel::micSource() const {
    return settings_.intValue("micSourceMode", 0) == 1 ? 1 : 0;
}

// Tries the cached default input first. An id of 0, a missing id or one that is not in the list
// falls back to the first device, and an empty list gives the "none found" text.
QString PadPreferencesModel::systemMicName() const {
    if (devices_.empty()) return toQString(AppL10n::tr("未检测到输入设备"));
    if (defaultInput_ && *defaultInput_ != 0) {
        const auto it = std::find_if(devices_.begin(), devices_.end(),
                                     [&](const AudioInputDevice& d) { return d.id == *defaultInput_; });
        if (it != devices_.end()) return toQString(it->name);
    }
    return toQString(devices_.front().name);
}

void PadPreferencesModel::inputDevicesChanged() {
    devices_ = sources_.inputDevices ? sources_.inputDevices() : std::vector<AudioInputDevice>{};
    defaultInput_ = sources_.defaultInputId ? sources_.defaultInputId() : std::nullopt;
    emit changed();
}

// Writes the setting only; the command to the device follows from settingChanged.
void PadPreferencesModel::toggleMute() {
    if (!deviceControlsEnabled()) return;
    settings_.set("buzzerMuted", !muted());
}

void PadPreferencesModel::setVolume(double value) {
    if (!deviceControlsEnabled()) return;
    // A slider step that lands on the shown value changes nothing.
    const int stepped = device_ui::steppedVolume(value);
    // Compared with the raw stored number: with 60 stored, a slider value of 53 steps to 60 and is
    // dropped, while 47 steps to 40 and is stored.
    if (stepped == settings_.intValue("buzzerVolumePercent", 60)) return;
    settings_.set("buzzerVolumePercent", stepped);
}

void PadPreferencesModel::setLed(int value) {
    if (!deviceControlsEnabled() || value == ledValue()) return;
    settings_.set("ledBrightnessPercent", value);
}

void PadPreferencesModel::setMicSource(int source) {
    if (!micEnabled()) return;
    const int raw = source == 1 ? 1 : 0;
    // The model is the timer's context, so the call is dropped if the model is destroyed before
    // the event loop runs it. The mode is stored before the push, so a configuration built from
    // the settings already carries it.
    QTimer::singleShot(0, this, [this, raw] {
        settings_.set("micSourceMode", raw);
        if (sources_.pushConfig) sources_.pushConfig();
        emit changed();
    });
}

// The link check comes first, so a true result also proves link_ is not null, which settingChanged
// relies on. Inside the echo window a changed setting may be the device's own report, and sending
// it would return the value to where it came from.
bool PadPreferencesModel::mayWrite() const {
    return deviceControlsEnabled() && clock_.now() >= BLEManager::devicePreferenceEchoSuppressedUntil();
}

void PadPreferencesModel::settingChanged(const QString& key) {
    if (key == QLatin1String("buzzerMuted")) {
        // Muting is sent as volume 0 while the stored percentage stays untouched, so with 60
        // stored, muting sends 0 and unmuting sends 60 again.
        if (mayWrite())
            link_->sendBuzzerVolume(
                muted() ? 0 : device_ui::limitPercent(settings_.intValue("buzzerVolumePercent", 60)));
    } else if (key == QLatin1String("buzzerVolumePercent")) {
        // A volume changed while muted is stored but not sent, as it would make the device
        // audible; the unmute sends it later.
        if (mayWrite() && !muted())
            link_->sendBuzzerVolumePreview(
                device_ui::limitPercent(settings_.intValue("buzzerVolumePercent", 60)));
    } else if (key == QLatin1String("ledBrightnessPercent")) {
        if (mayWrite()) link_->sendLedBrightness(device_ui::limitPercent(ledValue()));
    } else if (key != QLatin1String("micSourceMode")) {
        return;
    }
    // Reached for the four panel settings even when nothing was sent, because the shown values
    // changed all the same. Other keys returned above.
    emit changed();
}

}  // namespace kh
