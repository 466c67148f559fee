// The programming-term normaliser: the four rewriters in their order (each in its own file:
// programming_terms, programming_paths, programming_versions, programming_ports).

#include "textnorm/programming_text.h"
#include "textnorm/programming_text_internal.h"

namespace kh::ProgrammingTextPostProcessor {

Analysis analyze(const std::string& input, const std::vector<std::string>& terms) {
    Analysis result;
    if (input.empty()) return result;
    const std::string text = detail::repaired(input);
    result = detail::normalizeTermsValid(text, terms);
    result.text = normalizePorts(normalizeVersions(normalizePaths(result.text)));
    return result;
}

}  // namespace kh::ProgrammingTextPostProcessor
