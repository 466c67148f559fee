#pragma once
// Reading and checking a prompt template document, and merging the packaged templates with the
// user's. Pure: no files, no settings.

#include <string>
#include <string_view>
#include <vector>

#include "assist/prompt_template.h"

namespace kh {

struct PromptTemplateStoreError {
    enum class Kind { invalidTemplate, duplicateID, missingDefaults, invalidSchema, unreadable };
    Kind kind = Kind::unreadable;
    std::string detail;  // the template id, or what made the document unreadable
    std::string message() const;
};

struct PromptTemplateDecodeResult {
    std::optional<PromptTemplateDocument> document;
    PromptTemplateStoreError error;  // meaningful when !document
};

// Reads and checks a document: schema version 1, every template valid, no repeated id.
PromptTemplateDecodeResult decodeAndValidatePromptTemplates(std::string_view bytes);
// Every base template in base order (a valid saved copy of the same id wins, as built-in), then
// the saved templates with other ids, in saved order, as user-defined.
std::vector<PromptTemplateDefinition> mergePromptTemplates(
    const std::vector<PromptTemplateDefinition>& base, const std::vector<PromptTemplateDefinition>& saved);

}  // namespace kh
