// Outside input of the assistants: prompt template documents (the user's file and the packaged
// one) and the fast LLM's ranking answers. The first byte chooses the decoder; the rest is the
// input. Checked: no crash, and an accepted document survives writing and reading back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assist/prompt_recommendation_engine.h"
#include "assist/prompt_template_document.h"
#include "base/json_util.h"

using namespace kh;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        const PromptTemplateDecodeResult r = decodeAndValidatePromptTemplates(input);
        if (!r.document) {
            (void)r.error.message();
            return 0;
        }
        const auto text = json::encode(toJson(*r.document), 2);
        if (!text) std::abort();
        const PromptTemplateDecodeResult again = decodeAndValidatePromptTemplates(*text);
        if (!again.document || !(*again.document == *r.document)) std::abort();
        (void)mergePromptTemplates(r.document->templates, again.document->templates);
    } else {
        const std::string unwrapped = prompt_ranker::unwrapAnswer(input);
        if (unwrapped.size() > input.size()) std::abort();
        const auto ids = prompt_ranker::decodeAnswer(input);
        if (ids && ids->size() > input.size()) std::abort();
    }
    return 0;
}
