#pragma once
// InputAssistantSkillStore: the ordered list of input-assistant skills, kept in the settings under
// "inputAssistant.skills.v1". The eight built-in skills always exist (they can be edited, switched
// off, moved and restored, never removed); user skills can also be deleted. Main thread only.
//
// The stored value is the user's: an entry that does not read or is not a valid skill drops that
// entry only. Whenever anything is dropped (or the value does not read at all), the stored value
// is first copied beside the settings file ("inputAssistant.skills.v1.invalid-entries-<UTC
// stamp>", or ".corrupt-" for a value that does not read), and the problem is reported; when that
// copy cannot be written, the setting is not written during the run (changes stay in memory).

#include <QObject>

#include <cstddef>
#include <filesystem>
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

    // What was wrong with the stored value at start-up.
    struct StoredValueProblem {
        bool undecodable = false;      // not a list of skills at all: the built-ins serve
        std::size_t dropped = 0;       // entries left out (when the list read)
        std::size_t total = 0;         // entries of the stored list
        std::filesystem::path keptAt;  // the copy of the stored value; empty when it could not be written
        std::string detail;            // the first reason, English
        bool operator==(const StoredValueProblem&) const = default;
    };
    enum class Failure {
        invalidSkill,    // `update` with an invalid skill
        notSaved,        // the stored value could not be copied aside, so it is not written over
        settingsUnread,  // the settings file could not be read at start: nothing is written this run
    };

    explicit InputAssistantSkillStore(SettingsStore& defaults, QObject* parent = nullptr);

    const std::vector<InputAssistantSkillDefinition>& skills() const { return skills_; }
    // The last failed change, in the interface language; absent after a successful save.
    std::optional<std::string> lastError() const;
    const std::optional<Failure>& lastFailure() const { return lastFailure_; }
    const std::optional<StoredValueProblem>& storedValueProblem() const { return storedValueProblem_; }
    std::vector<InputAssistantSkillDefinition> enabledSkills() const;

    void update(InputAssistantSkillDefinition skill);
    void setEnabled(bool enabled, const std::string& id);
    void move(const std::string& id, int offset);
    void deleteSkill(const std::string& id);
    void restore(const std::string& id);
    bool isBuiltIn(const std::string& id) const { return builtIns_.count(id) > 0; }
    static InputAssistantSkillDefinition makeNewSkill();

    // The saved list in its order (invalid entries and repeated ids dropped, the user flag
    // recomputed), then every missing built-in in built-in order. `dropped` (when given) receives
    // the positions in `saved` of the entries left out.
    static std::vector<InputAssistantSkillDefinition> merge(
        const std::vector<InputAssistantSkillDefinition>& base,
        const std::vector<InputAssistantSkillDefinition>& saved, std::vector<std::size_t>* dropped = nullptr);

signals:
    void changed();

private:
    void load(const nlohmann::json& raw);
    void persist();

    SettingsStore& defaults_;
    std::vector<InputAssistantSkillDefinition> skills_;
    std::optional<Failure> lastFailure_;
    std::optional<StoredValueProblem> storedValueProblem_;
    bool mayWrite_ = true;
    bool settingsUnread_ = false;  // the settings file could not be read when the store was made
    std::map<std::string, InputAssistantSkillDefinition> builtIns_;
};

}  // namespace kh
