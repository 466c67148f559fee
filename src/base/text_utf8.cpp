/*
 * Walks UTF-8 text code point by code point with ICU's macros, and finds grapheme boundaries with
 * one break iterator per thread. The grapheme functions share a path: ill-formed input is first
 * repaired by sanitize, withGraphemes then runs a callback over the boundaries, and a code-point
 * result stands in when ICU fails. Many loops use 32-bit offsets with lengths capped by len32,
 * while the escaping and decoding loops use size_t.
 */
#include "base/text_utf8.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace kh::utf8 {

namespace {

// U+FFFD takes three bytes, so repaired text can be longer than its input.
constexpr const char kReplacement[] = "\xEF\xBF\xBD";

// ICU's offsets here are 32-bit. Longer text is capped at 2147483647 bytes, and loops using this
// length do not look past that point.
int32_t len32(std::string_view s) {
    return s.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s.size());
}

// One character break iterator per thread (creating one is expensive).
icu::BreakIterator* graphemeIterator() {
    // A failed creation is kept as null as well, so that thread uses the code-point fallbacks from
    // then on.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> bi(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) bi.reset();
        return bi;
    }();
    return it.get();
}

// Runs fn over the grapheme boundaries of valid UTF-8 text (byte offsets); false when ICU failed.
template <typename Fn>
bool withGraphemes(std::string_view s, Fn&& fn) {
    // The iterator is shared by the whole thread, so fn must not call another grapheme function:
    // that would give the iterator a different text midway.
    icu::BreakIterator* bi = graphemeIterator();
    if (!bi) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The UText refers to the bytes of s without copying them, so they must stay in place until it
    // is closed.
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_FAILURE(status)) return false;
    bi->setText(ut, status);
    if (U_SUCCESS(status)) fn(*bi);
    // Detach before closing the text so the iterator never points at freed memory.
    UErrorCode st2 = U_ZERO_ERROR;
    UText* empty = utext_openUTF8(nullptr, "", 0, &st2);
    bi->setText(empty, st2);
    utext_close(ut);
    utext_close(empty);
    // Reports the work on s only; a failure while detaching does not discard the result.
    return U_SUCCESS(status);
}

}  // namespace

bool isValid(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0, n = len32(s);
    while (i < n) {
        UChar32 c;
        // An ill-formed sequence gives a negative c and still moves i forward, so the loop ends on
        // any input.
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    // Text above the 32-bit cap was checked only in part and is reported as not valid.
    return static_cast<std::size_t>(n) == s.size();
}

std::string sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0, n = len32(s);
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // The bytes 61 FF 62 become 61 EF BF BD 62: three bytes grow to five.
        if (c < 0)
            out += kReplacement;
        else
            out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

std::string_view cutToBytes(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // maxBytes < s.size() here; back up to the start of the code point that would be cut.
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = static_cast<int32_t>(maxBytes);
    // For "aé" (61 C3 A9) and maxBytes 2, offset 2 is the trailing A9, so i moves back to 1 and
    // the result is "a". Reading the byte at i is in bounds because maxBytes is below the size.
    U8_SET_CP_START(p, 0, i);
    return s.substr(0, static_cast<std::size_t>(i));
}

std::string firstCodePoints(std::string_view s, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < s.size(); ++n)
        decodeNext(s, end);
    return std::string(s.substr(0, end));
}

std::string cutToBytesAtGrapheme(std::string_view input, std::size_t maxBytes) {
    // Declared out here because s may become a view into it and is used to the end of the
    // function.
    std::string repaired;
    std::string_view s = input;
    if (!isValid(s)) {
        repaired = sanitize(s);
        s = repaired;
    }
    // The limit applies to the repaired text, not to the input's own length.
    if (s.size() <= maxBytes) return std::string(s);
    std::size_t cut = 0;
    bool ok = withGraphemes(s, [&](icu::BreakIterator& bi) {
        // ICU moves an offset inside a code point to its start, so ask from a code-point boundary.
        const auto cp = static_cast<int32_t>(cutToBytes(s, maxBytes).size());
        if (bi.isBoundary(cp)) {
            cut = static_cast<std::size_t>(cp);
        } else {
            // "e" followed by U+0301 is three bytes and one grapheme. With maxBytes 2 the
            // code-point cut is 1, which is no boundary, so the cut moves to 0: a first grapheme
            // that does not fit gives an empty string.
            int32_t b = bi.preceding(cp);
            cut = b == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(b);
        }
    });
    if (!ok) return std::string(cutToBytes(s, maxBytes));
    return std::string(s.substr(0, cut));
}

std::string firstGraphemes(std::string_view input, std::size_t count) {
    std::string repaired;
    std::string_view s = input;
    if (!isValid(s)) {
        repaired = sanitize(s);
        s = repaired;
    }
    // Each grapheme has at least one code point, so text with no more code points than count
    // cannot need a cut, and ICU is not asked.
    if (codePointCount(s) <= count) return std::string(s);
    std::size_t end = s.size();
    const bool ok = withGraphemes(s, [&](icu::BreakIterator& bi) {
        bi.first();
        // For "e", U+0301, "x" and count 1, a single step lands on byte 3, which keeps the accent
        // with its letter.
        for (std::size_t i = 0; i < count; ++i)
            if (bi.next() == icu::BreakIterator::DONE) break;
        if (const int32_t at = bi.current(); at >= 0) end = static_cast<std::size_t>(at);
    });
    if (!ok) return firstCodePoints(s, count);
    return std::string(s.substr(0, end));
}

std::size_t graphemeCount(std::string_view input) {
    std::string repaired;
    std::string_view s = input;
    if (!isValid(s)) {
        repaired = sanitize(s);
        s = repaired;
    }
    std::size_t count = 0;
    bool ok = withGraphemes(s, [&](icu::BreakIterator& bi) {
        bi.first();
        // Each step that reaches a boundary closes one grapheme, so empty text gives 0 and "\r\n"
        // gives 1.
        while (bi.next() != icu::BreakIterator::DONE)
            ++count;
    });
    return ok ? count : codePointCount(s);
}

// Each ill-formed part counts as one, which matches the number of U+FFFD that sanitize would put
// there.
std::size_t codePointCount(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0, n = len32(s);
    std::size_t count = 0;
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        (void)c;
        ++count;
    }
    return count;
}

std::size_t utf16Length(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0, n = len32(s);
    std::size_t units = 0;
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // "a" followed by U+1F600 gives 1 + 2 = 3 units. For an ill-formed part c is negative and
        // falls on the side of 1.
        units += (c > 0xFFFF) ? 2 : 1;  // an ill-formed sequence becomes one U+FFFD
    }
    return units;
}

std::string stripControls(std::string_view s, std::string_view keep) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0, n = len32(s);
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            // Ill-formed parts are replaced, not removed, so the output is well-formed.
            out += kReplacement;
            continue;
        }
        // Tests the code point, not bytes: U+0085 (C2 85) is a control, while an 85 byte inside
        // another character is left alone.
        bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (control) {
            // keep lists single characters, checked as code points
            const auto* k = reinterpret_cast<const uint8_t*>(keep.data());
            int32_t j = 0, kn = len32(keep);
            bool kept = false;
            while (j < kn && !kept) {
                UChar32 kc;
                U8_NEXT(k, j, kn, kc);
                // An ill-formed part of keep gives a negative kc, which matches no control
                // character.
                kept = kc == c;
            }
            if (!kept) continue;
        }
        out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

namespace {

// Writes the highest digit first and pads with zeros: 0x1b with two digits gives "1b", 0x85 with
// four gives "0085".
void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

std::string escapeControls(std::string_view s, std::size_t maxBytes, bool& cut) {
    std::string out;
    out.reserve(std::min(s.size(), maxBytes));
    std::string piece;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    std::size_t i = 0;
    const std::size_t n = s.size();
    // Set before the loop, so the caller's old value does not survive and empty text reports no
    // cut.
    cut = false;
    while (i < n) {
        const std::size_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        piece.clear();
        if (c < 0) {
            // Each byte of the part gets its own escape, so a log reader can recover the original
            // bytes.
            for (std::size_t b = start; b < i; ++b)
                appendHex(piece, "\\x", p[b], 2);
        } else if (c == '\n') {
            piece = "\\n";
        } else if (c == '\r') {
            piece = "\\r";
        } else if (c == '\t') {
            piece = "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            appendHex(piece, "\\x", static_cast<unsigned>(c), 2);
        } else if (c >= 0x80 && c <= 0x9F) {
            appendHex(piece, "\\u", static_cast<unsigned>(c), 4);
        } else {
            piece.assign(s.data() + start, i - start);
        }
        // A piece goes in whole or not at all, so neither an escape nor a multi-byte character is
        // split. With maxBytes 5, "ab" then 0x1b needs 2 + 4 = 6, so the output stays "ab" and
        // later, shorter pieces are not tried.
        if (out.size() + piece.size() > maxBytes) {
            cut = true;
            break;
        }
        out += piece;
    }
    return out;
}

std::string escapeControls(std::string_view s) {
    bool cut = false;
    // npos is the largest size_t, so in practice no piece is refused and cut can be ignored.
    return escapeControls(s, std::string::npos, cut);
}

std::string trim(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t n = len32(s);
    int32_t begin = 0;
    while (begin < n) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, n, c);
        // An ill-formed sequence is not white space and ends the trimming, here and in the
        // backward scan.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        // begin is the lower limit, so the scan cannot pass the first kept character; all-white
        // text leaves begin equal to n and gives an empty string.
        U8_PREV(p, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return std::string(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string foldCase(std::string_view s) {
    std::string out;
    // ASCII folds to its lower case; most identifiers are ASCII and need no ICU call.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.reserve(s.size());
        for (const char c : s)
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return out;
    }
    icu::StringByteSink<std::string> sink(&out, len32(s));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, icu::StringPiece(s.data(), len32(s)), sink, nullptr, status);
    // An ICU failure gives the text back unfolded instead of a partial result.
    if (U_FAILURE(status)) return std::string(s);
    return out;
}

char32_t decodePrevious(std::string_view s, std::size_t& i) {
    // Step back over at most three continuation bytes to a possible lead byte, then decode forward:
    // the code point counts only when it ends exactly at i; otherwise the last byte stands alone.
    std::size_t start = i - 1;
    while (start > 0 && i - start < U8_MAX_LENGTH && U8_IS_TRAIL(static_cast<std::uint8_t>(s[start])))
        --start;
    std::size_t probe = start;
    // The view ends at i, so a sequence that continues past i reads as ill-formed. For 61 C3 A9
    // with i 3, start is 1 and decoding ends at 3: U+00E9, and i becomes 1.
    const char32_t c = decodeNext(s.substr(0, i), probe);
    if (probe == i) {
        i = start;
        return c;
    }
    // For 61 A9 with i 2, start reaches the "a" and decoding ends at 1, not 2, so only the stray
    // A9 is consumed, as U+FFFD.
    --i;
    return kReplacementChar;
}

std::u32string decode(std::string_view s) {
    std::u32string out;
    // One slot per byte is the upper limit, since decoding consumes at least one byte each time.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();)
        out.push_back(decodeNext(s, i));
    return out;
}

std::string encode(char32_t cp) {
    std::string out;
    appendCodePoint(out, cp);
    return out;
}

std::string encode(std::u32string_view cps) {
    std::string out;
    // An estimate: four-byte characters may make the string grow further.
    out.reserve(cps.size() * 3);
    for (const char32_t cp : cps)
        appendCodePoint(out, cp);
    return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern matches at every position without moving pos, so the loop below would not
    // end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The search goes on in text, not in out, so inserted text is not searched again: "aaa"
        // with "aa" replaced by "a" gives "aa".
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace kh::utf8
