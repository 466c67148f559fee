#include "ui/settings_pages/shortcuts_page_model.h"

#include "l10n/app_l10n.h"
#include "ui/settings_pages/settings_page_rules.h"
#include "voice/capture/hotkey_match.h"

namespace kh {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

ShortcutsPageModel::ShortcutsPageModel(ShortcutsPageSources sources, QObject* parent)
    : SettingsPageBase(parent), sources_(std::move(sources)) {
    hasDefaultInput_ = !sources_.hasDefaultInput || sources_.hasDefaultInput();
}

QString ShortcutsPageModel::title() const {
    return q(AppL10n::tr("快捷键"));
}
QString ShortcutsPageModel::enableTitle() const {
    return q(AppL10n::tr("启用全局快捷键"));
}
QString ShortcutsPageModel::enableDetail() const {
    return q(AppL10n::tr("关闭后不会响应系统全局快捷键。"));
}
bool ShortcutsPageModel::hotkeyEnabled() const {
    return !sources_.hotkeyEnabled || sources_.hotkeyEnabled();
}
QString ShortcutsPageModel::keyTitle() const {
    return q(AppL10n::tr("录音快捷键"));
}
QString ShortcutsPageModel::keyLabel() const {
    return q(settings_pages::hotkeyKeyLabel(sources_.hotkeyKeyCode ? sources_.hotkeyKeyCode()
                                                                   : kDefaultHotkeyKeyCode));
}
bool ShortcutsPageModel::showAccessibilityWarning() const {
    return !(sources_.hotkeyActive && sources_.hotkeyActive());
}
QString ShortcutsPageModel::accessibilityWarning() const {
    return q(AppL10n::tr("需要辅助功能权限，快捷键无法工作"));
}
QString ShortcutsPageModel::accessibilityHelp() const {
    return q(AppL10n::tr(
        "系统设置 → 隐私与安全性 → 辅助功能 → 勾选 BM 声澜助手。授予后本 App 会自动生效，无需重启。"));
}
QString ShortcutsPageModel::microphoneWarning() const {
    return q(AppL10n::tr("未检测到麦克风，语音输入功能无法使用"));
}

QStringList ShortcutsPageModel::warnings() const {
    QStringList out;
    for (auto w : settings_pages::shortcutWarnings(!showAccessibilityWarning(), hasDefaultInput_))
        out << (w == settings_pages::ShortcutWarning::accessibility ? QStringLiteral("accessibility")
                                                                    : QStringLiteral("microphone"));
    return out;
}

void ShortcutsPageModel::setHotkeyEnabled(bool on) {
    if (sources_.setHotkeyEnabled) sources_.setHotkeyEnabled(on);
    emit changed();
}

void ShortcutsPageModel::pageShown() {
    hasDefaultInput_ = !sources_.hasDefaultInput || sources_.hasDefaultInput();
    emit changed();
}

}  // namespace kh
