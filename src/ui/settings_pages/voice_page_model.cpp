/*
 * Connects the voice page to the settings store, the recognition-boost store and the voice
 * manager's callbacks. The switches and the engine are read from the settings at each call, so the
 * setters mostly just store and let the store's change signal refresh the page. Hotwords are held
 * as a copy with their own signal, which spares the other values a refresh on each edit. Boost
 * figures are read on a queue and posted back to the model, where outdated results are dropped.
 */
#include "ui/settings_pages/voice_page_model.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include "base/serial_queue.h"
#include "base/settings.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "recognition_boost/fast_llm.h"
#include "recognition_boost/recognition_boost_store.h"
#include "ui/settings_pages/settings_page_rules.h"
#include "voice/manager/engine_selection.h"

namespace kh {

namespace {

// The settings this page's getters read, apart from the hotwords. A getter that reads a new key
// needs that key here, or the page keeps showing the old value. The base URL and model are listed
// because the proofreading warning depends on them.
bool isOwnKey(const QString& key) {
    static const QStringList keys = {
        QStringLiteral("asrEngine"),
        QStringLiteral("enablePunctuation"),
        QStringLiteral("itnPostProcessEnabled"),
        QStringLiteral("recognitionBoostEnabled"),
        QStringLiteral("deepseekPostprocessEnabled"),
        QStringLiteral("deepseekBaseURL"),
        QStringLiteral("deepseekModel"),
    };
    return keys.contains(key);
}

}  // namespace

// Takes ownership of both section models through the QObject parent, and either may be null. The
// settings pointer is used at once and must be set. The first boost read is only queued here, so
// the model starts out with no boost data and no clear button.
VoicePageModel::VoicePageModel(VoicePageSources sources, CloudSectionModel* cloud,
                               LocalEngineSectionModel* local, QObject* parent)
    : SettingsPageBase(parent),
      sources_(std::move(sources)),
      cloud_(cloud),
      local_(local),
      queue_(std::make_unique<SerialQueue>("settings.voicePage")) {
    if (cloud_) cloud_->setParent(this);
    if (local_) local_->setParent(this);
    hotwords_ = toQString(sources_.settings->stringValue("customHotwords"));
    hotwordCount_ = settings_pages::countHotwords(hotwords_.toStdString(), settings_pages::kHotwordLimit);
    connect(sources_.settings, &SettingsStore::changed, this, &VoicePageModel::onSetting);
    if (sources_.boost)
        connect(sources_.boost, &RecognitionBoostStore::dataFileDidChange, this,
                &VoicePageModel::refreshBoostSummary);
    refreshBoostSummary();
}

// The flag goes down first, so a result already posted back is ignored. The queue is then ended
// while the object still exists, because its jobs use `this`.
VoicePageModel::~VoicePageModel() {
    *alive_ = false;
    queue_.reset();  // waits for a read in progress; its result is dropped
}

void VoicePageModel::onSetting(const QString& key) {
    if (key == QStringLiteral("customHotwords")) {
        const QString text = toQString(sources_.settings->stringValue("customHotwords"));
        // The page's own edit has already updated the copy, so its echo from the store compares
        // equal and is not announced twice. Only a change made elsewhere passes.
        if (text != hotwords_) {
            hotwords_ = text;
            hotwordCount_ =
                settings_pages::countHotwords(hotwords_.toStdString(), settings_pages::kHotwordLimit);
            emit hotwordsChanged();
        }
        // Hotwords have their own signal, so the general one is not sent.
        return;
    }
    if (isOwnKey(key)) emit changed();
}

QString VoicePageModel::inputTitle() const {
    return toQString(AppL10n::tr("语音输入"));
}
QString VoicePageModel::engineTitle() const {
    return toQString(AppL10n::tr("ASR 引擎"));
}
QString VoicePageModel::engineDetail() const {
    return toQString(AppL10n::tr("本地或云端识别"));
}

// The "value" strings are the ones `engine` returns and `chooseEngine` accepts; the three have to
// stay in step.
QVariantList VoicePageModel::engineOptions() const {
    return {QVariantMap{{QStringLiteral("value"), QStringLiteral("local")},
                        {QStringLiteral("label"), toQString(AppL10n::tr("本地 Paraformer"))}},
            QVariantMap{{QStringLiteral("value"), QStringLiteral("doubao")},
                        {QStringLiteral("label"), toQString(AppL10n::tr("豆包云端"))}}};
}

QString VoicePageModel::engine() const {
    // Any engine other than doubao is reported as "local".
    return selectedEngine(*sources_.settings) == ASREngine::doubao ? QStringLiteral("doubao")
                                                                   : QStringLiteral("local");
}

bool VoicePageModel::showCloud() const {
    return selectedEngine(*sources_.settings) == ASREngine::doubao;
}

QString VoicePageModel::processingTitle() const {
    return toQString(AppL10n::tr("识别结果处理"));
}
QString VoicePageModel::punctuationTitle() const {
    return toQString(AppL10n::tr("自动添加标点"));
}
QString VoicePageModel::punctuationDetail() const {
    return toQString(AppL10n::tr("控制识别结果是否自动补全标点。"));
}
bool VoicePageModel::punctuationOn() const {
    return sources_.settings->boolValue("enablePunctuation", true);
}
QString VoicePageModel::itnTitle() const {
    return toQString(AppL10n::tr("定稿数字规范化"));
}
QString VoicePageModel::itnDetail() const {
    return toQString(AppL10n::tr("App 在最终文本阶段将“二零二六”等口语数字转为书面格式。"));
}
QString VoicePageModel::itnTooltip() const {
    return toQString(AppL10n::tr(
        "对识别定稿做逆文本规范化:读数串/日期/百分比/分数等转书面形态。本地 Paraformer 原生不支持 "
        "ITN,由 App 内置规则完成;豆包结果幂等不受影响。"));
}
bool VoicePageModel::itnOn() const {
    return sources_.settings->boolValue("itnPostProcessEnabled", true);
}
QString VoicePageModel::boostTitle() const {
    return toQString(AppL10n::tr("识别增强"));
}

QString VoicePageModel::boostDescription() const {
    std::string text = AppL10n::tr("从你发送前的修改中学习常用专名和术语。");
    // The count is added only while the switch is on and something was learned: with 3 active
    // words the second sentence follows, with 0 it is left out.
    if (boostOn() && activeBoost_ >= 1) text += AppL10n::tr("已学到 %@ 个热词", activeBoost_);
    return toQString(text);
}

bool VoicePageModel::boostOn() const {
    return sources_.settings->boolValue("recognitionBoostEnabled", true);
}
QString VoicePageModel::clearBoostTooltip() const {
    return toQString(AppL10n::tr("清空学习数据"));
}
QString VoicePageModel::clearBoostAccessibleName() const {
    return toQString(AppL10n::tr("清空识别增强学习数据"));
}
QString VoicePageModel::clearAlertTitle() const {
    return toQString(AppL10n::tr("清空识别增强数据？"));
}
QString VoicePageModel::clearAlertText() const {
    return toQString(AppL10n::tr("会删除本机学习到的专名和修改记录，不会删除识别历史。"));
}
QString VoicePageModel::clearAlertConfirm() const {
    return toQString(AppL10n::tr("清空"));
}
QString VoicePageModel::clearAlertCancel() const {
    return toQString(AppL10n::tr("取消"));
}
QString VoicePageModel::proofTitle() const {
    return toQString(AppL10n::tr("识别校对"));
}
QString VoicePageModel::proofDetail() const {
    return toQString(AppL10n::tr("使用快速 LLM 对识别后的文本修正错词和标点，失败保留原文。"));
}
bool VoicePageModel::proofOn() const {
    // Off until the user turns it on, unlike the other switches on this page, which default to on.
    return sources_.settings->boolValue("deepseekPostprocessEnabled", false);
}

bool VoicePageModel::showNoRecogniser() const {
    // A missing callback means recognition is taken as possible, so the notice stays hidden.
    return sources_.recognitionPossible && !sources_.recognitionPossible();
}
QString VoicePageModel::noRecogniserTitle() const {
    return toQString(AppL10n::tr("还不能听写：没有可用的识别方式"));
}
QString VoicePageModel::noRecogniserDetail() const {
    const std::string path = sources_.runtimePath ? sources_.runtimePath() : std::string();
    return toQString(AppL10n::tr(
        "安装包不带识别运行库：请选择“豆包云端”并填写 App Key 和 Access Key，或把本地识别运行库放在 %@。",
        path));
}

// Judged afresh at each read from the key last passed to `setFastLLMKey` and the stored URL and
// model, with defaults for these two. While proofreading is off there is no warning, whatever the
// configuration.
bool VoicePageModel::showProofWarning() const {
    if (!proofOn()) return false;
    FastLLMConfiguration configuration;
    configuration.apiKey = fastLLMKey_;
    configuration.baseURL =
        sources_.settings->stringValue("deepseekBaseURL", FastLLMConfiguration::defaultBaseURL);
    configuration.model = sources_.settings->stringValue("deepseekModel", FastLLMConfiguration::defaultModel);
    return !configuration.isConfigured();
}

QString VoicePageModel::proofWarning() const {
    return toQString(AppL10n::tr("需要先配置快速 LLM，配置完成后识别校对会自动生效。"));
}
QString VoicePageModel::proofButton() const {
    return toQString(AppL10n::tr("前往配置"));
}
QString VoicePageModel::hotwordsTitle() const {
    return toQString(AppL10n::tr("自定义热词"));
}

// This text carries a "%lld" placeholder rather than "%@", so the number is put in by hand,
// replacing its four characters: a count of 7 gives "7/20". A translation without the placeholder
// is shown unchanged. The 20 is part of the text and must agree with `kHotwordLimit`.
QString VoicePageModel::hotwordCounter() const {
    std::string text = AppL10n::tr("%lld/20");
    const auto at = text.find("%lld");
    if (at != std::string::npos) text.replace(at, 4, std::to_string(hotwordCount_));
    return toQString(text);
}

QString VoicePageModel::hotwordsHint() const {
    return toQString(AppL10n::tr("每行一个热词，短语可包含空格。逗号会按换行处理。"));
}

void VoicePageModel::chooseEngine(const QString& value) {
    // Any value other than "doubao" selects the local engine.
    const ASREngine chosen = value == QStringLiteral("doubao") ? ASREngine::doubao : ASREngine::local;
    // Not inside the click: the voice manager takes the new engine on the next turn.
    QPointer<VoicePageModel> self(this);
    // Giving `this` as the context drops the call if the model is destroyed before the timer
    // fires.
    QTimer::singleShot(0, this, [self, chosen] {
        if (!self) return;
        if (self->sources_.setEngine)
            self->sources_.setEngine(chosen);
        else
            storeEngine(*self->sources_.settings, chosen);
        // Sent here directly, so the engine and the choice of section refresh whichever way the
        // engine was stored.
        emit self->changed();
    });
}

// This setter and the three below only store the value; `changed` follows when the settings store
// reports the key to `onSetting`.
void VoicePageModel::setPunctuationOn(bool on) {
    sources_.settings->set("enablePunctuation", on);
}
void VoicePageModel::setItnOn(bool on) {
    sources_.settings->set("itnPostProcessEnabled", on);
}
void VoicePageModel::setBoostOn(bool on) {
    sources_.settings->set("recognitionBoostEnabled", on);
}
void VoicePageModel::setProofOn(bool on) {
    sources_.settings->set("deepseekPostprocessEnabled", on);
}

void VoicePageModel::setHotwords(const QString& text) {
    // An unchanged text ends here, so a field bound both ways cannot set off a loop of writes and
    // signals.
    if (text == hotwords_) return;
    // The copy and its count are updated before the store is written; `onSetting` then finds the
    // text equal, and the single signal below is enough.
    hotwords_ = text;
    hotwordCount_ = settings_pages::countHotwords(hotwords_.toStdString(), settings_pages::kHotwordLimit);
    sources_.settings->set("customHotwords", hotwords_.toStdString());
    emit hotwordsChanged();
}

void VoicePageModel::openGeneral() {
    if (sources_.openGeneral) sources_.openGeneral();
}

void VoicePageModel::requestClearBoost() {
    // Without learned data there is nothing to confirm.
    if (!hasBoostData_) return;
    confirmingClear_ = true;
    emit changed();
}

void VoicePageModel::answerClearBoost(bool clear) {
    // Only an open question can be answered. The flag falls before anything else, so a second
    // answer cannot clear the store again.
    if (!confirmingClear_) return;
    confirmingClear_ = false;
    emit changed();
    if (!clear || !sources_.boost) return;
    // The store deletes its file and announces the change; the row then refreshes itself.
    RecognitionBoostStore* store = sources_.boost;
    // The job captures the store pointer and not the model, so the store has to outlive the job.
    // It uses the same queue as the figures' reads.
    queue_->post([store] { store->clear(); });
}

void VoicePageModel::pageShown() {
    refreshBoostSummary();
    emit changed();  // a runtime put in place meanwhile
}

// Only held in memory for the warning; nothing is stored here. An unchanged key sends no signal.
void VoicePageModel::setFastLLMKey(const std::string& key) {
    if (key == fastLLMKey_) return;
    fastLLMKey_ = key;
    emit changed();
}

void VoicePageModel::refreshBoostSummary() {
    if (!sources_.boost) return;
    RecognitionBoostStore* store = sources_.boost;
    // Numbers each request so that only the newest result counts. If requests 4 and 5 are both
    // queued, the result of 4 finds the counter at 5 and is dropped.
    const unsigned generation = ++boostGeneration_;
    // A weak reference, so a result that arrives late can tell that the model is gone without
    // keeping the flag alive.
    std::weak_ptr<bool> alive = alive_;
    // The store takes its lock and may load and save its file: never on the main thread.
    queue_->post([store, generation, alive, this] {
        const bool has = store->hasData();
        const long active = store->counts().active;
        postTo(this, [alive, generation, has, active, this] {
            auto live = alive.lock();
            // The order matters: the flag is checked before `boostGeneration_`, since reading that
            // member needs a live model.
            if (!live || !*live || generation != boostGeneration_) return;
            // This flag both shows the clear button and lets `requestClearBoost` open its
            // question.
            hasBoostData_ = has;
            activeBoost_ = active;
            emit changed();
            // Sent last, when both figures are in place for whoever waits on it.
            emit boostSummaryRead();
        });
    });
}

}  // namespace kh
