/*
 * Supplies the texts, the count line and the manager sheet of the skill block from one
 * InputAssistantSkillStore, which is held by reference and has to outlive the section. Texts are
 * looked up on each call and nothing is cached, so a view shows a new value only after the signal
 * named by the property makes it read again. The sheet made here works on the same store.
 */
#include "ui/templates/skill_section_model.h"

#include <QVariantMap>

#include "assist/input_assistant_skill_store.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/templates/template_view_rules.h"

namespace kh {

namespace {
QVariantMap hint(const std::string& text, const char* symbol) {
    return {{QStringLiteral("text"), toQString(text)},
            {QStringLiteral("symbol"), QString::fromLatin1(symbol)}};
}
}  // namespace

SkillSectionModel::SkillSectionModel(InputAssistantSkillStore& store, DeviceLanguage deviceLanguage,
                                     QObject* parent)
    : CardSectionModel(std::move(deviceLanguage), parent), store_(store) {
    // The count is computed from the store, so each store change is passed on; without this a
    // bound count would go stale.
    connect(&store_, &InputAssistantSkillStore::changed, this, &SkillSectionModel::countChanged);
}

QVariantList SkillSectionModel::hints() const {
    return {hint(AppL10n::tr("输入框中必须已有可读取的文本。"), "text.cursor"),
            hint(AppL10n::tr("没有输入框、输入框为空或当前 App 没有输入焦点时不可用。"),
                 "exclamationmark.circle"),
            hint(AppL10n::tr("密码框及受安全限制的文本框不可用。"), "lock.shield"),
            hint(AppL10n::tr("部分采用特殊输入方式的 App 可能无法读取或替换文本。"), "app.badge.checkmark")};
}

QString SkillSectionModel::explanationText() const {
    return toQString(AppL10n::tr("设备最多显示前 8 个已启用技能，也可按住 A 键说出临时处理指令。"));
}

QString SkillSectionModel::countText() const {
    return toQString(enabledCountLine(store_.enabledSkills().size(), store_.skills().size()));
}

QString SkillSectionModel::manageText() const {
    return toQString(AppL10n::tr("管理技能"));
}

// manager() in the header casts currentManager() down without a check, so this has to return a
// SkillManagerModel.
std::unique_ptr<CardManagerModel> SkillSectionModel::makeManager(const DeviceLanguage& deviceLanguage) {
    return std::make_unique<SkillManagerModel>(store_, deviceLanguage);
}

}  // namespace kh
