/*
 * Cuts UTF-8 text into user-perceived characters and code points, classifies them, and trims,
 * splits, lower-cases and compares strings. The class tests expect one character as graphemes()
 * returns it, and several look no further than its first code point. Pure ASCII input takes
 * byte-level shortcuts in graphemes(), lower() and nfc(); other text may be converted to UTF-16
 * for ICU and back. When ICU cannot supply its data the results get coarser instead of failing:
 * graphemes() falls back to code points and nfc() returns its input. The one piece of kept state
 * is a break iterator per thread.
 */
#include "recognition_boost/text_units.h"

#include "base/text_utf8.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace kh::rb_text {

namespace {

// A break iterator carries its text and position, so each thread keeps its own instead of sharing
// one. Creation is tried once per thread; after a failure this returns null for the rest of that
// thread's life, and the caller must check for it.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) b.reset();
        return b;
    }();
    return it.get();
}

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// An empty string counts as ASCII. The cast matters where char is signed: a byte such as 0xE4
// would otherwise compare as negative.
bool allAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::vector<std::string> graphemes(std::string_view s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    if (allAscii(s)) {
        // ASCII: every byte is a character except the CR LF pair.
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
                out.emplace_back("\r\n");
                ++i;
            } else {
                out.emplace_back(1, s[i]);
            }
        }
        return out;
    }
    {
        // Fast path: when every code point is one that never joins its neighbours (ASCII other
        // than CR, CJK ideographs, CJK punctuation, full-width forms), each is a character.
        std::vector<std::string> simple;
        // A capacity guess between one byte per character (ASCII) and three (CJK).
        simple.reserve(s.size() / 2);
        std::size_t i = 0;
        bool ok = true;
        while (i < s.size()) {
            const std::size_t start = i;
            const char32_t cp = utf8::decodeNext(s, i);
            // CR is left out because it may pair with a following LF. The gap U+302A..U+302F holds
            // combining marks, and the last range stops before the half-width voiced marks U+FF9E
            // and U+FF9F, which attach to the character before them.
            const bool isSimple = (cp < 0x80 && cp != '\r') || (cp >= 0x4E00 && cp <= 0x9FFF) ||
                                  (cp >= 0x3000 && cp <= 0x3029) || (cp >= 0x3030 && cp <= 0x303F) ||
                                  (cp >= 0xFF01 && cp <= 0xFF60);
            // One other code point abandons the partial list and sends the whole string to ICU: in
            // "e" followed by U+0301 the mark is not simple, and ICU then returns both as one
            // character.
            if (!isSimple || cp == 0xFFFD) {
                ok = false;
                break;
            }
            simple.emplace_back(s.substr(start, i - start));
        }
        if (ok) return simple;
    }
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    icu::BreakIterator* it = characterIterator();
    if (!it) {
        std::size_t i = 0;
        while (i < s.size()) {
            const std::size_t start = i;
            utf8::decodeNext(s, i);
            out.emplace_back(s.substr(start, i - start));
        }
        return out;
    }
    // The iterator refers to `u` rather than owning a copy, so `u` must stay unchanged during the
    // loop, and every new use has to start with setText().
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // Boundaries are UTF-16 offsets into `u`, not byte offsets into `s`, so each piece is
        // converted back from `u`.
        out.push_back(toUtf8(u.tempSubStringBetween(start, end)));
    }
    return out;
}

// Builds the complete list just to count it, so the cost grows with the text; CR LF counts as 1.
std::size_t length(std::string_view s) {
    return graphemes(s).size();
}

// Returns 0 for an empty string, the same value as for a real U+0000; callers that care test for
// emptiness first.
char32_t firstCodePoint(std::string_view ch) {
    if (ch.empty()) return 0;
    std::size_t i = 0;
    return utf8::decodeNext(ch, i);
}

std::vector<char32_t> codePoints(std::string_view s) {
    const std::u32string cps = utf8::decode(s);
    return std::vector<char32_t>(cps.begin(), cps.end());
}

std::string fromCodePoint(char32_t cp) {
    return utf8::encode(cp);
}

// Alphabetic covers ideographs too, so a CJK character is a letter here.
bool isLetter(std::string_view ch) {
    return !ch.empty() && u_hasBinaryProperty(UChar32(firstCodePoint(ch)), UCHAR_ALPHABETIC);
}
// Wider than decimal digits: U+00BD (one half) and the ideograph U+4E00 (one) both count.
bool isNumber(std::string_view ch) {
    return !ch.empty() && u_getIntPropertyValue(UChar32(firstCodePoint(ch)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isWhite(std::string_view ch) {
    return !ch.empty() && cpIsWhiteSpaceProperty(firstCodePoint(ch));
}
bool isNewline(std::string_view ch) {
    if (ch.empty()) return false;
    const char32_t cp = firstCodePoint(ch);
    return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}
// The whole character must be one code point, so "!" with a combining mark is rejected. Symbols
// such as "$" and "+" are category S and do not count.
bool isPunctuation(std::string_view ch) {
    const auto cps = codePoints(ch);
    return cps.size() == 1 && cpIsPunctuation(cps[0]);
}
bool isASCII(std::string_view ch) {
    return (ch.size() == 1 && static_cast<unsigned char>(ch[0]) < 0x80) || ch == "\r\n";
}
bool isASCIILetter(std::string_view ch) {
    return ch.size() == 1 && ((ch[0] >= 'a' && ch[0] <= 'z') || (ch[0] >= 'A' && ch[0] <= 'Z'));
}
bool isASCIIDigit(std::string_view ch) {
    return ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9';
}
bool isAllCJK(std::string_view ch) {
    // Without this test an empty string would pass the loop and count as CJK.
    if (ch.empty()) return false;
    for (char32_t cp : codePoints(ch))
        if (cp < 0x4E00 || cp > 0x9FFF) return false;
    return true;
}
bool hasCJKScalar(std::string_view s) {
    for (char32_t cp : codePoints(s))
        if (cp >= 0x4E00 && cp <= 0x9FFF) return true;
    return false;
}
bool isLowercaseLetter(std::string_view ch) {
    return !ch.empty() && u_hasBinaryProperty(UChar32(firstCodePoint(ch)), UCHAR_LOWERCASE);
}

bool cpIsZ(char32_t cp) {
    return (U_GET_GC_MASK(UChar32(cp)) & U_GC_Z_MASK) != 0;
}
// Tab is in neither part of this set, so trimWhitespaceNewlines() turns "\thi\n" into "\thi",
// while trimWhiteSpaceProperty() gives "hi".
bool cpIsWhitespaceOrNewline(char32_t cp) {
    return cpIsZ(cp) || (cp >= 0x0A && cp <= 0x0D) || cp == 0x85;
}
bool cpIsPunctuation(char32_t cp) {
    return (U_GET_GC_MASK(UChar32(cp)) & U_GC_P_MASK) != 0;
}
bool cpIsWhiteSpaceProperty(char32_t cp) {
    return u_isUWhiteSpace(UChar32(cp));
}

std::string trimWhitespaceNewlines(std::string_view s) {
    return trimCodePoints(s, [](char32_t cp) { return cpIsWhitespaceOrNewline(cp); });
}
std::string trimWhiteSpaceProperty(std::string_view s) {
    return trimCodePoints(s, [](char32_t cp) { return cpIsWhiteSpaceProperty(cp); });
}

std::string lower(std::string_view s) {
    if (allAscii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result independent of the user's language: "I" becomes "i" under
    // Turkish settings as well. The length can change, as U+0130 becomes two code points, so
    // offsets into the input do not carry over.
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string nfc(std::string_view s) {
    if (allAscii(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(s);
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    const icu::UnicodeString out = n->normalize(u, status);
    if (U_FAILURE(status)) return std::string(s);
    return toUtf8(out);
}

// Compares bytes first and normalises only on a difference. U+00E9 equals "e" plus U+0301; upper
// and lower case stay different.
bool canonicallyEqual(std::string_view a, std::string_view b) {
    return a == b || nfc(a) == nfc(b);
}

std::vector<std::string> splitWhite(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t cp = utf8::decodeNext(s, i);
        if (cpIsWhiteSpaceProperty(cp)) {
            // The emptiness test drops the pieces between adjacent separators: "a  b" gives "a"
            // and "b".
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.append(s.substr(start, i - start));
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

}  // namespace kh::rb_text
