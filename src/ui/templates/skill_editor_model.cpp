/*
 * Edits one skill on a private copy and passes the result to the skill store on save. The base
 * class handles language switching, typed fields and closing; this class supplies the titles, the
 * instruction and the validity check.
 */
#include "ui/templates/skill_editor_model.h"

#include "assist/input_assistant_skill_store.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/templates/template_view_rules.h"

namespace kh {

SkillEditorModel::SkillEditorModel(InputAssistantSkillStore& store, InputAssistantSkillDefinition copy,
                                   CardOrigin origin, QObject* parent)
    : CardEditorModel(origin, parent), store_(store), copy_(std::move(copy)) {}

QString SkillEditorModel::heading() const {
    return toQString(AppL10n::tr("编辑输入助理技能"));
}

QString SkillEditorModel::instructionLabel() const {
    return toQString(AppL10n::tr("处理指令"));
}
QString SkillEditorModel::instruction() const {
    return toQString(copy_.instruction);
}
void SkillEditorModel::setInstruction(const QString& text) {
    setField(copy_.instruction, text);
}

QString SkillEditorModel::hintText() const {
    return toQString(AppL10n::tr("LLM 会按照此指令改写当前输入框文本，仅返回替换后的内容。"));
}

QString SkillEditorModel::message() const {
    if (copy_.isValid()) return {};
    const SkillProblem problem = skillProblem(copy_);
    // An invalid copy must show some message, so if skillProblem names no rule the titles message
    // stands in.
    return toQString(skillProblemMessage(problem == SkillProblem::none ? SkillProblem::titles : problem));
}

void SkillEditorModel::store() {
    InputAssistantSkillDefinition stored = copy_;
    // toStore is given copy_.title, not stored.title, because typed fields are recognised by their
    // address inside copy_.
    stored.title = toStore(copy_.title);
    store_.update(std::move(stored));
}

}  // namespace kh
