#include "ui/templates/skill_editor_model.h"

#include <QVariantMap>

#include "assist/input_assistant_skill_store.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "ui/templates/template_view_rules.h"

namespace kh {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

QVariantList deviceLanguageSegments() {
    // "English" is the same word in every interface language.
    return {QVariantMap{{QStringLiteral("title"), QStringLiteral("English")},
                        {QStringLiteral("value"), int(DeviceDisplayLanguage::english)}},
            QVariantMap{{QStringLiteral("title"), q(AppL10n::tr("简体中文"))},
                        {QStringLiteral("value"), int(DeviceDisplayLanguage::simplifiedChinese)}},
            QVariantMap{{QStringLiteral("title"), q(AppL10n::tr("繁體中文"))},
                        {QStringLiteral("value"), int(DeviceDisplayLanguage::traditionalChinese)}}};
}

SkillEditorModel::SkillEditorModel(InputAssistantSkillStore& store, InputAssistantSkillDefinition copy,
                                   QObject* parent)
    : QObject(parent), store_(store), copy_(std::move(copy)) {
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit textsChanged();
        emit copyChanged();
    });
}

QString SkillEditorModel::heading() const {
    return q(AppL10n::tr("编辑输入助理技能"));
}
QString SkillEditorModel::languageLabel() const {
    return q(AppL10n::tr("语言"));
}
QVariantList SkillEditorModel::languageSegments() const {
    return deviceLanguageSegments();
}
void SkillEditorModel::setLanguage(int language) {
    if (language < 0 || language > 2 || language == int(language_)) return;
    language_ = DeviceDisplayLanguage(language);
    emit languageChanged();
    emit copyChanged();
}

QString SkillEditorModel::titleLabel() const {
    return q(AppL10n::tr("设备标题（最多 24 字节）"));
}
QString SkillEditorModel::title() const {
    return q(copy_.title.text(language_));
}
void SkillEditorModel::setTitle(const QString& text) {
    std::string value = text.toStdString();
    std::string* field = &copy_.title.traditionalChinese;
    if (language_ == DeviceDisplayLanguage::english) field = &copy_.title.english;
    if (language_ == DeviceDisplayLanguage::simplifiedChinese) field = &copy_.title.simplifiedChinese;
    if (*field == value) return;
    *field = std::move(value);
    emit copyChanged();
}

QString SkillEditorModel::instructionLabel() const {
    return q(AppL10n::tr("处理指令"));
}
QString SkillEditorModel::instruction() const {
    return q(copy_.instruction);
}
void SkillEditorModel::setInstruction(const QString& text) {
    std::string value = text.toStdString();
    if (copy_.instruction == value) return;
    copy_.instruction = std::move(value);
    emit copyChanged();
}

QString SkillEditorModel::hintText() const {
    return q(AppL10n::tr("LLM 会按照此指令改写当前输入框文本，仅返回替换后的内容。"));
}

QString SkillEditorModel::message() const {
    if (copy_.isValid()) return {};
    const SkillProblem problem = skillProblem(copy_);
    return q(skillProblemMessage(problem == SkillProblem::none ? SkillProblem::titles : problem));
}

QString SkillEditorModel::cancelText() const {
    return q(AppL10n::tr("取消"));
}
QString SkillEditorModel::saveText() const {
    return q(AppL10n::tr("保存"));
}

void SkillEditorModel::save() {
    if (closed_ || !copy_.isValid()) return;
    closed_ = true;
    store_.update(copy_);
    emit finished(true);
}

void SkillEditorModel::cancel() {
    if (closed_) return;
    closed_ = true;
    emit finished(false);
}

bool SkillEditorModel::defaultAction() {
    if (closed_ || !copy_.isValid()) return false;
    save();
    return true;
}

}  // namespace kh
