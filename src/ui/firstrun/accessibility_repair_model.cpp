/*
 * Follows the accessibility trust and ends the repair screen once it returns. The desktop's
 * announcement, an activation, a permission request and the first showing all lead to
 * refreshPermission, which compares the trust with the cached granted_ and starts or cancels the
 * delayed finish. The buttons and the timer meet in finish, where finished_ lets only the first
 * through.
 */
#include "ui/firstrun/accessibility_repair_model.h"

#include "base/debug_log.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "platform/accessibility.h"

namespace kh {

AccessibilityRepairModel::AccessibilityRepairModel(AccessibilityRepairServices services, QObject* parent)
    : QObject(parent), s_(std::move(services)) {
    // Only recorded here: the delayed finish starts on a later change from untrusted to trusted,
    // not from a trust that already exists.
    granted_ = s_.trust && s_.trust->isTrusted();
    if (s_.trust) s_.trust->watchTrust(this, [this] { trustChanged(); });
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        // The texts property is notified by this signal, while title and note hang on
        // stateChanged, so a language switch needs both.
        emit languageRevisionChanged();
        emit stateChanged();
    });
}

AccessibilityRepairModel::~AccessibilityRepairModel() {
    // The timer's callback captures this and must not outlive the model.
    if (finishTimer_) s_.clock->cancel(*finishTimer_);
}

QString AccessibilityRepairModel::title() const {
    return toQString(granted_ ? AppL10n::tr("辅助功能已恢复") : AppL10n::tr("需要修复辅助功能权限"));
}

QString AccessibilityRepairModel::symbol() const {
    return granted_ ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("hand.raised.slash.fill");
}

QString AccessibilityRepairModel::note() const {
    // note_ keeps the result of the last press even after the trust returns by another way, so a
    // granted state has to hide it.
    if (granted_) return {};
    switch (note_) {
        case Note::noSettings:
            return toQString(
                AppL10n::tr("这个桌面没有可以从这里打开的辅助功能设置。请点击“请求权限”；如果仍未开启，"
                            "请在桌面自己的设置中打开辅助技术支持，然后回到这里。"));
        case Note::notGranted:
            return toQString(
                AppL10n::tr("辅助功能没有开启：桌面的辅助功能服务（AT-SPI）没有应答。请确认已安装 "
                            "at-spi2-core，然后再试一次。"));
        case Note::none:
            break;
    }
    return {};
}

QVariant AccessibilityRepairModel::texts() const {
    return QVariantMap{
        {QStringLiteral("brand"), toQString(AppL10n::tr("BM 声澜助手"))},
        {QStringLiteral("body"),
         toQString(AppL10n::tr("BM 声澜助手需要辅助功能权限，才能把识别结果输入当前应用。"))},
        {QStringLiteral("wayland"), sessionNote()},
        {QStringLiteral("helpHeading"), toQString(AppL10n::tr("如果系统设置中已经开启但仍未生效："))},
        {QStringLiteral("helpLines"),
         toQString(AppL10n::tr("1. 在辅助功能列表中选中旧的“BM 声澜助手”，点击减号删除。") + "\n" +
                   AppL10n::tr("2. 点击加号，重新添加 /Applications/KestreliaHost.app。") + "\n" +
                   AppL10n::tr("3. 开启权限后返回本 App。"))},
        {QStringLiteral("request"), toQString(AppL10n::tr("请求权限"))},
        {QStringLiteral("openSettings"), toQString(AppL10n::tr("打开辅助功能设置"))},
        {QStringLiteral("continue"), toQString(AppL10n::tr("继续"))},
        {QStringLiteral("later"), toQString(AppL10n::tr("稍后处理"))},
    };
}

void AccessibilityRepairModel::shown() {
    refreshPermission();
}

void AccessibilityRepairModel::activated() {
    // Coming back to the application by whatever way counts as a return from the settings, which
    // lets the help lines appear while the trust is still absent. Only the first time changes
    // anything.
    if (!hasReturnedFromSettings_) {
        hasReturnedFromSettings_ = true;
        emit stateChanged();
    }
    refreshPermission();
}

void AccessibilityRepairModel::requestPermission() {
    debugLog("[permission] accessibility-requested");
    if (s_.trust) s_.trust->requestTrust();
    // Where the desktop grants it at once (AT-SPI), the screen follows at once.
    refreshPermission();
    // Set after the refresh, because granted_ must already show the outcome of the request.
    note_ = granted_ ? Note::none : Note::notGranted;
    emit stateChanged();
}

void AccessibilityRepairModel::openSettings() {
    hasReturnedFromSettings_ = true;
    debugLog("[permission] accessibility-settings-opened");
    const bool opened = s_.openAccessibilitySettings && s_.openAccessibilitySettings();
    note_ = opened ? Note::none : Note::noSettings;
    emit stateChanged();
}

void AccessibilityRepairModel::refreshPermission() {
    if (finished_) return;
    const bool trusted = s_.trust && s_.trust->isTrusted();
    // Repeated announcements without a change stop here, so they neither publish again nor restart
    // the delay.
    if (trusted == granted_) return;
    granted_ = trusted;
    emit stateChanged();
    debugLog(std::string("[permission] accessibility-restored ax=") + (trusted ? "Y" : "N"));
    if (!trusted) {
        // Trust lost within the delay calls off the hand-over. Granted at 0 ms, lost at 300 and
        // granted again at 400, the screen finishes at 1000 ms, not at 600.
        if (finishTimer_) s_.clock->cancel(*finishTimer_);
        finishTimer_.reset();
        return;
    }
    if (finishTimer_) return;
    finishTimer_ = s_.clock->singleShot(kFinishDelay, [this] {
        // The timer has fired, so its id is dropped first; otherwise finish would cancel a timer
        // that is already over.
        finishTimer_.reset();
        finish();
    });
}

void AccessibilityRepairModel::finish() {
    if (finished_) return;
    // Set before onFinish runs, so a call back into this model from there cannot hand over twice.
    // The trust is not asked, since the user may also leave without it.
    finished_ = true;
    if (finishTimer_) s_.clock->cancel(*finishTimer_);
    finishTimer_.reset();
    if (s_.onFinish) s_.onFinish();
}

}  // namespace kh
