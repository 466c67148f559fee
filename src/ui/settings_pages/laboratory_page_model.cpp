/*
 * Serves the texts and the two switches of the laboratory page, reading each switch straight from
 * the settings store. Both setters go through the coroutine `setFeature`, which either writes the
 * value and pushes the configuration or records the refused feature in `missing_`. The alert's
 * texts are derived from `missing_` until `dismissFastLLMAlert` clears it.
 */
#include "ui/settings_pages/laboratory_page_model.h"

#include "base/settings.h"
#include "base/to_qstring.h"
#include "device/device_action.h"
#include "l10n/app_l10n.h"

namespace kh {

namespace {

std::string keyOf(LaboratoryLLMFeature feature) {
    return std::string(feature == LaboratoryLLMFeature::promptRecommendations
                           ? LaboratoryFeatureSettings::kPromptRecommendationsKey
                           : LaboratoryFeatureSettings::kInputAssistantKey);
}

}  // namespace

LaboratoryPageModel::LaboratoryPageModel(LaboratoryPageSources sources, QObject* parent)
    : SettingsPageBase(parent), sources_(std::move(sources)) {
    // Switch values are not cached, so `changed` is all QML needs to read them again; the prefix
    // test keeps unrelated settings from refreshing the page.
    connect(sources_.settings, &SettingsStore::changed, this, [this](const QString& key) {
        if (key.startsWith(QStringLiteral("laboratory"))) emit changed();
    });
    // The feature name and the alert message are translated but have their own notify signal, so a
    // language change must be passed on to it or they would keep the old language.
    connect(this, &SettingsPageBase::languageRevisionChanged, this,
            &LaboratoryPageModel::missingFastLLMFeatureChanged);
}

// A `setFeature` call suspended in its configuration check sees this flag, or the expired pointer,
// when it resumes and then leaves the members alone.
LaboratoryPageModel::~LaboratoryPageModel() {
    *alive_ = false;
}

QString LaboratoryPageModel::promptTitle() const {
    return toQString(AppL10n::tr("Prompt 智能推荐"));
}
QString LaboratoryPageModel::promptSwitchTitle() const {
    return toQString(AppL10n::tr("启用 Prompt 智能推荐"));
}
QString LaboratoryPageModel::promptSwitchDetail() const {
    return toQString(AppL10n::tr("开启后，双击 B 显示最多 8 条动态 Prompt；关闭时双击 B 执行两次退格。"));
}
bool LaboratoryPageModel::promptOn() const {
    return sources_.settings->boolValue(keyOf(LaboratoryLLMFeature::promptRecommendations), false);
}
QString LaboratoryPageModel::assistantTitle() const {
    return toQString(AppL10n::tr("输入助理"));
}
QString LaboratoryPageModel::assistantSwitchTitle() const {
    return toQString(AppL10n::tr("启用输入助理"));
}
QString LaboratoryPageModel::assistantSwitchDetail() const {
    return toQString(AppL10n::tr("开启后，双击 C 可读取并改写当前输入框；关闭时双击 C 执行两次 ESC。"));
}
bool LaboratoryPageModel::assistantOn() const {
    return sources_.settings->boolValue(keyOf(LaboratoryLLMFeature::inputAssistant), false);
}

// The section is held by a `QPointer` and not owned, so it reads as null once the object is
// destroyed; passing null detaches it.
void LaboratoryPageModel::setTemplateSection(QObject* section) {
    if (templateSection_ == section) return;
    templateSection_ = section;
    emit sectionsChanged();
}

void LaboratoryPageModel::setSkillSection(QObject* section) {
    if (skillSection_ == section) return;
    skillSection_ = section;
    emit sectionsChanged();
}

QString LaboratoryPageModel::missingFastLLMFeature() const {
    if (!missing_) return {};
    return *missing_ == LaboratoryLLMFeature::promptRecommendations ? promptTitle() : assistantTitle();
}

QString LaboratoryPageModel::alertTitle() const {
    return toQString(AppL10n::tr("需要配置快速 LLM"));
}

QString LaboratoryPageModel::alertMessage() const {
    if (!missing_) return {};
    return toQString(AppL10n::tr("开启“%@”前，请先完成快速 LLM 配置。", missingFastLLMFeature()));
}

// The returned task is dropped: a QCoro task starts at once and runs on without its handle, so
// callers learn of the end through `featureSettled`.
void LaboratoryPageModel::setPromptOn(bool on) {
    setFeature(LaboratoryLLMFeature::promptRecommendations, on);
}

void LaboratoryPageModel::setAssistantOn(bool on) {
    setFeature(LaboratoryLLMFeature::inputAssistant, on);
}

void LaboratoryPageModel::dismissFastLLMAlert() {
    if (!missing_) return;
    missing_.reset();
    emit missingFastLLMFeatureChanged();
}

QCoro::Task<void> LaboratoryPageModel::setFeature(LaboratoryLLMFeature feature, bool on) {
    // Taken before the first suspension and kept in the coroutine frame, so it can still be tested
    // after the model is gone.
    std::weak_ptr<bool> alive = alive_;
    if (on) {
        // What is stored counts, not unsaved edits on the general page.
        const bool configured =
            sources_.storedFastLLMConfigured ? co_await sources_.storedFastLLMConfigured() : false;
        // Must come before any use of a member, since the model may have been destroyed during the
        // wait.
        auto live = alive.lock();
        if (!live || !*live) co_return;
        if (!configured) {
            missing_ = feature;
            emit missingFastLLMFeatureChanged();
            emit fastLLMMissing(feature == LaboratoryLLMFeature::promptRecommendations
                                    ? QStringLiteral("promptRecommendations")
                                    : QStringLiteral("inputAssistant"));
            emit changed();  // the switch shows the stored value again
            emit featureSettled();
            co_return;
        }
    }
    // Turning a feature off comes straight here without suspending or checking the configuration.
    // The value is stored before the push, so a push that reads the settings finds the new one.
    sources_.settings->set(keyOf(feature), on);
    emit changed();
    if (sources_.pushConfig) sources_.pushConfig();
    emit featureSettled();
}

}  // namespace kh
