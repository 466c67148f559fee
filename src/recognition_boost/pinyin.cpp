/*
 * Turns text into lower-case Latin syllables without tones, using ICU. Each call transliterates
 * with a clone owned by its thread, decomposes the result, drops the combining marks and splits at
 * white space. The clones come from one prototype made once per process; if that fails, Han
 * characters stay as they are and the remaining steps still run.
 */
#include "recognition_boost/pinyin.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "recognition_boost/text_units.h"

namespace kh {

namespace {

const icu::Transliterator* prototype() {
    static std::once_flag once;
    static icu::Transliterator* proto = nullptr;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        proto = icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status);
        if (U_FAILURE(status)) {
            delete proto;
            proto = nullptr;
        }
    });
    return proto;
}

// Transliterator instances are not safe for concurrent use: one clone per thread.
icu::Transliterator* threadTransliterator() {
    thread_local std::unique_ptr<icu::Transliterator> mine;
    if (!mine) {
        if (const auto* p = prototype()) mine.reset(p->clone());
    }
    return mine.get();
}

}  // namespace

std::vector<std::string> pinyinSyllables(std::string_view textIn) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(textIn.data(), static_cast<int32_t>(textIn.size())));
    if (auto* t = threadTransliterator()) t->transliterate(u);
    UErrorCode status = U_ZERO_ERROR;
    // Decomposition must come before the filter: it splits "ō" into "o" and a mark the loop can
    // drop. The diaeresis goes too, so "lǜ" ends as "lu".
    if (const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status); U_SUCCESS(status)) {
        u = nfd->normalize(u, status);
    }
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 cp = u.char32At(i);
        if (u_charType(cp) != U_NON_SPACING_MARK) stripped.append(cp);
        // Characters beyond the BMP take two UTF-16 units.
        i += U16_LENGTH(cp);
    }
    std::string out;
    stripped.toUTF8String(out);
    return rb_text::splitWhite(rb_text::lower(out));
}

}  // namespace kh
