#include "textnorm/char_seq.h"

#include "textnorm/chinese_itn.h"
#include "textnorm/chinese_numerals.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

namespace kh::itn {
namespace {

// Decodes one code point of valid UTF-8 at i, advancing i.
char32_t decodeValid(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    char32_t cp = b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

// A code point that always forms a character of its own, whatever stands around it: Latin-1
// (except CR, which joins a following LF), CJK ideographs and punctuation, full-width forms and
// the private-use placeholders. Text made only of these needs no grapheme segmentation.
bool standsAlone(char32_t c) {
    if (c <= 0xFF) return c != 0x0D;
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
    if (c >= 0x3000 && c <= 0x303F) return c < 0x302A || c > 0x302F;
    if (c >= 0x3400 && c <= 0x4DBF) return true;
    if (c >= 0xFF01 && c <= 0xFF9D) return true;
    if (c >= 0xE000 && c <= 0xF8FF) return true;
    return false;
}

icu::BreakIterator* graphemeIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) bi.reset();
        return bi;
    }();
    return it.get();
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string toUtf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size() * 3);
    for (char32_t c : s)
        if (c != kClusterChar) appendUtf8(out, c);
    return out;
}

CharSeq::CharSeq(std::string utf8) : utf8_(std::move(utf8)) {
    const std::string_view s(utf8_);
    std::vector<std::uint32_t> cpOffsets;
    std::u32string cpsAll;
    cpOffsets.reserve(s.size() + 1);
    cpsAll.reserve(s.size());
    bool simple = true;
    for (std::size_t i = 0; i < s.size();) {
        cpOffsets.push_back(static_cast<std::uint32_t>(i));
        const char32_t c = decodeValid(s, i);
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
            while (cpIdx < cpsAll.size() && cpOffsets[cpIdx] < static_cast<std::uint32_t>(b)) ++cpIdx;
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

namespace {

// True when s is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool wellFormed(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n) return false;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b1 < lo || b1 > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::string sanitizeUtf8(std::string_view s) {
    if (wellFormed(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            // Copy an ASCII stretch at once.
            std::size_t j = i + 1;
            while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
            out.append(s.data() + i, j - i);
            i = j;
            continue;
        }
        int len = 0;
        char32_t min = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; min = 0x80; }
        else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; min = 0x800; }
        else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; min = 0x10000; }
        bool ok = len > 0 && i + len <= n;
        char32_t cp = len ? (b0 & (0x7F >> len)) : 0;
        int k = 1;
        for (; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(s.data() + i, len);
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // Skip the lead byte and the continuation bytes that were valid so far (maximal subpart).
            std::size_t skip = 1;
            if (len > 0) {
                for (std::size_t t = 1; t < static_cast<std::size_t>(len) && i + t < n; ++t) {
                    const auto b = static_cast<unsigned char>(s[i + t]);
                    if ((b & 0xC0) != 0x80) break;
                    // Second-byte range limits for E0, ED, F0, F4.
                    if (t == 1 && ((b0 == 0xE0 && b < 0xA0) || (b0 == 0xED && b > 0x9F) ||
                                   (b0 == 0xF0 && b < 0x90) || (b0 == 0xF4 && b > 0x8F)))
                        break;
                    skip = t + 1;
                    if (skip == static_cast<std::size_t>(len)) { skip = t; break; }
                }
            }
            i += skip;
        }
    }
    return out;
}

}  // namespace kh
