/*
 * Cuts text to a number of user-perceived characters with ICU, so that a base letter and its
 * combining marks stay together.
 */
#include "assist/text_cut.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

#include "base/text_utf8.h"

namespace kh {

std::string firstGraphemes(std::string_view input, std::size_t count) {
    std::string s = utf8::isValid(input) ? std::string(input) : utf8::sanitize(input);
    // A grapheme has at least one code point, so a text with this few code points cannot exceed
    // the count and needs no ICU.
    if (utf8::codePointCount(s) <= count) return s;
    UErrorCode status = U_ZERO_ERROR;
    // Over UTF-8 input, ICU's boundaries are byte offsets, which `substr` can use directly.
    UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        if (text) utext_close(text);
        return utf8::firstCodePoints(s, count);
    }
    it->setText(text, status);
    std::size_t end = s.size();
    if (U_SUCCESS(status)) {
        it->first();
        // For "e", U+0301, "x" and a count of 1, the first boundary is at byte 3, so the accent is
        // kept. A count of 0 stays at offset 0 and gives an empty string.
        for (std::size_t i = 0; i < count; ++i) {
            if (it->next() == icu::BreakIterator::DONE) break;
        }
        const int32_t at = it->current();
        if (at >= 0) end = static_cast<std::size_t>(at);
    }
    utext_close(text);
    return s.substr(0, end);
}

}  // namespace kh
