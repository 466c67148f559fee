/*
 * Serves the texts of the template block from the template store and makes the manager sheet on
 * that same store, which is held by reference and has to outlive both.
 */
#include "ui/templates/template_section_model.h"

#include "assist/prompt_template_store.h"
#include "l10n/app_l10n.h"
#include "ui/templates/template_view_rules.h"

namespace kh {

TemplateSectionModel::TemplateSectionModel(PromptTemplateStore& store, DeviceLanguage deviceLanguage,
                                           QObject* parent)
    : CardSectionModel(std::move(deviceLanguage), parent), store_(store) {
    // countText() keeps no number of its own, so bound views learn of a new count only through
    // this signal.
    connect(&store_, &PromptTemplateStore::changed, this, &TemplateSectionModel::countChanged);
}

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

// manager() in the header casts to TemplateManagerModel without a check, so no other type may be
// returned. The language callback is copied into the sheet.
std::unique_ptr<CardManagerModel> TemplateSectionModel::makeManager(const DeviceLanguage& deviceLanguage) {
    return std::make_unique<TemplateManagerModel>(store_, deviceLanguage);
}

}  // namespace kh
