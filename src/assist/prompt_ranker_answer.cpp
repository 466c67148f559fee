// The pure part of the LLM ranking: reading its answer.

#include "assist/prompt_recommendation_engine.h"
#include "base/json_util.h"
#include "base/text_utf8.h"

namespace kh::prompt_ranker {

// The result is text that decodeAnswer still has to parse; nothing here checks that it is JSON.
std::string unwrapAnswer(std::string_view completion) {
    // Only a fence in the very first bytes counts: a newline before it leaves the markers in, and
    // decoding then fails.
    if (!completion.starts_with("```")) return std::string(completion);
    // The longer marker goes first; removing the bare fence first would leave the word json before
    // the object.
    std::string s = utf8::replaceAll(completion, "```json", "");
    s = utf8::replaceAll(s, "```", "");
    return utf8::trim(s);
}

// One malformed entry rejects the whole answer, but an empty array is valid and yields an empty
// list.
std::optional<std::vector<std::string>> decodeAnswer(std::string_view completion) {
    const json::DecodeResult parsed = json::decode(unwrapAnswer(completion), 1u << 20, 64);
    if (!parsed.value || !parsed.value->is_object()) return std::nullopt;
    const auto it = parsed.value->find("recommendations");
    if (it == parsed.value->end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& item : *it) {
        if (!item.is_object()) return std::nullopt;
        const auto id = item.find("id");
        if (id == item.end() || !id->is_string()) return std::nullopt;
        // A score is only type-checked; the order of the ids follows array position.
        const auto sc = item.find("score");
        if (sc != item.end() && !sc->is_null() && !sc->is_number()) return std::nullopt;
        ids.push_back(id->get<std::string>());
    }
    return ids;
}

}  // namespace kh::prompt_ranker
