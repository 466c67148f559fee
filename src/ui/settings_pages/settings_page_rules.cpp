/*
 * Turns key codes, byte counts, fractions and download or update states into the texts, colours
 * and button flags the settings pages show. The functions keep no state of their own, so a view
 * model can call them again on every read. Percentages in the model and update texts go through
 * the same clamping function, and sizes through one number formatter. Texts are looked up at the
 * call, so a caller has to ask again after a language change.
 */
#include "ui/settings_pages/settings_page_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "l10n/app_l10n.h"
#include "voice/capture/hotkey_match.h"

namespace kh::settings_pages {

std::string hotkeyKeyLabel(std::int64_t keyCode) {
    return "\u2325" + keyCodeToString(keyCode);
}

// "Alt+3" matches the prefix and leaves "3", giving "⌥3". "Alt+Shift+3" leaves "Shift+3", whose
// plus sign means another modifier, so the whole description is returned; so it is for a bare
// "Alt+", which leaves no key.
std::string boundHotkeyLabel(std::int64_t keyCode, const std::string& desktopDescription) {
    if (desktopDescription.empty()) return hotkeyKeyLabel(keyCode);
    const std::string alt = "alt+";
    const std::string head = desktopDescription.substr(0, alt.size());
    // The four-iterator form also compares lengths, so a description shorter than the prefix
    // simply does not match. The cast keeps bytes above 127 from reaching tolower as negative
    // values, which is undefined.
    const bool altOnly = std::equal(head.begin(), head.end(), alt.begin(), alt.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    const std::string key = altOnly ? desktopDescription.substr(alt.size()) : std::string();
    if (!key.empty() && key.find('+') == std::string::npos) return "\u2325" + key;
    return desktopDescription;
}

std::string spokenHotkeyLabel(const std::string& label) {
    const std::string option = "\u2325";
    // Sizes are in bytes: the sign takes three in UTF-8, so "⌥1" has four and is cut after the
    // third. A label that is the sign alone stays as it is.
    if (label.size() <= option.size() || label.compare(0, option.size(), option) != 0) return label;
    return "Left Alt " + label.substr(option.size());
}

namespace {

// to_chars ignores the locale, so the decimal mark is always a point. It writes no terminating
// zero, hence the string is built up to the returned end. The buffer is ample for the callers
// here: the largest 64-bit size in GB is "9223372036.85".
std::string fixed(double value, int digits) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string fileByteCount(std::int64_t bytes) {
    if (bytes < 0) bytes = 0;
    const double b = static_cast<double>(bytes);
    // Rounded to one decimal, 999.96 MB would read "1000.0 MB": such sizes are given in GB.
    if (b < 999'950'000.0) return fixed(b / 1e6, 1) + " MB";
    // The smallest size to get here, 999,950,000 bytes, is 0.99995 GB and reads "1.00 GB".
    return fixed(b / 1e9, 2) + " GB";
}

int wholePercent(double fraction) {
    // Written as a negation so that NaN also gives 0 instead of reaching the integer cast, where
    // it would be undefined.
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 100;
    // Cutting rather than rounding keeps 0.999 at 99, so 100 appears only once the fraction
    // reaches 1.
    return static_cast<int>(std::trunc(fraction * 100));
}

std::string modelStateText(ModelSet set, const ModelDownloadState& state) {
    using K = ModelDownloadState::Kind;
    const bool offline = set == ModelSet::offline;
    switch (state.kind) {
        case K::notDownloaded:
            return offline ? AppL10n::tr("模型未下载") : AppL10n::tr("流式模型未下载(本地走整段)");
        case K::downloading:
            return offline ? AppL10n::tr("离线模型下载中 %@%", wholePercent(state.progress))
                           : AppL10n::tr("流式模型下载中 %@%", wholePercent(state.progress));
        case K::verifying:
            return AppL10n::tr("校验中…");
        case K::ready:
            return offline ? AppL10n::tr("离线模型已就绪") : AppL10n::tr("流式模型已就绪");
        case K::failed:
            return offline ? AppL10n::tr("失败: %@", state.message) : AppL10n::tr("流式模型下载失败");
    }
    // Reached only by a kind that no case names; the text is then empty.
    return {};
}

DotTone modelStateTone(const ModelDownloadState& state) {
    using K = ModelDownloadState::Kind;
    switch (state.kind) {
        case K::downloading:
        case K::verifying:
            return DotTone::orange;
        case K::ready:
            return DotTone::green;
        case K::failed:
            return DotTone::red;
        case K::notDownloaded:
            break;
    }
    return DotTone::grey;
}

ModelButtons modelButtons(ModelSet set, const ModelDownloadState& state, bool downloadable) {
    using K = ModelDownloadState::Kind;
    switch (state.kind) {
        case K::ready:
            // Values in field order: redownload, remove, download. Removing stays possible even
            // when the set cannot be fetched again.
            return {downloadable, true, false};
        case K::failed:
            // After a failure both sets get the download button here, unlike in the not-downloaded
            // state.
            return {false, false, downloadable};
        case K::notDownloaded:
            // The offline set's download is offered by the model card above it.
            return {false, false, downloadable && set == ModelSet::streaming};
        case K::downloading:
        case K::verifying:
            break;
    }
    return {};
}

// Starts from an empty row and lets each state fill in only what it shows. States with work in
// progress set no action, so they have no button.
UpdateRow updateRow(const AppUpdateState& state) {
    using K = AppUpdateState::Kind;
    UpdateRow row;
    switch (state.kind) {
        case K::idle:
            row.text = AppL10n::tr("可检查新版本");
            row.action = UpdateRow::Action::check;
            row.button = AppL10n::tr("检查更新");
            break;
        case K::checking:
            row.text = AppL10n::tr("正在检查更新…");
            row.spinner = true;
            break;
        case K::upToDate:
            row.text = AppL10n::tr("已是最新版本");
            row.action = UpdateRow::Action::check;
            row.button = AppL10n::tr("再次检查");
            break;
        case K::available:
            row.text =
                AppL10n::tr("发现新版本 %@", state.version ? state.version->description() : std::string());
            row.action = UpdateRow::Action::download;
            row.button = AppL10n::tr("下载更新");
            break;
        case K::downloading:
            row.text = AppL10n::tr("正在下载更新…");
            row.progress = true;
            // The bar gets the fraction unclamped, while the percentage text is clamped and cut:
            // 0.427 gives "42%".
            row.fraction = state.fraction;
            row.percent = std::to_string(wholePercent(state.fraction)) + "%";
            break;
        case K::verifying:
            row.text = AppL10n::tr("正在校验更新…");
            row.spinner = true;
            break;
        case K::ready:
            row.text = AppL10n::tr("更新包已下载，安装包已打开");
            row.action = UpdateRow::Action::reopen;
            row.button = AppL10n::tr("重新打开安装包");
            break;
        case K::failed:
            // A key (a failure without details) reads in the current language; a text made
            // with its details is shown as it is.
            row.text = AppL10n::tr(state.text);
            row.failure = true;
            row.action = UpdateRow::Action::check;
            row.button = AppL10n::tr("检查更新");
            break;
    }
    return row;
}

}  // namespace kh::settings_pages
