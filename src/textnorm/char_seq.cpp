/*
 * Splits UTF-8 text into user-perceived characters and stores for each a code point, a byte offset
 * and the ends of its numeral and digit runs. The constructor decodes the code points first and
 * asks ICU for grapheme boundaries only when one of them might join a neighbour. Both routes fill
 * cps_ and offsets_ in the same form, so the final backward pass need not know which was taken.
 */
#include "textnorm/char_seq.h"

#include "base/text_utf8.h"
#include "textnorm/chinese_itn.h"
#include "textnorm/chinese_numerals.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

namespace kh::itn {
namespace {

// A code point that always forms a character of its own, whatever stands around it: Latin-1
// (except CR, which joins a following LF), CJK ideographs and punctuation, full-width forms and
// the private-use placeholders. Text made only of these needs no grapheme segmentation.
bool standsAlone(char32_t c) {
    if (c <= 0xFF) return c != 0x0D;
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
    // U+302A to U+302F are combining tone marks that attach to the character before them, so they
    // need segmentation.
    if (c >= 0x3000 && c <= 0x303F) return c < 0x302A || c > 0x302F;
    if (c >= 0x3400 && c <= 0x4DBF) return true;
    if (c >= 0xFF01 && c <= 0xFF9D) return true;
    if (c >= 0xE000 && c <= 0xF8FF) return true;
    return false;
}

icu::BreakIterator* graphemeIterator() {
    // An iterator holds its text and position, so each thread has its own. If creation fails, the
    // null stays for the thread's life and the constructor takes one code point per character.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> bi(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) bi.reset();
        return bi;
    }();
    return it.get();
}

}  // namespace

std::string toUtf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size() * 3);
    for (char32_t c : s)
        if (c != kClusterChar) utf8::appendCodePoint(out, c);
    return out;
}

CharSeq::CharSeq(std::string utf8) : utf8_(std::move(utf8)) {
    // The parameter has been moved from, so the view must be over the member.
    const std::string_view s(utf8_);
    std::vector<std::uint32_t> cpOffsets;
    std::u32string cpsAll;
    cpOffsets.reserve(s.size() + 1);
    cpsAll.reserve(s.size());
    bool simple = true;
    for (std::size_t i = 0; i < s.size();) {
        cpOffsets.push_back(static_cast<std::uint32_t>(i));
        const char32_t c = utf8::decodeNext(s, i);
        cpsAll.push_back(c);
        if (simple && !standsAlone(c)) simple = false;
    }
    cpOffsets.push_back(static_cast<std::uint32_t>(s.size()));

    icu::BreakIterator* bi = simple ? nullptr : graphemeIterator();
    if (!bi) {
        cps_ = std::move(cpsAll);
        offsets_ = std::move(cpOffsets);
    } else {
        UErrorCode status = U_ZERO_ERROR;
        UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
        bi->setText(ut, status);
        cps_.reserve(cpsAll.size());
        offsets_.reserve(cpOffsets.size());
        std::size_t cpIdx = 0;
        offsets_.push_back(0);
        for (int32_t b = bi->next(); b != icu::BreakIterator::DONE && U_SUCCESS(status); b = bi->next()) {
            // UTF-8 UText indices are byte offsets.
            const std::size_t first = cpIdx;
            // Takes in the code points that start before boundary b. For "e", U+0301, "x" the
            // offsets are 0, 1, 3, 4: boundary 3 covers two code points and stores kClusterChar,
            // boundary 4 stores "x".
            while (cpIdx < cpsAll.size() && cpOffsets[cpIdx] < static_cast<std::uint32_t>(b))
                ++cpIdx;
            if (cpIdx == first) continue;
            cps_.push_back(cpIdx - first == 1 ? cpsAll[first] : kClusterChar);
            offsets_.push_back(cpOffsets[cpIdx]);
        }
        if (offsets_.back() != s.size()) {  // segmentation failed part-way: one code point each
            for (; cpIdx < cpsAll.size(); ++cpIdx) {
                cps_.push_back(cpsAll[cpIdx]);
                offsets_.push_back(cpOffsets[cpIdx + 1]);
            }
        }
        bi->setText(icu::UnicodeString());  // drop the reference to our buffer
        utext_close(ut);
    }

    const std::size_t n = cps_.size();
    numeralEnd_.resize(n);
    digitEnd_.resize(n);
    std::uint32_t numeralNext = static_cast<std::uint32_t>(n);
    std::uint32_t digitNext = static_cast<std::uint32_t>(n);
    // Runs backwards so that a character in the class inherits the end its right neighbour has
    // just stored, while one outside it stores its own index. For 三十x the numeral ends are 2, 2,
    // 2.
    for (std::size_t k = n; k-- > 0;) {
        const char32_t c = cps_[k];
        numeralEnd_[k] = isNumeralChar(c) ? numeralNext : static_cast<std::uint32_t>(k);
        digitEnd_[k] = isDigitChar(c) ? digitNext : static_cast<std::uint32_t>(k);
        numeralNext = numeralEnd_[k];
        digitNext = digitEnd_[k];
    }
}

}  // namespace kh::itn

namespace kh {

std::string sanitizeUtf8(std::string_view s) {
    if (utf8::isValid(s)) return std::string(s);
    return utf8::sanitize(s);
}

}  // namespace kh
