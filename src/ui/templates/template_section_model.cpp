#include "ui/templates/template_section_model.h"

#include "assist/prompt_template_store.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language.h"
#include "l10n/language_change.h"
#include "ui/templates/template_manager_model.h"
#include "ui/templates/template_view_rules.h"

namespace kh {

TemplateSectionModel::TemplateSectionModel(PromptTemplateStore& store, DeviceLanguage deviceLanguage,
                                           QObject* parent)
    : QObject(parent), store_(store), deviceLanguage_(std::move(deviceLanguage)) {
    if (!deviceLanguage_) deviceLanguage_ = [] { return selectedDeviceDisplayLanguage(); };
    connect(&store_, &PromptTemplateStore::changed, this, &TemplateSectionModel::countChanged);
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit textsChanged();
        emit countChanged();
        ++languageRevision_;
        emit languageRevisionChanged();
    });
}

TemplateSectionModel::~TemplateSectionModel() = default;

QString TemplateSectionModel::hintText() const {
    return QString::fromStdString(AppL10n::tr("双击设备 B 键后，根据当前会话动态推荐最多 8 条指令。"));
}

QString TemplateSectionModel::countText() const {
    return QString::fromStdString(
        enabledCountLine(store_.enabledTemplates().size(), store_.templates().size()));
}

QString TemplateSectionModel::manageText() const {
    return QString::fromStdString(AppL10n::tr("管理模板"));
}

void TemplateSectionModel::openManager() {
    if (manager_) return;
    manager_ = std::make_unique<TemplateManagerModel>(store_, deviceLanguage_);
    connect(manager_.get(), &TemplateManagerModel::dismissRequested, this,
            &TemplateSectionModel::closeManager);
    emit showingManagerChanged();
}

void TemplateSectionModel::closeManager() {
    if (!manager_) return;
    retired_ = std::move(manager_);
    emit showingManagerChanged();
}

}  // namespace kh
