/*
 * Runs the settings section for the Doubao cloud keys: it holds the typed keys, derives the status
 * line and its colours, and starts the configuration check. Each edit goes to editKeys at once,
 * while storeKeys is called only when a key field is left with a consistent pair or a check
 * begins. Status and colours are worked out on each read from the save problem, the running check
 * and the last result, so whatever affects them has to emit changed.
 */
#include "ui/settings_pages/cloud_section_model.h"

#include <QCoro/QCoroTask>

#include "base/settings.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/kit/theme.h"
#include "voice/manager/cloud_key_check.h"

namespace kh {

CloudSectionModel::CloudSectionModel(CloudSectionSources sources, QObject* parent)
    : SettingsPageBase(parent), sources_(std::move(sources)) {
    reloadKeys();
    // Covers the two recognition switches, whose keys share this prefix, including when they are
    // changed elsewhere.
    connect(sources_.settings, &SettingsStore::changed, this, [this](const QString& key) {
        if (key.startsWith(QStringLiteral("doubao"))) emit changed();
    });
    // The colours come from the theme on each read, so a theme change has to make the view read
    // them again.
    connect(&Theme::instance(), &Theme::changed, this, &CloudSectionModel::changed);
}

// A check still waiting shares this flag through its own shared_ptr, so it can read it after this
// object is gone and then leaves the object alone.
CloudSectionModel::~CloudSectionModel() {
    *alive_ = false;
}

// Replaces whatever is typed in the fields with the keys from the source; without a source both
// fields become empty.
void CloudSectionModel::reloadKeys() {
    const doubao::Keys keys = sources_.keys ? sources_.keys() : doubao::Keys{};
    appKey_ = toQString(keys.appKey);
    accessKey_ = toQString(keys.accessKey);
    emit keysChanged();
    emit changed();
}

QString CloudSectionModel::title() const {
    return toQString(AppL10n::tr("豆包云端"));
}
QString CloudSectionModel::appKeyPlaceholder() const {
    return toQString(AppL10n::tr("输入 App Key"));
}
QString CloudSectionModel::accessKeyPlaceholder() const {
    return toQString(AppL10n::tr("输入 Access Key"));
}

QString CloudSectionModel::statusText() const {
    // Keys that only live for this run come first: nothing else the page says holds after a restart.
    if (const std::string problem = saveProblem(); !problem.empty()) return toQString(problem);
    if (checking_) return toQString(AppL10n::tr("正在检测配置..."));
    return toQString(sources_.check->doubaoConfigCheckDisplayText());
}

QColor CloudSectionModel::dotColor() const {
    const Theme& theme = Theme::instance();
    const CloudKeyCheck& check = *sources_.check;
    if (!saveProblem().empty()) return theme.red();
    if (checking_) return theme.orange();
    if (check.isDoubaoConfigComplete()) {
        // A result holds only for the keys it was made with: after an edit, even an earlier
        // success turns orange until the next check.
        if (check.isDoubaoConfigChangedSinceCheck()) return theme.orange();
        const auto status = check.status();
        if (status == DoubaoConfigCheckStatus::success) return theme.green();
        if (status == DoubaoConfigCheckStatus::failed) return theme.red();
    }
    // Reached when a key is missing or the complete pair has no result yet.
    return withAlpha(theme.secondary(), 0.65);
}

// Editing a key after a failed check ends this state, so the status text loses its red unless
// there is a save problem.
bool CloudSectionModel::failedUnchanged() const {
    return !checking_ && sources_.check->status() == DoubaoConfigCheckStatus::failed &&
           !sources_.check->isDoubaoConfigChangedSinceCheck();
}

QColor CloudSectionModel::textColor() const {
    return failedUnchanged() || !saveProblem().empty() ? Theme::instance().red()
                                                       : Theme::instance().secondary();
}

QString CloudSectionModel::checkButton() const {
    const auto status = sources_.check->status();
    return status == DoubaoConfigCheckStatus::success || status == DoubaoConfigCheckStatus::failed
               ? toQString(AppL10n::tr("重新检测"))
               : toQString(AppL10n::tr("检测配置"));
}

// check tests this as well, so a second check cannot start while one is running.
bool CloudSectionModel::checkEnabled() const {
    return !checking_ && sources_.check->isDoubaoConfigComplete();
}

QString CloudSectionModel::privacyNote() const {
    return toQString(
        AppL10n::tr("密钥和识别历史仅保存在本机；本应用不上传到自有服务器。使用豆包云端识别时，音频/"
                    "文本会发送至豆包云服务处理。"));
}
QString CloudSectionModel::ddcTitle() const {
    return toQString(AppL10n::tr("语义顺滑"));
}
QString CloudSectionModel::ddcDetail() const {
    return toQString(AppL10n::tr("去口水词和重复；命令、代码口述场景可能吞真实词句。"));
}
QString CloudSectionModel::ddcTooltip() const {
    return toQString(
        AppL10n::tr("开启会删除口水词/重复,但实测可能吞掉真实内容(如命令口述)。命令/代码场景建议关。"));
}
// Off when nothing is stored, as smoothing may swallow real words; number formatting below is on
// by default.
bool CloudSectionModel::ddcOn() const {
    return sources_.settings->boolValue("doubaoEnableDDC", false);
}
QString CloudSectionModel::itnTitle() const {
    return toQString(AppL10n::tr("豆包原生数字规范化"));
}
QString CloudSectionModel::itnDetail() const {
    return toQString(AppL10n::tr("由豆包云端在识别阶段将“十秒”等口语数字转为书面格式。"));
}
bool CloudSectionModel::itnOn() const {
    return sources_.settings->boolValue("doubaoEnableITN", true);
}

void CloudSectionModel::setAppKey(const QString& key) {
    if (key == appKey_) return;
    appKey_ = key;
    // Both keys are passed each time, the untouched one with its current text, so the receiver
    // gets the whole pair.
    if (sources_.editKeys) sources_.editKeys(appKey_.toStdString(), accessKey_.toStdString());
    emit keysChanged();
    emit changed();
}

void CloudSectionModel::setAccessKey(const QString& key) {
    if (key == accessKey_) return;
    accessKey_ = key;
    if (sources_.editKeys) sources_.editKeys(appKey_.toStdString(), accessKey_.toStdString());
    emit keysChanged();
    emit changed();
}

void CloudSectionModel::keyFieldLeft() {
    const bool appEmpty = doubao::trimKey(appKey_.toStdString()).empty();
    const bool accessEmpty = doubao::trimKey(accessKey_.toStdString()).empty();
    // Stores a full pair or a cleared one, not half of one: an App Key with a blank Access Key
    // waits until the second field is filled. Keys are trimmed for this test, so spaces alone
    // count as empty, but storeTyped passes them as typed.
    if (appEmpty == accessEmpty) storeTyped();
}

void CloudSectionModel::storeTyped() {
    if (sources_.storeKeys) sources_.storeKeys(appKey_.toStdString(), accessKey_.toStdString());
}

void CloudSectionModel::setDdcOn(bool on) {
    sources_.settings->set("doubaoEnableDDC", on);
    emit changed();
}

void CloudSectionModel::setItnOn(bool on) {
    sources_.settings->set("doubaoEnableITN", on);
    emit changed();
}

void CloudSectionModel::check() {
    if (!checkEnabled()) return;
    // The check takes no keys as arguments, so the typed ones are stored first, even if the field
    // still has the focus.
    storeTyped();
    // Must be set before the coroutine starts, because that runs at once until its first wait. If
    // it finished without waiting, setting the flag afterwards would leave the section checking
    // for good.
    checking_ = true;
    emit changed();
    // The check outlives the section: its result is stored whether or not anyone still shows it.
    [](CloudKeyCheck* check, std::shared_ptr<bool> alive, CloudSectionModel* self) -> QCoro::Task<void> {
        // The lambda gets everything as parameters, which are kept in the coroutine frame;
        // captures would vanish with the temporary lambda at the first wait.
        co_await check->validateDoubaoConfiguration();
        // The section may have been destroyed during the wait, so the flag is read before self is
        // touched.
        if (!*alive) co_return;
        // Cleared before both signals, so listeners already see the final status and an enabled
        // button.
        self->checking_ = false;
        emit self->changed();
        emit self->checkFinished();
    }(sources_.check, alive_, this);
}

}  // namespace kh
