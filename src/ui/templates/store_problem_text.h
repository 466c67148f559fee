#pragma once
// The error line of the template and skill managers: what happened to the stored list at
// start-up (moved or copied aside and where, left unread and why), then the last failed change,
// each in the interface language with the technical detail after it. Empty when all is well.

#include <optional>
#include <string>

#include "assist/input_assistant_skill_store.h"
#include "assist/prompt_template_document.h"
#include "base/owned_file.h"

namespace kh {

std::string templateFileProblemText(const OwnedFileProblem& problem);
std::string templateFailureText(const PromptTemplateStoreError& failure);
// Both, one per line.
std::string templateStoreErrorText(const std::optional<OwnedFileProblem>& problem,
                                   const std::optional<PromptTemplateStoreError>& failure);

std::string skillValueProblemText(const InputAssistantSkillStore::StoredValueProblem& problem);
std::string skillStoreErrorText(const std::optional<InputAssistantSkillStore::StoredValueProblem>& problem,
                                const std::optional<std::string>& lastError);

}  // namespace kh
