/*
 * Shows the skill store's list as cards and forwards the sheet's actions to the store. Actions do
 * not edit the cards themselves: the store's changed signal leads to refresh, which rebuilds the
 * whole list. move and remove compare a skill's place before and after the store call to decide
 * whether there is something to announce. Editing and adding open a SkillEditorModel on a copy,
 * which writes to the store only when saved.
 */
#include "ui/templates/skill_manager_model.h"

#include "assist/input_assistant_skill_store.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/kit/theme.h"
#include "ui/templates/store_problem_text.h"
#include "ui/templates/template_view_rules.h"

namespace kh {

namespace {
constexpr double kDisabledOpacity = 0.58;
}  // namespace

SkillManagerModel::SkillManagerModel(InputAssistantSkillStore& store,
                                     std::function<DeviceDisplayLanguage()> deviceLanguage, QObject* parent)
    : CardManagerModel(QMetaEnum::fromType<Role>(), std::move(deviceLanguage), parent), store_(store) {
    connect(&store_, &InputAssistantSkillStore::changed, this, &SkillManagerModel::refresh);
    // Each card holds a resolved status colour, so a theme change needs a rebuild as well.
    connect(&Theme::instance(), &Theme::changed, this, &SkillManagerModel::refresh);
    // The first fill happens here because the base constructor runs before store_ is bound and
    // cannot reach this class's override.
    refresh();
}

QString SkillManagerModel::titleText() const {
    return toQString(AppL10n::tr("输入助理技能管理"));
}
QString SkillManagerModel::subtitleText() const {
    return toQString(
        AppL10n::tr("内置技能可停用、编辑和恢复；自定义技能可以删除。设备使用前 8 个已启用技能。"));
}
QString SkillManagerModel::addText() const {
    return toQString(AppL10n::tr("添加技能"));
}
QString SkillManagerModel::moveUpHelp() const {
    return toQString(AppL10n::tr("上移"));
}
QString SkillManagerModel::moveDownHelp() const {
    return toQString(AppL10n::tr("下移"));
}

QString SkillManagerModel::errorText() const {
    return toQString(skillStoreErrorText(store_.storedValueProblem(), store_.lastError()));
}

void SkillManagerModel::refresh() {
    const DeviceDisplayLanguage language = deviceLanguage();
    const auto& skills = store_.skills();
    // Worked out for the whole list at once and matched to the skills by index, so both must come
    // from the same reading of the store.
    const std::vector<bool> visible = skillsVisibleOnDevice(skills);
    const QString shown = toQString(AppL10n::tr("显示在设备上"));
    const QString beyond = toQString(AppL10n::tr("超出前 8 项，暂不显示"));
    std::vector<KeyedCardModel::Card> next;
    next.reserve(skills.size());
    for (std::size_t i = 0; i < skills.size(); ++i) {
        const InputAssistantSkillDefinition& s = skills[i];
        KeyedCardModel::Card card(toQString(s.id));
        card.set(Role::skillId, toQString(s.id));
        card.set(Role::title, toQString(s.title.text(language)));
        card.set(Role::instruction, toQString(s.instruction));
        card.set(Role::skillEnabled, s.isEnabled);
        card.set(Role::cardOpacity, s.isEnabled ? 1.0 : kDisabledOpacity);
        card.set(Role::visibleOnDevice, bool(visible[i]));
        // A disabled skill shows no status; an enabled one tells whether it is among those the
        // device displays.
        card.set(Role::statusText, !s.isEnabled ? QString() : visible[i] ? shown : beyond);
        card.set(Role::statusColor,
                 Theme::instance().color(visible[i] ? ThemeColor::tertiary : ThemeColor::orange));
        // The first card cannot move up and the last cannot move down, so a single skill can do
        // neither.
        card.set(Role::canMoveUp, i > 0);
        card.set(Role::canMoveDown, i + 1 < skills.size());
        // Picks the wording of the remove control's name: restore for a built-in skill, delete for
        // a custom one.
        const bool builtIn = store_.isBuiltIn(s.id);
        card.set(Role::builtIn, builtIn);
        const CardControlNames names = cardControlNames(s.title.text(language), builtIn);
        card.set(Role::switchName, names.toggle);
        card.set(Role::moveUpName, names.moveUp);
        card.set(Role::moveDownName, names.moveDown);
        card.set(Role::editName, names.edit);
        card.set(Role::removeName, names.remove);
        next.push_back(std::move(card));
    }
    cards()->setCards(std::move(next));
    // The error text is read from the store on demand, so views must be told to read it again
    // whenever the store may have changed.
    emit errorTextChanged();
}

void SkillManagerModel::setEnabled(const QString& id, bool enabled) {
    store_.setEnabled(enabled, id.toStdString());
}

// The skill of `id` now: its place (from 0) and its title as the cards show it.
std::optional<std::pair<std::size_t, std::string>> SkillManagerModel::placeOf(const std::string& id) const {
    const auto& skills = store_.skills();
    // The title is returned as a copy, so remove can still announce it after the store has dropped
    // the skill.
    for (std::size_t i = 0; i < skills.size(); ++i)
        if (skills[i].id == id) return std::pair(i, skills[i].title.text(deviceLanguage()));
    return std::nullopt;
}

// Moves a skill by `step` places and announces its new place only if it really changed. A skill at
// index 2 moved by -1 lands at index 1 and is announced as place 2, since people count from 1. An
// unknown id or an unchanged place announces nothing.
void SkillManagerModel::move(const QString& id, int step) {
    const std::string key = id.toStdString();
    const auto before = placeOf(key);
    store_.move(key, step);
    const auto after = placeOf(key);
    if (before && after && after->first != before->first)
        announce(AppL10n::tr("“%@”已移到第 %@ 位", after->second, std::to_string(after->first + 1)));
}

void SkillManagerModel::moveUp(const QString& id) {
    move(id, -1);
}

void SkillManagerModel::moveDown(const QString& id) {
    move(id, +1);
}

void SkillManagerModel::restore(const QString& id) {
    store_.restore(id.toStdString());
}

void SkillManagerModel::remove(const QString& id) {
    const std::string key = id.toStdString();
    const auto before = placeOf(key);
    store_.deleteSkill(key);
    // The deletion is announced only if the skill was there before and is gone now, so a skill the
    // store still holds is not reported as deleted.
    if (before && !placeOf(key)) announce(AppL10n::tr("已删除“%@”", before->second));
}

void SkillManagerModel::edit(const QString& id) {
    const std::string key = id.toStdString();
    // Leaves at the first match; the editor receives its own copy of the skill, so typing does not
    // alter the store's list.
    for (const InputAssistantSkillDefinition& s : store_.skills())
        if (s.id == key) return openEditor(std::make_unique<SkillEditorModel>(store_, s));
}

void SkillManagerModel::add() {
    // The fresh origin makes toStore copy the typed title into the languages left untyped; a
    // stored skill's other titles are kept as they are.
    openEditor(std::make_unique<SkillEditorModel>(store_, InputAssistantSkillStore::makeNewSkill(),
                                                  CardOrigin::fresh));
}

}  // namespace kh
