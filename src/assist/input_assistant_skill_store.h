#pragma once
// InputAssistantSkillStore: the ordered list of input-assistant skills, kept in the settings under
// "inputAssistant.skills.v1". The eight built-in skills always exist (they can be edited, switched
// off, moved and restored, never removed); user skills can also be deleted. Main thread only.

#include <QObject>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assist/prompt_template.h"

namespace kh {

class SettingsStore;

class InputAssistantSkillStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSettingsKey = "inputAssistant.skills.v1";

    explicit InputAssistantSkillStore(SettingsStore& defaults, QObject* parent = nullptr);

    const std::vector<InputAssistantSkillDefinition>& skills() const { return skills_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    std::vector<InputAssistantSkillDefinition> enabledSkills() const;

    void update(InputAssistantSkillDefinition skill);
    void setEnabled(bool enabled, const std::string& id);
    void move(const std::string& id, int offset);
    void deleteSkill(const std::string& id);
    void restore(const std::string& id);
    bool isBuiltIn(const std::string& id) const { return builtIns_.count(id) > 0; }
    static InputAssistantSkillDefinition makeNewSkill();

    // The saved list in its order (invalid entries and repeated ids dropped, the user flag
    // recomputed), then every missing built-in in built-in order.
    static std::vector<InputAssistantSkillDefinition> merge(
        const std::vector<InputAssistantSkillDefinition>& base,
        const std::vector<InputAssistantSkillDefinition>& saved);

signals:
    void changed();

private:
    void persist();

    SettingsStore& defaults_;
    std::vector<InputAssistantSkillDefinition> skills_;
    std::optional<std::string> lastError_;
    std::map<std::string, InputAssistantSkillDefinition> builtIns_;
};

}  // namespace kh
