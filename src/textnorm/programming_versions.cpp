// Spoken versions: "v 一点二点三" becomes v1.2.3.

#include "textnorm/programming_text.h"
#include "textnorm/programming_text_internal.h"

#include <memory>

#include <unicode/regex.h>

namespace kh::ProgrammingTextPostProcessor {
namespace {

using namespace detail;

// Compiled on first use and kept for the life of the process; a failed compile is remembered as
// null, which makes normalizeVersions return its input. The pattern asks for a lowercase v,
// whitespace, and three digit groups joined by 点, where one group may mix Chinese and ASCII
// digits.
const icu::RegexPattern* versionPattern() {
    static const icu::RegexPattern* pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::RegexPattern* p = icu::RegexPattern::compile(
            UnicodeString::fromUTF8("v\\s+([零一二三四五六七八九0-9]+)点([零一二三四五六七八九0-9]+)点(["
                                    "零一二三四五六七八九0-9]+)"),
            0, status);
        if (U_FAILURE(status)) {
            delete p;
            return static_cast<icu::RegexPattern*>(nullptr);
        }
        return p;
    }();
    return pattern;
}

}  // namespace

// Rewrites every match, so "v 一点二点三" becomes v1.2.3 and "v 10点二点3" becomes v10.2.3. Digits are
// mapped one by one, without positional reading.
std::string normalizeVersions(const std::string& input) {
    // A cheap test that spares most text the regex; text with neither marker is returned without
    // repair.
    if (input.find("版本") == std::string::npos && input.find("v ") == std::string::npos) return input;
    const icu::RegexPattern* pattern = versionPattern();
    if (pattern == nullptr) return input;
    const UnicodeString text = fromUtf8(repaired(input));
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to text without copying it, so text must stay alive and unchanged until
    // the loop ends.
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status) || !m) return input;

    // Built front to back; equivalent to replacing the matches from the last to the first.
    UnicodeString out;
    int32_t copied = 0;
    bool any = false;
    while (m->find(status) && U_SUCCESS(status)) {
        const int32_t start = m->start(status);
        const int32_t end = m->end(status);
        if (U_FAILURE(status)) break;
        out.append(text, copied, start - copied);
        out.append(static_cast<UChar>('v'));
        out.append(digitsOf(m->group(1, status)));
        out.append(static_cast<UChar>('.'));
        out.append(digitsOf(m->group(2, status)));
        out.append(static_cast<UChar>('.'));
        out.append(digitsOf(m->group(3, status)));
        copied = end;
        any = true;
    }
    // From here on the result is repaired text even when no version was found.
    if (!any) return repaired(input);
    out.append(text, copied, text.length() - copied);
    return toUtf8(out);
}

}  // namespace kh::ProgrammingTextPostProcessor
