/*
 * Builds the shortcuts page's values from a set of callbacks, any of which may be absent. Most
 * getters ask their callback at each read, while the microphone answer and the session's
 * capabilities are copies taken at construction and again when the page is shown. Views therefore
 * learn of an outside change only when `changed` is emitted. The input-way texts and the toggle
 * command depend on both the copied capabilities and whether the hotkey is active at that moment.
 */
#include "ui/settings_pages/shortcuts_page_model.h"

#include <QVariantMap>

#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/settings_pages/input_ways.h"
#include "ui/settings_pages/settings_page_rules.h"
#include "voice/capture/hotkey_match.h"

namespace kh {

ShortcutsPageModel::ShortcutsPageModel(ShortcutsPageSources sources, QObject* parent)
    : SettingsPageBase(parent), sources_(std::move(sources)) {
    // Without a callback a microphone is assumed, so no warning appears.
    hasDefaultInput_ = !sources_.hasDefaultInput || sources_.hasDefaultInput();
    if (sources_.inputCapabilities) capabilities_ = sources_.inputCapabilities();
}

QString ShortcutsPageModel::title() const {
    return toQString(AppL10n::tr("快捷键"));
}
QString ShortcutsPageModel::enableTitle() const {
    return toQString(AppL10n::tr("启用全局快捷键"));
}
QString ShortcutsPageModel::enableDetail() const {
    return toQString(AppL10n::tr("关闭后不会响应系统全局快捷键。"));
}
// A missing callback reads as switched on.
bool ShortcutsPageModel::hotkeyEnabled() const {
    return !sources_.hotkeyEnabled || sources_.hotkeyEnabled();
}
QString ShortcutsPageModel::keyTitle() const {
    return toQString(AppL10n::tr("录音快捷键"));
}
// Without callbacks this falls back to the default key and to an empty desktop name, which makes
// the stored key's label the result.
QString ShortcutsPageModel::keyLabel() const {
    return toQString(settings_pages::boundHotkeyLabel(
        sources_.hotkeyKeyCode ? sources_.hotkeyKeyCode() : kDefaultHotkeyKeyCode,
        sources_.boundKeyDescription ? sources_.boundKeyDescription() : std::string()));
}
// Derived from the shown label, so the spoken and the visible key cannot differ.
QString ShortcutsPageModel::keySpoken() const {
    return toQString(settings_pages::spokenHotkeyLabel(keyLabel().toStdString()));
}
// The opposite default to the switch above: a missing callback counts as not active, so the
// warning shows.
bool ShortcutsPageModel::showAccessibilityWarning() const {
    return !(sources_.hotkeyActive && sources_.hotkeyActive());
}
QString ShortcutsPageModel::accessibilityWarning() const {
    // Unknown capabilities are passed as a null pointer, and the warning's wording is chosen from
    // there.
    return toQString(settings_pages::hotkeyWarning(capabilities_ ? &*capabilities_ : nullptr).title);
}
QString ShortcutsPageModel::accessibilityHelp() const {
    return toQString(settings_pages::hotkeyWarning(capabilities_ ? &*capabilities_ : nullptr).detail);
}
QString ShortcutsPageModel::microphoneWarning() const {
    return toQString(AppL10n::tr("未检测到麦克风，语音输入功能无法使用"));
}

QString ShortcutsPageModel::sessionLine() const {
    // The second argument tells whether the hotkey is active, the reverse of the warning. Without
    // capabilities the text is empty, as in the getters below.
    return capabilities_
               ? toQString(settings_pages::inputWays(*capabilities_, !showAccessibilityWarning()).session)
               : QString();
}
QString ShortcutsPageModel::hotkeyWay() const {
    return capabilities_
               ? toQString(settings_pages::inputWays(*capabilities_, !showAccessibilityWarning()).hotkeyWay)
               : QString();
}
QString ShortcutsPageModel::typingWay() const {
    return capabilities_
               ? toQString(settings_pages::inputWays(*capabilities_, !showAccessibilityWarning()).typingWay)
               : QString();
}
QString ShortcutsPageModel::hotkeyWayLine() const {
    return capabilities_ ? toQString(AppL10n::tr("快捷键方式：%@", hotkeyWay())) : QString();
}
QString ShortcutsPageModel::typingWayLine() const {
    return capabilities_ ? toQString(AppL10n::tr("文字输入方式：%@", typingWay())) : QString();
}
bool ShortcutsPageModel::showToggleCommand() const {
    return capabilities_ && settings_pages::showsToggleCommand(*capabilities_, !showAccessibilityWarning());
}
QString ShortcutsPageModel::toggleCommandTitle() const {
    return toQString(AppL10n::tr("切换录音的命令"));
}
QString ShortcutsPageModel::toggleCommandNote() const {
    return toQString(
        AppL10n::tr("在桌面的快捷键设置中把这条命令绑定到一个快捷键，每按一次开始或停止录音。"
                    "按住不放时桌面会反复运行这条命令，仍只算一次。"));
}
QString ShortcutsPageModel::toggleCommand() const {
    return QString::fromLatin1(kToggleRecordingCommand);
}
QString ShortcutsPageModel::copyLabel() const {
    return copied_ ? toQString(AppL10n::tr("已复制")) : toQString(AppL10n::tr("复制命令"));
}
QVariantList ShortcutsPageModel::examples() const {
    QVariantList out;
    // This check also guards the dereference of `capabilities_` below: the command is never shown
    // while the capabilities are unknown.
    if (!showToggleCommand()) return out;
    const std::int64_t keyCode = sources_.hotkeyKeyCode ? sources_.hotkeyKeyCode() : kDefaultHotkeyKeyCode;
    for (const auto& example : settings_pages::toggleCommandExamples(keyCode, capabilities_->desktop))
        out << QVariantMap{{QStringLiteral("desktop"), toQString(example.desktop)},
                           {QStringLiteral("text"), toQString(example.text)}};
    return out;
}

void ShortcutsPageModel::copyToggleCommand() {
    // With no clipboard callback nothing was copied, so the button must not change to its "copied"
    // text.
    if (!sources_.copyText) return;
    sources_.copyText(kToggleRecordingCommand);
    copied_ = true;
    emit changed();
}

void ShortcutsPageModel::setHotkeyEnabled(bool on) {
    if (sources_.setHotkeyEnabled) sources_.setHotkeyEnabled(on);
    // Emitted even if the callback is absent or did not take the value, so the switch on screen
    // reads back the real state.
    emit changed();
}

// Takes both copies afresh, then emits once. Without a capabilities callback the earlier value is
// kept.
void ShortcutsPageModel::pageShown() {
    hasDefaultInput_ = !sources_.hasDefaultInput || sources_.hasDefaultInput();
    if (sources_.inputCapabilities) capabilities_ = sources_.inputCapabilities();
    // The "copied" text lasts only until the page is next shown.
    copied_ = false;
    emit changed();
}

}  // namespace kh
