/*
 * Turns raw link values into what the device tab shows: names, signal strengths, lifecycle,
 * protocol versions, packet counts and firmware states become texts, symbols and theme colours.
 * The functions keep no state, so a caller has to ask again when a value or the language changes.
 * cardStatus and cardAction switch over the same lifecycle kinds and cardActionLabel words the
 * action that cardAction chose, so a new kind touches the first two and a new action the last two.
 * The final two functions bring numbers into range.
 */
#include "ui/device/device_rules.h"

#include <algorithm>
#include <cmath>

#include "base/text_utf8.h"
#include "device/link/ble_gatt_profile.h"
#include "l10n/app_l10n.h"

namespace kh::device_ui {

// The Tonewand test comes first, so a name that passes it never reaches the Dialix one. The Dialix
// prefix is compared case by case: "Dialix 2" is dialix, "dialix 2" is other.
DeviceFamily familyOf(const std::optional<std::string>& name) {
    if (!name || name->empty()) return DeviceFamily::other;
    if (isTonewandName(*name)) return DeviceFamily::tonewand;
    if (name->starts_with("Dialix")) return DeviceFamily::dialix;
    return DeviceFamily::other;
}

// Each separator takes several bytes in UTF-8, so sep.size() bytes are replaced by one space. The
// search restarts from the front each time and ends because every pass removes one separator and
// adds none.
std::string shownName(const std::string& name, const std::string& fallback) {
    std::string shown = utf8::stripControls(utf8::sanitize(name));
    // Line and paragraph separators would break the one-line rows as well.
    for (const std::string_view sep : {std::string_view("\u2028"), std::string_view("\u2029")})
        for (auto at = shown.find(sep); at != std::string::npos; at = shown.find(sep))
            shown.replace(at, sep.size(), " ");
    // The trimmed copy only decides whether something visible is left; the returned name keeps its
    // outer spaces.
    return utf8::trim(shown).empty() ? fallback : shown;
}

// 0 means no reading and must be tested first, since it would otherwise pass the -65 test and look
// like a good signal. The limits belong to the better band: -65 is green, -70 plain orange, -75
// orange with the warning symbol, -76 red.
Look discoverySignal(int rssi) {
    if (rssi == 0) return {AppL10n::tr("信号未知"), "wifi.slash", ThemeColor::secondary};
    if (rssi >= -65) return {AppL10n::tr("信号良好"), "wifi", ThemeColor::green};
    if (rssi >= -70) return {AppL10n::tr("信号一般"), "wifi", ThemeColor::orange};
    if (rssi >= -75) return {AppL10n::tr("信号一般"), "wifi.exclamationmark", ThemeColor::orange};
    return {AppL10n::tr("信号较弱"), "wifi.exclamationmark", ThemeColor::red};
}

std::string discoverySignalHelp(int rssi) {
    if (rssi == 0) return AppL10n::tr("信号强度未知");
    return AppL10n::tr("信号强度 %@ dBm", rssi);
}

// An absent type gives no badge at all, while every known type other than dialix is labelled
// Spindle.
std::string kindBadge(const std::optional<DeviceType>& type) {
    if (!type) return {};
    if (*type == DeviceType::dialix) return AppL10n::tr("BM dav");
    return "Spindle";
}

// The switch names each problem and has no default, so compilers that check enum switches can
// point out a new enumerator; the return after it covers a value outside the list.
std::optional<BluetoothNotice> bluetoothNotice(BluetoothProblem problem) {
    switch (problem) {
        case BluetoothProblem::none:
            return std::nullopt;
        case BluetoothProblem::noAdapter:
            return BluetoothNotice{
                AppL10n::tr("未找到蓝牙适配器"),
                AppL10n::tr("这台电脑没有蓝牙适配器，无法扫描设备。接入蓝牙适配器后重新打开本 App。")};
        case BluetoothProblem::serviceNotRunning:
            return BluetoothNotice{
                AppL10n::tr("蓝牙服务未运行"),
                AppL10n::tr(
                    "已找到蓝牙适配器，但 BlueZ（bluetooth 服务）没有运行。启动该服务后重新打开本 App。")};
        case BluetoothProblem::unsupported:
            return BluetoothNotice{AppL10n::tr("蓝牙不可用"),
                                   AppL10n::tr("无法使用这台电脑的蓝牙，不能扫描设备。")};
        case BluetoothProblem::unauthorized:
            return BluetoothNotice{AppL10n::tr("无权使用蓝牙"),
                                   AppL10n::tr("请在系统设置中允许本 App 使用蓝牙。")};
        case BluetoothProblem::poweredOff:
            return BluetoothNotice{AppL10n::tr("蓝牙已关闭"), AppL10n::tr("打开蓝牙后即可扫描设备。")};
    }
    return std::nullopt;
}

// These bands differ from discoverySignal: -60 is orange here but green there. From -70 to -51 is
// orange, -71 is red and -50 is green. As there, 0 is caught first, or it would count as the
// strongest signal.
Look legacySignal(int rssi) {
    if (rssi == 0) return {"-- dBm", "wifi.slash", ThemeColor::secondary};
    const std::string text = std::to_string(rssi) + " dBm";
    if (rssi < -70) return {text, "wifi.exclamationmark", ThemeColor::red};
    if (rssi <= -51) return {text, "wifi", ThemeColor::orange};
    return {text, "wifi", ThemeColor::green};
}

// The symbol stays empty for every kind, as the card has just a text and a dot colour. Without a
// remembered device the text is empty too.
Look cardStatus(const DeviceLifecycleState& lifecycle) {
    using K = DeviceLifecycleState::Kind;
    switch (lifecycle.kind) {
        case K::noMemory:
            return {{}, {}, ThemeColor::secondary};
        case K::memorizedConnected:
            return {AppL10n::tr("已连接"), {}, ThemeColor::green};
        case K::memorizedReconnecting:
            return {AppL10n::tr("连接中 · 第 %@ 次", lifecycle.attempt), {}, ThemeColor::secondary};
        case K::memorizedWaiting:
            return {AppL10n::tr("等待设备出现 · 自动重连"), {}, ThemeColor::orange};
        case K::memorizedFailed:
            return {AppL10n::tr("未连接"), {}, ThemeColor::red};
    }
    return {};
}

// The pad needs exactly version 5, so both 4 and 6 turn red. Version 0 stands for not yet known
// and stays neutral instead of counting as a mismatch.
Look dialixProtocol(std::uint8_t version) {
    if (version == 0) return {AppL10n::tr("协议未知 · 需要 v%@", 5), {}, ThemeColor::secondary};
    // The cast passes a number, because std::uint8_t is normally a character type.
    return {AppL10n::tr("协议 v%@ · 需要 v%@", int(version), 5),
            {},
            version == 5 ? ThemeColor::secondary : ThemeColor::red};
}

// Unlike the pad's rule this is a minimum: 3 is red, while 4 and 5 are both accepted. Version 0 is
// shown as "?" and must be handled before the comparison, where it would turn red.
Look spindleProtocol(std::uint8_t version) {
    if (version == 0) return {AppL10n::tr("协议 v%@ / 要求 v%@", "?", 4), {}, ThemeColor::secondary};
    return {AppL10n::tr("协议 v%@ / 要求 v%@", int(version), 4),
            {},
            version < 4 ? ThemeColor::red : ThemeColor::secondary};
}

// Each remembered state offers one action, the one that leaves that state; none goes with an empty
// label.
CardAction cardAction(const DeviceLifecycleState& lifecycle) {
    using K = DeviceLifecycleState::Kind;
    switch (lifecycle.kind) {
        case K::noMemory:
            return CardAction::none;
        case K::memorizedReconnecting:
            return CardAction::cancelReconnect;
        case K::memorizedWaiting:
            return CardAction::cancelWait;
        case K::memorizedFailed:
            return CardAction::reconnect;
        case K::memorizedConnected:
            return CardAction::disconnect;
    }
    return CardAction::none;
}

std::string cardActionLabel(CardAction action) {
    switch (action) {
        case CardAction::none:
            return {};
        case CardAction::cancelReconnect:
            return AppL10n::tr("取消重连");
        case CardAction::cancelWait:
            return AppL10n::tr("取消等待");
        case CardAction::reconnect:
            return AppL10n::tr("重新连接");
        case CardAction::disconnect:
            return AppL10n::tr("断开");
    }
    return {};
}

// Receiving wins over the counts, even at 0 packets. Afterwards the totals stay visible until the
// packet count is 0 again. Whole kilobytes are rounded down: 1536 bytes give 1 KB, 1023 give 0,
// and a negative count is treated as 0.
Look liveRow(bool receiving, std::uint32_t packets, std::int64_t bytes) {
    if (receiving) return {AppL10n::tr("接收中 %@ 包", packets), "waveform", ThemeColor::green};
    if (packets > 0)
        return {AppL10n::tr("%@ 包 · %@ KB", packets, std::max<std::int64_t>(bytes, 0) / 1024),
                {},
                ThemeColor::secondary};
    return {AppL10n::tr("已就绪"), {}, ThemeColor::secondary};
}

// An empty version string counts as not read yet, so a bare "v" is never shown.
std::string firmwareVersionText(const std::optional<std::string>& version) {
    if (version && !version->empty()) return AppL10n::tr("固件 v%@", *version);
    return AppL10n::tr("固件版本读取中…");
}

FirmwareRow firmwareRow(TonewandFirmwareUpdateState state, std::optional<double> progress, bool hasRelease) {
    using S = TonewandFirmwareUpdateState;
    FirmwareRow row;
    switch (state) {
        // Neither state has a row: the default kind none is returned with no text.
        case S::unavailable:
        case S::available:
            break;
        case S::checking:
            row.kind = FirmwareRow::Kind::activity;
            row.text = AppL10n::tr("正在检查更新…");
            break;
        case S::downloading:
            row.kind = FirmwareRow::Kind::progress;
            row.text = AppL10n::tr("正在下载固件");
            row.cancellable = true;
            break;
        case S::transferring:
            row.kind = FirmwareRow::Kind::progress;
            row.cancellable = true;
            if (progress) {
                // Clamping keeps both the bar and the percentage within their range when the
                // reported value strays outside 0 to 1.
                const double fraction = std::clamp(*progress, 0.0, 1.0);
                row.progress = fraction;
                // Rounding down keeps 0.999 at 99 rather than announcing 100 early. The small
                // addend makes up for binary fractions: 0.29 * 100 comes out just below 29 and
                // would be floored to 28.
                std::string text =
                    AppL10n::tr("正在传输 %@%%", static_cast<int>(std::floor(fraction * 100 + 1e-9)));
                // The format's "%%" is a literal percent sign.
                for (auto at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1))
                    text.erase(at, 1);
                row.text = std::move(text);
            } else {
                row.text = AppL10n::tr("正在传输固件");
            }
            break;
        // Both states look the same to the user. cancellable keeps its default false here, unlike
        // in the download and transfer rows.
        case S::waitingForReboot:
        case S::verifying:
            row.kind = FirmwareRow::Kind::verifying;
            row.text = AppL10n::tr("正在验证固件");
            row.color = ThemeColor::orange;
            row.note = AppL10n::tr("更新期间请勿断开设备电源");
            break;
        case S::succeeded:
            row.kind = FirmwareRow::Kind::succeeded;
            row.text = AppL10n::tr("更新完成");
            row.color = ThemeColor::green;
            break;
        case S::cancelled:
            row.kind = FirmwareRow::Kind::retry;
            row.text = AppL10n::tr("更新已取消");
            break;
        case S::failed:
            row.kind = FirmwareRow::Kind::retry;
            // A failure without a chosen release is worded as a failed check, one with a release
            // as a failed update.
            row.text = hasRelease ? AppL10n::tr("固件更新失败") : AppL10n::tr("无法检查固件更新");
            row.color = ThemeColor::red;
            break;
    }
    return row;
}

// For example 49 gives 2.45 steps and becomes 40, 50 gives 2.5 and becomes 60, and 130 is cut to
// 100. NaN and infinities return 0 first, because converting them to int is undefined.
int steppedVolume(double value) {
    if (!std::isfinite(value)) return 0;
    const double steps = std::round(value / 20.0);  // halves away from zero
    return std::clamp(static_cast<int>(steps) * 20, 0, 100);
}

// The limit is applied at 64 bits, before narrowing: 300 becomes 100, whereas a bare cast would
// wrap it to 44.
std::uint8_t limitPercent(std::int64_t value) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 100));
}

}  // namespace kh::device_ui
