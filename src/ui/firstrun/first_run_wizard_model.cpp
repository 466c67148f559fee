/*
 * Leads through the first setup page by page and records whether it was completed or skipped.
 * Shown values are computed on demand from the service callbacks and a little state of its own, so
 * a change becomes visible only when changed is emitted. Both footer buttons pass footerEnabled
 * and lead to end, which runs its work once; on the last page the primary button may first have to
 * wait for an asynchronous save. While the wizard is open it holds back the fast-LLM section's
 * immediate storing, which must be switched on again however the wizard goes away.
 */
#include "ui/firstrun/first_run_wizard_model.h"

#include <QCoro/QCoroTask>

#include <cmath>

#include "base/debug_log.h"
#include "base/settings.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/key_save_text.h"
#include "l10n/language_change.h"
#include "platform/accessibility.h"

namespace kh {

FirstRunWizardModel::FirstRunWizardModel(FirstRunWizardServices services, QObject* parent)
    : QObject(parent), s_(std::move(services)) {
    granted_ = s_.trust && s_.trust->isTrusted();
    // The last page's fields are the wizard's own until Save or Test stores them.
    heldFastLLM_ = s_.fastLLM;
    if (heldFastLLM_) heldFastLLM_->setEditsStoredAtOnce(false);
    if (s_.trust) s_.trust->watchTrust(this, [this] { trustChanged(); });
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, &FirstRunWizardModel::changed);
    connect(s_.settings, &SettingsStore::changed, this, [this](const QString& key) {
        // Of the stored settings, only the remembered device and the engine are republished from
        // here.
        if (key == QLatin1String("lastConnectedBLEDeviceUUID") || key == QLatin1String("asrEngine"))
            emit changed();
    });
    if (s_.fastLLM) {
        connect(s_.fastLLM, &FastLLMSectionModel::fieldsChanged, this, [this] {
            // What the refused finish was about is being changed.
            finishRefused_ = false;
            emit changed();
        });
        connect(s_.fastLLM, &FastLLMSectionModel::stateChanged, this, &FirstRunWizardModel::changed);
    }
}

FirstRunWizardModel::~FirstRunWizardModel() {
    // Covers a wizard destroyed without end or withdraw; the section would otherwise go on holding
    // back its edits.
    if (heldFastLLM_) heldFastLLM_->setEditsStoredAtOnce(true);
}

QString FirstRunWizardModel::counterText() const {
    // page_ counts from 0, so the third page, with page_ 2, shows 3 before the slash.
    return QStringLiteral("%1 / %2").arg(page_ + 1).arg(kPageCount);
}

QString FirstRunWizardModel::pageTitle() const {
    switch (page_) {
        case 0:
            return toQString(AppL10n::tr("辅助功能"));
        case 1:
            return toQString(AppL10n::tr("添加设备"));
        case 2:
            return toQString(AppL10n::tr("语音识别"));
        default:
            return toQString(AppL10n::tr("AI 增强"));
    }
}

QString FirstRunWizardModel::helpTitle() const {
    switch (page_) {
        case 0:
            return toQString(AppL10n::tr("先开启输入权限"));
        case 1:
            return toQString(AppL10n::tr("设备可稍后添加"));
        case 2:
            return toQString(AppL10n::tr("选择识别方式"));
        default:
            return toQString(AppL10n::tr("可选的 AI 增强"));
    }
}

QString FirstRunWizardModel::helpText() const {
    switch (page_) {
        case 0:
            return toQString(AppL10n::tr(
                "辅助功能权限用于将语音识别结果输入当前应用，是语音转文字输入正常工作的必要条件。"));
        case 1:
            return toQString(AppL10n::tr("有 Kestrelia 硬件时可先连接；没有设备也能用 Mac 麦克风完成设置。"));
        case 2:
            return toQString(
                AppL10n::tr("本地模型就绪，或豆包 App Key / Access Key 已填写后，即可完成首次设置。"));
        default:
            return toQString(AppL10n::tr(
                "填写 API Key 后会自动开启识别校对。Prompt 智能推荐和输入助理仍需在高级功能中主动开启。"));
    }
}

QString FirstRunWizardModel::picture() const {
    switch (page_) {
        case 0:
            return QStringLiteral("hand.raised.circle.fill");
        case 1:
            return QStringLiteral("antenna.radiowaves.left.and.right");
        case 2:
            return QStringLiteral("mic");
        default:
            return QStringLiteral("bolt.horizontal.circle.fill");
    }
}

QString FirstRunWizardModel::secondaryTitle() const {
    return toQString(lastPage() ? AppL10n::tr("暂不配置") : AppL10n::tr("稍后设置"));
}

QString FirstRunWizardModel::primaryTitle() const {
    return toQString(lastPage() ? AppL10n::tr("完成设置") : AppL10n::tr("下一步"));
}

// Governs both footer buttons. Earlier pages can always be left, but the last one needs the
// permission, a configured recognition and no save under way. A missing isConfigured counts as not
// configured.
bool FirstRunWizardModel::footerEnabled() const {
    if (!lastPage()) return true;
    return !finishing_ && granted_ && s_.isConfigured && s_.isConfigured();
}

QString FirstRunWizardModel::finishNote() const {
    if (!finishRefused_ || !lastPage()) return {};
    return toQString(AppL10n::tr(
        "AI 增强设置未能保存，设置尚未完成。请修改后再点“完成设置”，或点“暂不配置”只完成其余设置。"));
}

// Names the first obstacle that makes footerEnabled false on the last page, the permission before
// the recognition. A running save disables the buttons too but gives no note, as it passes by
// itself. The two must be changed together.
QString FirstRunWizardModel::finishBlockedNote() const {
    if (!lastPage() || finishing_) return {};
    if (!granted_)
        return toQString(
            AppL10n::tr("辅助功能权限尚未开启，“完成设置”和“暂不配置”暂不可用：请回到第 1 页开启权限。"));
    if (!s_.isConfigured || !s_.isConfigured())
        return toQString(
            AppL10n::tr("语音识别尚未就绪，“完成设置”和“暂不配置”暂不可用：请回到第 3 页选择识别方式。"));
    return {};
}

// Saving waits for a running test to end; whether a test may start is left to the section's own
// canTest.
bool FirstRunWizardModel::canSaveFastLLM() const {
    return s_.fastLLM && s_.fastLLM->isComplete() && !s_.fastLLM->isTesting();
}

bool FirstRunWizardModel::canTestFastLLM() const {
    return s_.fastLLM && s_.fastLLM->isComplete() && s_.fastLLM->canTest();
}

void FirstRunWizardModel::saveFastLLM() {
    // Checked again here, so a call that arrives after the state changed does nothing.
    if (canSaveFastLLM()) s_.fastLLM->saveSwitchingProofreadingOn();
}

void FirstRunWizardModel::testFastLLM() {
    if (canTestFastLLM()) s_.fastLLM->test();
}

QString FirstRunWizardModel::permissionButtonTitle() const {
    return toQString(granted_ ? AppL10n::tr("已开启") : AppL10n::tr("开启"));
}

QString FirstRunWizardModel::permissionNote() const {
    // The last press's result stays in note_, so it is hidden once the permission is there.
    if (granted_) return {};
    switch (note_) {
        case PermissionNote::noSettings:
            return toQString(
                AppL10n::tr("这个桌面没有可以从这里打开的辅助功能设置。请点击上面的“开启”；如果仍未开启，"
                            "请在桌面自己的设置中打开辅助技术支持，然后回到这里。"));
        case PermissionNote::notGranted:
            return toQString(
                AppL10n::tr("辅助功能没有开启：桌面的辅助功能服务（AT-SPI）没有应答。请确认已安装 "
                            "at-spi2-core，然后再试一次。"));
        case PermissionNote::none:
            break;
    }
    return {};
}

bool FirstRunWizardModel::deviceRemembered() const {
    // Untrimmed here: an identifier of spaces still counts as remembered on this page.
    const auto id = s_.settings->optionalString("lastConnectedBLEDeviceUUID");
    return id && !id->empty();
}

QString FirstRunWizardModel::deviceTitle() const {
    if (!deviceRemembered()) return toQString(AppL10n::tr("未添加设备"));
    const QString name = s_.deviceName ? s_.deviceName() : QString();
    return name.isEmpty() ? toQString(AppL10n::tr("已添加设备")) : name;
}

void FirstRunWizardModel::setDiscoveryModel(QObject* model) {
    // The same model again publishes nothing, which spares the views a needless refresh.
    if (model == s_.discoveryModel) return;
    s_.discoveryModel = model;
    emit changed();
}

bool FirstRunWizardModel::cloudEngine() const {
    return s_.engine && s_.engine() == QLatin1String("doubao");
}

// Once the user has typed, the typed pair wins over the stored keys, even where a field was
// emptied; falling back to the store would put the old key back into the field.
QString FirstRunWizardModel::appKey() const {
    if (typedKeys_) return typedKeys_->first;
    return s_.appKey ? s_.appKey() : QString();
}

QString FirstRunWizardModel::accessKey() const {
    if (typedKeys_) return typedKeys_->second;
    return s_.accessKey ? s_.accessKey() : QString();
}

bool FirstRunWizardModel::recognitionReady() const {
    if (cloudEngine()) {
        // Green only for keys the store holds: keys it did not take are lost at the next start.
        const WizardKeySave::Kind save = s_.keySave ? s_.keySave().kind : WizardKeySave::Kind::none;
        // Without a keySave service the state counts as none, so isConfigured alone decides. While
        // a save is running or after it failed, the page is not ready even with both keys filled
        // in.
        return s_.isConfigured && s_.isConfigured() &&
               (save == WizardKeySave::Kind::none || save == WizardKeySave::Kind::saved);
    }
    const bool local = s_.localAvailable && s_.localAvailable();
    // Either source is enough: a usable local recognition, or a model whose state is ready.
    return local || (s_.modelState && s_.modelState().kind == WizardModelState::Kind::ready);
}

// For the cloud engine a running or failed save is told before the question whether the keys are
// filled in. For the local one the model's state comes first, and only a model not downloaded
// falls through to localAvailable.
QString FirstRunWizardModel::recognitionStatus() const {
    if (cloudEngine()) {
        const WizardKeySave save = s_.keySave ? s_.keySave() : WizardKeySave{};
        switch (save.kind) {
            case WizardKeySave::Kind::saving:
                return toQString(AppL10n::tr("正在把密钥保存到系统密钥环…"));
            case WizardKeySave::Kind::unavailable:
                return toQString(keySaveFailureText(KeySaveFailure::unavailable));
            case WizardKeySave::Kind::refused:
                return toQString(keySaveFailureText(KeySaveFailure::refused, save.error));
            case WizardKeySave::Kind::none:
            case WizardKeySave::Kind::saved:
                break;
        }
        // Only none and saved get here, so recognitionReady now depends on isConfigured alone.
        return toQString(recognitionReady() ? AppL10n::tr("豆包配置已填写")
                                            : AppL10n::tr("需要 App Key 和 Access Key"));
    }
    const WizardModelState st = s_.modelState ? s_.modelState() : WizardModelState{};
    switch (st.kind) {
        case WizardModelState::Kind::downloading:
            return toQString(AppL10n::tr("本地模型下载中"));
        case WizardModelState::Kind::verifying:
            return toQString(AppL10n::tr("本地模型校验中"));
        case WizardModelState::Kind::failed:
            return toQString(AppL10n::tr("本地模型下载失败"));
        case WizardModelState::Kind::ready:
            return toQString(AppL10n::tr("本地模型已就绪"));
        case WizardModelState::Kind::notDownloaded:
            break;
    }
    const bool local = s_.localAvailable && s_.localAvailable();
    return toQString(local ? AppL10n::tr("本地模型已就绪") : AppL10n::tr("本地模型未就绪"));
}

// Picks the control for the model area by name; empty means none is needed, as with the cloud
// engine or a model that is ready. A model not downloaded offers the download only if local
// recognition is not available in another way.
QString FirstRunWizardModel::modelElement() const {
    if (cloudEngine()) return {};
    const WizardModelState st = s_.modelState ? s_.modelState() : WizardModelState{};
    switch (st.kind) {
        case WizardModelState::Kind::downloading:
            return QStringLiteral("progress");
        case WizardModelState::Kind::verifying:
            return QStringLiteral("verifying");
        case WizardModelState::Kind::failed:
            return QStringLiteral("retry");
        case WizardModelState::Kind::ready:
            return {};
        case WizardModelState::Kind::notDownloaded:
            break;
    }
    return s_.localAvailable && s_.localAvailable() ? QString() : QStringLiteral("download");
}

double FirstRunWizardModel::modelFraction() const {
    const WizardModelState st = s_.modelState ? s_.modelState() : WizardModelState{};
    // Outside a download the fraction is 0, whatever the state still carries; during one it is
    // kept within 0 and 1.
    return st.kind == WizardModelState::Kind::downloading ? std::clamp(st.fraction, 0.0, 1.0) : 0.0;
}

QString FirstRunWizardModel::modelCaption() const {
    const WizardModelState st = s_.modelState ? s_.modelState() : WizardModelState{};
    switch (st.kind) {
        case WizardModelState::Kind::downloading: {
            // Rounded down, so 0.999 shows 99 and 100 appears only when the fraction is full.
            const long long percent =
                static_cast<long long>(std::floor(std::clamp(st.fraction, 0.0, 1.0) * 100));
            return toQString(AppL10n::tr("下载中 %@%", percent));
        }
        case WizardModelState::Kind::verifying:
            return toQString(AppL10n::tr("正在校验模型"));
        case WizardModelState::Kind::failed:
            return toQString(st.message);
        default:
            return {};
    }
}

QVariant FirstRunWizardModel::texts() const {
    // Read once, so the note and the waylandSession flag derived from it agree within one result.
    const QString note = s_.sessionNote ? s_.sessionNote() : QString();
    return QVariantMap{
        {QStringLiteral("brand"), toQString(AppL10n::tr("BM 声澜助手"))},
        {QStringLiteral("back"), toQString(AppL10n::tr("上一步"))},
        {QStringLiteral("accessibility"), toQString(AppL10n::tr("辅助功能"))},
        {QStringLiteral("openSettings"), toQString(AppL10n::tr("打开辅助功能设置"))},
        {QStringLiteral("wayland"), note},
        {QStringLiteral("remembered"), toQString(AppL10n::tr("已记忆设备"))},
        {QStringLiteral("local"), toQString(AppL10n::tr("本地 Paraformer"))},
        {QStringLiteral("cloud"), toQString(AppL10n::tr("豆包云端"))},
        {QStringLiteral("download"), toQString(AppL10n::tr("下载模型"))},
        {QStringLiteral("retry"), toQString(AppL10n::tr("重新下载"))},
        {QStringLiteral("fastNote"),
         toQString(
             AppL10n::tr("配置 DeepSeek API Key 后，可使用快速 LLM 修正识别文本中的错词和标点，并使用 Prompt "
                         "智能推荐、输入助理等高级功能。处理失败时保留原文。"))},
        {QStringLiteral("waylandSession"), !note.isEmpty()},
    };
}

void FirstRunWizardModel::shown() {
    activated();
}

void FirstRunWizardModel::activated() {
    readTrust();
    // Publishes even if the trust is unchanged, unlike trustChanged, because values behind the
    // service callbacks may have changed while the application was inactive.
    emit changed();
}

void FirstRunWizardModel::trustChanged() {
    if (readTrust()) emit changed();
}

// Updates granted_ and tells whether it changed; publishing is left to the caller, so
// requestPermission can set its note first and publish once.
bool FirstRunWizardModel::readTrust() {
    const bool trusted = s_.trust && s_.trust->isTrusted();
    if (trusted == granted_) return false;
    granted_ = trusted;
    return true;
}

void FirstRunWizardModel::back() {
    // No going back during a save: its result belongs to the last page, and finishNote is shown
    // only there.
    if (page_ == 0 || finished_ || finishing_) return;
    --page_;
    finishRefused_ = false;
    emit changed();
}

void FirstRunWizardModel::secondary() {
    if (!footerEnabled()) return;
    // On the last page this completes the setup without saving the fast-LLM fields; on an earlier
    // page it records the setup as skipped.
    end(lastPage());
}

void FirstRunWizardModel::primary() {
    if (!footerEnabled()) return;
    if (!lastPage()) {
        // Must run before the page number moves on, since the check reads page_. Leaving the page
        // is what confirms the typed cloud keys.
        if (page_ == kRecognitionPage && cloudEngine()) confirmCloudKeys();
        ++page_;
        emit changed();
        return;
    }
    // Finishing saves a complete fast-LLM configuration (which switches proofreading on), and ends
    // only once it is stored: an address the key may not go to, or a keyring that did not take the
    // key, keeps the wizard here with the reason in the status line.
    if (!s_.fastLLM || !s_.fastLLM->isComplete()) {
        // An absent or incomplete fast-LLM configuration does not hold up the finish; it is left
        // unsaved.
        end(true);
        return;
    }
    // Published before the save starts, so the footer is disabled while it runs and a second press
    // cannot start another.
    finishing_ = true;
    finishRefused_ = false;
    emit changed();
    // Passing this as the context ties the callback to the wizard's life: it is not called once
    // the wizard is destroyed.
    QCoro::connect(s_.fastLLM->saveNow(FastLLMSectionModel::SaveReport::none), this, [this](bool stored) {
        finishing_ = false;
        if (stored) {
            // If withdraw ran while the save was under way, finished_ is already set and end
            // writes nothing.
            end(true);
            return;
        }
        debugLog("[window] first-run wizard not finished: the fast-LLM configuration was not saved");
        finishRefused_ = true;
        emit changed();
    });
}

// Closes the wizard without an outcome: neither setup flag is written and onFinish is not called,
// and a later end does nothing.
void FirstRunWizardModel::withdraw() {
    if (finished_) return;
    finished_ = true;
    if (heldFastLLM_) heldFastLLM_->setEditsStoredAtOnce(true);
}

void FirstRunWizardModel::end(bool completed) {
    if (finished_) return;
    // Set first, so that neither a settings listener nor onFinish can come back in and end it a
    // second time.
    finished_ = true;
    if (heldFastLLM_) heldFastLLM_->setEditsStoredAtOnce(true);
    // The two flags are written as opposites, so a completed run also clears an earlier skip. Both
    // are stored before onFinish, whose receiver can then rely on them.
    s_.settings->set("hasCompletedFirstRunSetup", completed);
    s_.settings->set("hasSkippedFirstRunSetup", !completed);
    if (s_.onFinish) s_.onFinish();
}

void FirstRunWizardModel::requestPermission() {
    debugLog("[permission] accessibility-requested");
    if (s_.trust) s_.trust->requestTrust();
    // Where the desktop grants it at once (AT-SPI), the page follows at once.
    readTrust();
    // Follows the fresh reading, as the note depends on whether the request succeeded.
    note_ = granted_ ? PermissionNote::none : PermissionNote::notGranted;
    emit changed();
}

void FirstRunWizardModel::openAccessibilitySettings() {
    const bool opened = s_.openAccessibilitySettings && s_.openAccessibilitySettings();
    note_ = opened ? PermissionNote::none : PermissionNote::noSettings;
    emit changed();
}

void FirstRunWizardModel::chooseEngine(const QString& engine) {
    if (s_.setEngine) s_.setEngine(engine);
    emit changed();
}

void FirstRunWizardModel::setCloudKeys(const QString& appKey, const QString& accessKey) {
    // The pair is remembered even when half filled, so the fields keep what was typed. It goes to
    // setKeys only when both parts are more than spaces: "abc" with an empty access key stays here
    // until confirmed.
    typedKeys_ = std::pair{appKey, accessKey};
    if (!appKey.trimmed().isEmpty() && !accessKey.trimmed().isEmpty() && s_.setKeys)
        s_.setKeys(appKey, accessKey);
    emit changed();
}

void FirstRunWizardModel::confirmCloudKeys() {
    // Hands over the typed pair without the blank check of setCloudKeys, so a field the user
    // cleared takes effect when the page is left. This comes before saveKeys, so the save is asked
    // for after the new pair was given.
    if (typedKeys_ && s_.setKeys) s_.setKeys(typedKeys_->first, typedKeys_->second);
    // Keys taken before whose store failed: the confirmation tries again.
    if (s_.saveKeys) s_.saveKeys();
    emit changed();
}

void FirstRunWizardModel::downloadModels() {
    const WizardModelState st = s_.modelState ? s_.modelState() : WizardModelState{};
    // A second press during a download or its verification is ignored; after a failure the same
    // call serves as the retry.
    if (st.kind == WizardModelState::Kind::downloading || st.kind == WizardModelState::Kind::verifying)
        return;
    if (s_.downloadModels) s_.downloadModels();
    emit changed();
}

}  // namespace kh
