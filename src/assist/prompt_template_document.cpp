/*
 * Turns bytes into a checked template document and combines two template lists, keeping no state
 * between calls. Decoding stops at the first problem and reports it as a kind and a detail, from
 * which `message` builds the sentence to show. The merge tests the validity of saved entries
 * itself, so that list need not have been decoded here first.
 */
#include "assist/prompt_template_document.h"

#include <map>
#include <set>

#include "base/json_util.h"

namespace kh {

std::string PromptTemplateStoreError::message() const {
    switch (kind) {
        case Kind::invalidTemplate:
            return "Invalid prompt template: " + detail;
        case Kind::duplicateID:
            return "Duplicate prompt template ID: " + detail;
        case Kind::missingDefaults:
            return "Built-in prompt templates are missing.";
        case Kind::invalidSchema:
            return "Unsupported prompt template schema.";
        case Kind::unreadable:
            return "Unreadable prompt template document: " + detail;
        case Kind::notSaved:
            return "Not saved: " + detail;
        case Kind::writeFailed:
            return detail;
        // The shift turns the byte limit into MiB: 16u << 20 gives 16, so the text follows the
        // constant.
        case Kind::tooLarge:
            return "Not saved: the prompt templates would take more than " +
                   std::to_string(kMaxPromptTemplateDocumentBytes >> 20) + " MiB.";
    }
    return detail;
}

PromptTemplateDecodeResult decodeAndValidatePromptTemplates(std::string_view bytes) {
    PromptTemplateDecodeResult r;
    // The store passes empty bytes when the packaged resource cannot be had, which gets its own
    // kind instead of a parse error.
    if (bytes.empty()) {
        r.error.kind = PromptTemplateStoreError::Kind::missingDefaults;
        return r;
    }
    const json::DecodeResult parsed = json::decode(bytes, kMaxPromptTemplateDocumentBytes);
    if (!parsed.value) {
        r.error = {PromptTemplateStoreError::Kind::unreadable, parsed.error};
        return r;
    }
    std::string why;
    auto doc = promptTemplateDocumentFromJson(*parsed.value, &why);
    if (!doc) {
        r.error = {PromptTemplateStoreError::Kind::unreadable, why};
        return r;
    }
    // Tested only after the whole document has been read, so another version whose shape also
    // differs is reported as unreadable.
    if (doc->schemaVersion != PromptTemplateDocument::kCurrentSchemaVersion) {
        r.error.kind = PromptTemplateStoreError::Kind::invalidSchema;
        return r;
    }
    std::set<std::string> seen;
    for (const auto& t : doc->templates) {
        if (!t.isValid()) {
            r.error = {PromptTemplateStoreError::Kind::invalidTemplate, t.id};
            return r;
        }
        if (!seen.insert(t.id).second) {
            r.error = {PromptTemplateStoreError::Kind::duplicateID, t.id};
            return r;
        }
    }
    r.document = std::move(*doc);
    return r;
}

std::vector<PromptTemplateDefinition> mergePromptTemplates(
    const std::vector<PromptTemplateDefinition>& base, const std::vector<PromptTemplateDefinition>& saved) {
    // Holds pointers into `saved`, so nothing is copied until an entry is chosen. With repeated
    // ids emplace keeps the first.
    std::map<std::string, const PromptTemplateDefinition*> savedById;
    for (const auto& t : saved)
        savedById.emplace(t.id, &t);
    std::set<std::string> baseIds;
    std::vector<PromptTemplateDefinition> out;
    // With base A, B and saved C, B2 (B2 having the id of B), the result is A, B2, C.
    for (const auto& b : base) {
        baseIds.insert(b.id);
        const auto it = savedById.find(b.id);
        if (it != savedById.end() && it->second->isValid()) {
            PromptTemplateDefinition t = *it->second;
            t.isUserDefined = false;
            out.push_back(std::move(t));
        } else {
            out.push_back(b);
        }
    }
    for (const auto& s : saved) {
        // A base id is skipped even if its saved copy is invalid, because the loop above has
        // already placed the packaged one.
        if (baseIds.count(s.id) || !s.isValid()) continue;
        PromptTemplateDefinition t = s;
        t.isUserDefined = true;
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace kh
