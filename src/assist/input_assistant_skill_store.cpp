#include "assist/input_assistant_skill_store.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "base/ids_time.h"
#include "base/json_util.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"

namespace kh {

InputAssistantSkillStore::InputAssistantSkillStore(SettingsStore& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    const auto& base = builtInInputAssistantSkills();
    for (const auto& s : base)
        builtIns_.emplace(s.id, s);
    std::optional<std::vector<InputAssistantSkillDefinition>> saved;
    if (const auto raw = defaults_.raw(kSettingsKey)) {
        if (raw->is_string()) {
            const auto parsed = json::decode(raw->get<std::string>());
            if (parsed.value) saved = inputAssistantSkillsFromJson(*parsed.value);
        } else {
            saved = inputAssistantSkillsFromJson(*raw);
        }
    }
    skills_ = saved ? merge(base, *saved) : base;
    persist();
}

std::vector<InputAssistantSkillDefinition> InputAssistantSkillStore::merge(
    const std::vector<InputAssistantSkillDefinition>& base,
    const std::vector<InputAssistantSkillDefinition>& saved) {
    std::set<std::string> baseIds, kept;
    for (const auto& b : base)
        baseIds.insert(b.id);
    std::vector<InputAssistantSkillDefinition> out;
    for (const auto& s : saved) {
        if (!s.isValid() || kept.count(s.id)) continue;
        kept.insert(s.id);
        InputAssistantSkillDefinition copy = s;
        copy.isUserDefined = baseIds.count(s.id) == 0;
        out.push_back(std::move(copy));
    }
    for (const auto& b : base)
        if (!kept.count(b.id)) out.push_back(b);
    return out;
}

std::vector<InputAssistantSkillDefinition> InputAssistantSkillStore::enabledSkills() const {
    std::vector<InputAssistantSkillDefinition> out;
    for (const auto& s : skills_)
        if (s.isEnabled) out.push_back(s);
    return out;
}

void InputAssistantSkillStore::update(InputAssistantSkillDefinition skill) {
    if (!skill.isValid()) {
        lastError_ = AppL10n::tr("技能内容无效");
        emit changed();
        return;
    }
    skill.isUserDefined = !isBuiltIn(skill.id);
    const auto it =
        std::find_if(skills_.begin(), skills_.end(), [&](const auto& s) { return s.id == skill.id; });
    if (it != skills_.end())
        *it = skill;
    else if (!isBuiltIn(skill.id))
        skills_.insert(skills_.begin(), skill);
    persist();
}

void InputAssistantSkillStore::setEnabled(bool enabled, const std::string& id) {
    const auto it = std::find_if(skills_.begin(), skills_.end(), [&](const auto& s) { return s.id == id; });
    if (it == skills_.end()) return;
    it->isEnabled = enabled;
    persist();
}

void InputAssistantSkillStore::move(const std::string& id, int offset) {
    const auto it = std::find_if(skills_.begin(), skills_.end(), [&](const auto& s) { return s.id == id; });
    if (it == skills_.end()) return;
    const long target = long(it - skills_.begin()) + offset;
    if (target < 0 || target >= long(skills_.size())) return;
    std::swap(*it, skills_[std::size_t(target)]);
    persist();
}

void InputAssistantSkillStore::deleteSkill(const std::string& id) {
    if (isBuiltIn(id)) return;
    std::erase_if(skills_, [&](const auto& s) { return s.id == id; });
    persist();
}

void InputAssistantSkillStore::restore(const std::string& id) {
    const auto builtIn = builtIns_.find(id);
    if (builtIn == builtIns_.end()) return;
    const auto it = std::find_if(skills_.begin(), skills_.end(), [&](const auto& s) { return s.id == id; });
    if (it == skills_.end()) return;
    *it = builtIn->second;
    persist();
}

InputAssistantSkillDefinition InputAssistantSkillStore::makeNewSkill() {
    std::string uuid = makeUuid();
    std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return {"user-" + uuid,
            {"Translate Japanese", "翻译成日文", "翻譯成日文"},
            "将这段文字准确、自然地翻译成日文。",
            true,
            true};
}

void InputAssistantSkillStore::persist() {
    defaults_.set(kSettingsKey, toJson(skills_));
    lastError_.reset();
    emit changed();
}

}  // namespace kh
