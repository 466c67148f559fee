#pragma once
// Reading and checking a prompt template document, and merging the packaged templates with the
// user's. Pure: no files, no settings.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "assist/prompt_template.h"

namespace kh {

// The largest template document read, and so the largest the store writes: a list that would
// encode to more is refused, so that every file written can be read back.
inline constexpr std::size_t kMaxPromptTemplateDocumentBytes = 16u << 20;

struct PromptTemplateStoreError {
    enum class Kind {
        invalidTemplate,
        duplicateID,
        missingDefaults,
        invalidSchema,
        unreadable,
        // A change kept in memory only: the user's file could not be used and is not written.
        notSaved,
        // A write that failed (folder, encoding, file); the detail is the system's description.
        writeFailed,
        // A change refused: the list would encode to more than kMaxPromptTemplateDocumentBytes.
        tooLarge,
    };
    Kind kind = Kind::unreadable;
    std::string detail;  // the template id, what made the document unreadable, or why it was not saved
    std::string message() const;
    bool operator==(const PromptTemplateStoreError&) const = default;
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
