#pragma once
// Prompt templates and input-assistant skills: their records, validity rules and JSON forms.

#include "device/device_types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kh {

// One text in the three device languages.
struct PromptLocalizedText {
    std::string english;
    std::string simplifiedChinese;
    std::string traditionalChinese;

    // The field of that language; no fallback.
    const std::string& text(DeviceDisplayLanguage language) const;
    bool operator==(const PromptLocalizedText&) const = default;
};

enum class PromptTemplateCategory { planning, action, review, debug, test, finish, external };
enum class PromptTemplateProvider { any, codex, claudeCode, general };
enum class PromptWorkPhase { starting, implementing, debugging, verifying, completing };
enum class PromptContextSignal { dirty, error, ahead };

std::string_view toRaw(PromptTemplateCategory v);
std::string_view toRaw(PromptTemplateProvider v);
std::string_view toRaw(PromptWorkPhase v);
std::string_view toRaw(PromptContextSignal v);
std::optional<PromptTemplateCategory> promptTemplateCategoryFromRaw(std::string_view raw);
// For tests: the values raw texts name (the program reads the category only).
std::optional<PromptTemplateProvider> promptTemplateProviderFromRaw(std::string_view raw);
std::optional<PromptWorkPhase> promptWorkPhaseFromRaw(std::string_view raw);
std::optional<PromptContextSignal> promptContextSignalFromRaw(std::string_view raw);

struct PromptTemplateDefinition {
    static constexpr std::int64_t kDefaultPriority = 50;
    static constexpr std::size_t kMaxTitleBytes = 24;
    static constexpr std::size_t kMaxBodyCharacters = 2048;

    std::string id;
    PromptTemplateCategory category = PromptTemplateCategory::action;
    std::vector<PromptTemplateProvider> providers;
    std::vector<PromptWorkPhase> phases;
    // The "signals" of the document (Qt reserves the word `signals`).
    std::vector<PromptContextSignal> contextSignals;
    std::int64_t priority = kDefaultPriority;
    PromptLocalizedText title;
    PromptLocalizedText body;
    bool isEnabled = true;
    bool isUserDefined = false;

    bool isValid() const;
    bool supports(PromptTemplateProvider provider) const;
    bool operator==(const PromptTemplateDefinition&) const = default;
};

struct PromptTemplateDocument {
    static constexpr std::int64_t kCurrentSchemaVersion = 1;
    std::int64_t schemaVersion = kCurrentSchemaVersion;
    std::vector<PromptTemplateDefinition> templates;
    bool operator==(const PromptTemplateDocument&) const = default;
};

// Writes every key, defaults included; nlohmann::json keeps keys in ascending order.
nlohmann::json toJson(const PromptLocalizedText& text);
nlohmann::json toJson(const PromptTemplateDefinition& t);
nlohmann::json toJson(const PromptTemplateDocument& d);
// Fails as a whole on a missing or null required key, a wrong JSON type or an unknown raw value.
// Optional keys missing or null take their defaults; unknown keys are ignored.
std::optional<PromptTemplateDocument> promptTemplateDocumentFromJson(const nlohmann::json& value,
                                                                     std::string* error = nullptr);
std::optional<PromptLocalizedText> promptLocalizedTextFromJson(const nlohmann::json& value);

// A named rewriting instruction the input assistant offers on the device.
struct InputAssistantSkillDefinition {
    std::string id;
    PromptLocalizedText title;
    std::string instruction;
    bool isEnabled = true;
    bool isUserDefined = false;

    bool isValid() const;
    bool operator==(const InputAssistantSkillDefinition&) const = default;
};

// The eight built-in skills in their fixed order.
const std::vector<InputAssistantSkillDefinition>& builtInInputAssistantSkills();

nlohmann::json toJson(const InputAssistantSkillDefinition& skill);
nlohmann::json toJson(const std::vector<InputAssistantSkillDefinition>& skills);
// Every key required; `why` (when given) says what was wrong, e.g. "\"isEnabled\" is not true or
// false".
std::optional<InputAssistantSkillDefinition> inputAssistantSkillFromJson(const nlohmann::json& value,
                                                                         std::string* why = nullptr);
// For tests: the list read whole, as the store wrote it (absent on one bad entry).
std::optional<std::vector<InputAssistantSkillDefinition>> inputAssistantSkillsFromJson(
    const nlohmann::json& value);

// A stored skill list read entry by entry: an entry that does not read is left out, not the list.
struct InputAssistantSkillListRead {
    std::vector<InputAssistantSkillDefinition> skills;  // the entries that read, in stored order
    std::vector<std::size_t> positions;                 // each one's position in the stored list
    // Each entry that did not read: its position and why.
    std::vector<std::pair<std::size_t, std::string>> leftOut;
};
// Absent when `value` is not an array.
std::optional<InputAssistantSkillListRead> readInputAssistantSkillList(const nlohmann::json& value);

}  // namespace kh
