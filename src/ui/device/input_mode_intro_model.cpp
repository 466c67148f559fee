/*
 * Derives the whole panel from the installer's state each time a property is read; apart from the
 * on-screen flag, the short acknowledgement and its timers it stores nothing. Signals from the
 * installer, the language and the theme are therefore simply passed on as changed(), which makes
 * the view read everything again. The getters branch on the same status kind and have to agree
 * with each other, and press() acts on that kind. Coming on screen asks the installer for a fresh
 * check.
 */
#include "ui/device/input_mode_intro_model.h"

#include <algorithm>

#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "routing/moorpty_alias_installer.h"
#include "ui/kit/theme.h"

namespace kh {

namespace {

using Kind = MoorptyAliasInstaller::StatusKind;

}  // namespace

InputModeIntroModel::InputModeIntroModel(MoorptyAliasInstaller* installer, Clock& clock, QObject* parent)
    : QObject(parent), installer_(installer), clock_(clock) {
    // Signal is connected to signal, so no slot is needed. The theme belongs among the sources
    // because statusColor() reads its colours from it.
    if (installer_) connect(installer_, &MoorptyAliasInstaller::changed, this, &InputModeIntroModel::changed);
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, &InputModeIntroModel::changed);
    connect(&Theme::instance(), &Theme::changed, this, &InputModeIntroModel::changed);
}

// Pending resets capture this, so they must be cancelled before the object goes. The clock is held
// by reference and has to outlive the model.
InputModeIntroModel::~InputModeIntroModel() {
    for (const TimerId id : resets_)
        clock_.cancel(id);
}

// The keys are the names by which the view looks the texts up. The values are translated on each
// call, so a changed() after a language switch is enough to renew them.
QVariantMap InputModeIntroModel::texts() const {
    return {
        {QStringLiteral("freeTitle"), toQString(AppL10n::tr("自由模式"))},
        {QStringLiteral("freeBadge"), toQString(AppL10n::tr("默认"))},
        {QStringLiteral("freeText"),
         toQString(
             AppL10n::tr("语音文本输入到当前光标所在窗口，像键盘输入一样，适合临时记录和单窗口使用。"))},
        {QStringLiteral("passTitle"), toQString(AppL10n::tr("直通模式"))},
        {QStringLiteral("passText"),
         toQString(AppL10n::tr("选中可直通会话后，语音文本直接写入对应终端；未选中时回到自由模式。"))},
    };
}

int InputModeIntroModel::statusLayout() const {
    if (!installer_) return 1;
    // A running installation outranks the last known kind, which may still describe the state from
    // before it began.
    if (installer_->isInstalling()) return 0;
    // There is no default, so a compiler that checks enum switches can point at a newly added
    // kind. The return after the switch covers values outside the enum.
    switch (installer_->status().kind) {
        case Kind::unknown:
            return 1;
        case Kind::installed:
            return 2;
        case Kind::notInstalled:
        case Kind::partialFileOnly:
        case Kind::partialMarkerOnly:
        case Kind::aliasLineBroken:
            return 3;
        case Kind::versionOutdated:
            return 4;
        case Kind::detectionError:
            return 5;
    }
    return 1;
}

QString InputModeIntroModel::statusText() const {
    // Without an installer the text is the same as for an unknown status, matching layout 1 in
    // statusLayout().
    if (!installer_) return toQString(AppL10n::tr("正在检测直通注入环境…"));
    if (installer_->isInstalling()) return toQString(AppL10n::tr("正在安装直通注入环境…"));
    switch (installer_->status().kind) {
        case Kind::unknown:
            return toQString(AppL10n::tr("正在检测直通注入环境…"));
        case Kind::installed:
            return toQString(AppL10n::tr("直通注入已就绪，重新打开终端后生效"));
        case Kind::notInstalled:
            return toQString(AppL10n::tr("直通注入需要安装终端 alias。"));
        case Kind::partialFileOnly:
            return toQString(AppL10n::tr("已安装 moorpty，但未找到终端 alias 配置。"));
        case Kind::partialMarkerOnly:
            return toQString(AppL10n::tr("已找到 alias 标记，但 moorpty 可执行文件缺失。"));
        case Kind::aliasLineBroken:
            return toQString(AppL10n::tr("alias 指向过期或错误路径。"));
        case Kind::versionOutdated:
            return toQString(AppL10n::tr("直通组件有更新，更新后重新打开终端生效。"));
        case Kind::detectionError:
            return toQString(installer_->status().message);  // already worded
    }
    return {};
}

QString InputModeIntroModel::statusSymbol() const {
    // Empty exactly where statusLayout() gives 0 or 1, the installing and checking rows.
    if (!installer_ || installer_->isInstalling()) return {};
    switch (installer_->status().kind) {
        case Kind::unknown:
            return {};
        case Kind::installed:
            return QStringLiteral("checkmark.circle.fill");
        case Kind::notInstalled:
            return QStringLiteral("exclamationmark.triangle.fill");
        case Kind::partialFileOnly:
        case Kind::partialMarkerOnly:
        case Kind::aliasLineBroken:
            return QStringLiteral("wrench.fill");
        case Kind::versionOutdated:
            return QStringLiteral("arrow.triangle.2.circlepath.circle.fill");
        case Kind::detectionError:
            return QStringLiteral("xmark.circle.fill");
    }
    return {};
}

// Does not look at isInstalling(), so during an installation the colour still follows the last
// known kind.
QColor InputModeIntroModel::statusColor() const {
    if (!installer_) return Theme::instance().secondary();
    switch (installer_->status().kind) {
        case Kind::installed:
            return Theme::instance().green();
        case Kind::detectionError:
            return Theme::instance().red();
        case Kind::unknown:
            return Theme::instance().secondary();
        // Covers the kinds that call for an install, a repair or an update.
        default:
            return Theme::instance().orange();
    }
}

QString InputModeIntroModel::note() const {
    // The text explains why an alias may be reported as not installed, so it is tied to that one
    // kind.
    if (!installer_ || installer_->isInstalling() || installer_->status().kind != Kind::notInstalled)
        return {};
    // Fixed text with emphasis (Markdown), never outside input.
    return toQString(
        AppL10n::tr("**App 仅检测 `~/.zshrc`**：若您使用 bash / fish / nushell，即使脚本为您的 shell "
                    "成功写入了 alias，此处仍会显示未安装。其他 shell 请参考手动安装说明。"));
}

QString InputModeIntroModel::buttonLabel() const {
    if (!installer_ || installer_->isInstalling()) return {};
    switch (installer_->status().kind) {
        case Kind::unknown:
            return {};
        case Kind::installed:
            // The label switches for as long as the acknowledgement set by press() lasts.
            return acknowledged_ ? toQString(AppL10n::tr("已检测")) : toQString(AppL10n::tr("重新检测"));
        case Kind::notInstalled:
            return toQString(AppL10n::tr("一键安装 moorpty alias"));
        case Kind::partialFileOnly:
        case Kind::aliasLineBroken:
            return toQString(AppL10n::tr("修复安装"));
        case Kind::partialMarkerOnly:
            return toQString(AppL10n::tr("重新安装"));
        case Kind::versionOutdated:
            return toQString(AppL10n::tr("更新组件"));
        case Kind::detectionError:
            return toQString(AppL10n::tr("重试检测"));
    }
    return {};
}

bool InputModeIntroModel::buttonEnabled() const {
    if (!installer_) return false;
    const Kind kind = installer_->status().kind;
    // A running installation blocks the button for the kinds where a press would start another
    // one. With installed or detectionError a press only re-checks, so it stays enabled:
    // installing with notInstalled gives false, installing with installed gives true.
    return kind == Kind::installed || kind == Kind::detectionError || !installer_->isInstalling();
}

QString InputModeIntroModel::errorText() const {
    if (!installer_ || !installer_->lastError()) return {};
    return toQString(*installer_->lastError());
}

QString InputModeIntroModel::logText() const {
    // A log without an error stays hidden, so a successful installation shows no output.
    if (!installer_ || !installer_->lastError() || !installer_->lastInstallLog()) return {};
    // Ill-formed UTF-8 is shown with replacement characters.
    return QString::fromUtf8(installer_->lastInstallLog()->data(),
                             static_cast<qsizetype>(installer_->lastInstallLog()->size()));
}

void InputModeIntroModel::setOnScreen(bool onScreen) {
    // Setting the same value again does nothing, so a repeated write from the binding neither
    // signals nor starts another check.
    if (onScreen == onScreen_) return;
    onScreen_ = onScreen;
    emit onScreenChanged();
    // Runs on the change to true only; leaving the screen just updates the flag and signals it.
    if (onScreen_) appear();
}

void InputModeIntroModel::appear() {
    if (installer_) installer_->refreshStatus();
}

void InputModeIntroModel::press() {
    if (!installer_ || !buttonEnabled()) return;
    switch (installer_->status().kind) {
        case Kind::unknown:
            return;
        case Kind::installed: {
            // The re-check is requested before the label changes. The explicit changed() below is
            // needed because the acknowledgement is the model's own state, which the installer
            // does not signal.
            installer_->refreshStatus();
            acknowledged_ = true;
            emit changed();
            // The timer's id is known only once singleShot() has returned, but the callback needs
            // it to remove itself. The shared holder lets the id be filled in after the lambda has
            // been created.
            auto holder = std::make_shared<TimerId>(0);
            *holder = clock_.singleShot(kAcknowledgement, [this, holder] {
                // Drops the finished timer, so the destructor cancels only pending ones. With
                // presses at 0 s and 1.5 s, the first reset restores the label at 2 s, and the
                // second, at 3.5 s, finds the flag already false.
                std::erase(resets_, *holder);
                acknowledged_ = false;
                emit changed();
            });
            resets_.push_back(*holder);
            return;
        }
        // The re-check's outcome shows through the status itself, so no acknowledgement is set.
        case Kind::detectionError:
            installer_->refreshStatus();
            return;
        default:
            // The task runs on by itself; its outcome arrives through the installer's state.
            installer_->install();
            return;
    }
}

}  // namespace kh
