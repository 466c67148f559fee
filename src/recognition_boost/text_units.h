#pragma once
// Character-level helpers for the recognition boost: user-perceived characters (extended
// grapheme clusters), Unicode classes of a character's first code point, lower-casing and
// canonical comparison. Pure functions over UTF-8 strings, backed by ICU.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kh::rb_text {

// The extended grapheme clusters of `s`, in order (joined they give `s` back).
std::vector<std::string> graphemes(std::string_view s);
std::size_t length(std::string_view s);  // number of grapheme clusters

char32_t firstCodePoint(std::string_view ch);
std::vector<char32_t> codePoints(std::string_view s);
std::string fromCodePoint(char32_t cp);

// Classes of a character (one grapheme cluster), taken from its first code point.
bool isLetter(std::string_view ch);       // Alphabetic
bool isNumber(std::string_view ch);       // Numeric_Type other than None
bool isWhite(std::string_view ch);        // White_Space
bool isNewline(std::string_view ch);      // U+000A..U+000D, U+0085, U+2028, U+2029
bool isPunctuation(std::string_view ch);  // a single code point of general category P
bool isASCII(std::string_view ch);        // one scalar below U+0080, or CR LF
bool isASCIILetter(std::string_view ch);
bool isASCIIDigit(std::string_view ch);
bool isAllCJK(std::string_view ch);     // every scalar in U+4E00..U+9FFF
bool hasCJKScalar(std::string_view s);  // any scalar in U+4E00..U+9FFF
bool isLowercaseLetter(std::string_view ch);

// Code-point predicates used by the trimming sets.
bool cpIsZ(char32_t cp);                    // general category Z
bool cpIsWhitespaceOrNewline(char32_t cp);  // Z, U+000A..U+000D, U+0085
bool cpIsPunctuation(char32_t cp);          // general category P
bool cpIsWhiteSpaceProperty(char32_t cp);   // Unicode White_Space

// Trims code points at both ends while `pred` holds.
template <class Pred>
std::string trimCodePoints(std::string_view s, Pred pred);
std::string trimWhitespaceNewlines(std::string_view s);  // Z + U+000A..U+000D + U+0085
std::string trimWhiteSpaceProperty(std::string_view s);  // Unicode White_Space (incl. tab, U+3000)

std::string lower(std::string_view s);  // full Unicode lower-case mapping
std::string nfc(std::string_view s);    // canonical composition (for equality tests)
bool canonicallyEqual(std::string_view a, std::string_view b);

// Splits at characters of the White_Space property, dropping empty pieces.
std::vector<std::string> splitWhite(std::string_view s);

}  // namespace kh::rb_text

#include "recognition_boost/text_units_impl.h"
