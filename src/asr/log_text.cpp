/*
 * Measures and cuts UTF-8 text at grapheme boundaries, so a shortened log line does not end inside
 * a visible character. The JSON helper serialises first and then uses the same cut.
 */
#include "asr/log_text.h"

#include "base/text_utf8.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace kh::asrlog {

std::size_t charCount(std::string_view text) {
    return utf8::graphemeCount(text);
}

std::string firstChars(std::string_view text, std::size_t n) {
    if (n == 0) return {};
    // Repaired before ICU sees it, so the boundaries found and the final cut refer to the same
    // bytes.
    const std::string valid = utf8::sanitize(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a working iterator the limit counts bytes instead of characters.
    if (U_FAILURE(status) || !bi) return std::string(utf8::cutToBytes(valid, n));
    UText* ut = utext_openUTF8(nullptr, valid.data(), static_cast<int64_t>(valid.size()), &status);
    if (U_FAILURE(status)) return std::string(utf8::cutToBytes(valid, n));
    bi->setText(ut, status);
    // Kept when the text has fewer than n clusters.
    std::size_t end = valid.size();
    if (U_SUCCESS(status)) {
        bi->first();
        std::size_t seen = 0;
        // Boundaries are byte offsets: for "éa" with a two-byte é, the first is 2.
        for (int32_t b = bi->next(); b != icu::BreakIterator::DONE; b = bi->next()) {
            if (++seen == n) {
                end = static_cast<std::size_t>(b);
                break;
            }
        }
    }
    bi.reset();  // the iterator goes before the text it reads
    utext_close(ut);
    return valid.substr(0, end);
}

std::string payloadText(const std::optional<nlohmann::json>& json, std::size_t n) {
    if (!json) return "<nil>";
    // The replace handler keeps invalid UTF-8 in a string from raising an exception.
    return firstChars(json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), n);
}

}  // namespace kh::asrlog
