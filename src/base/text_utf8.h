#pragma once
// UTF-8 helpers on ICU: validity, repair, cutting at character or grapheme boundaries, case
// folding, code-point decoding and encoding for loops over text, and plain substring replacement.

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kh::utf8 {

bool isValid(std::string_view s);
// Replaces every ill-formed sequence with U+FFFD.
std::string sanitize(std::string_view s);
// Longest prefix of at most maxBytes that ends on a code-point boundary (input assumed valid).
std::string_view cutToBytes(std::string_view s, std::size_t maxBytes);
// Longest prefix of at most maxBytes that ends on a grapheme-cluster boundary.
std::string cutToBytesAtGrapheme(std::string_view s, std::size_t maxBytes);
// The first `count` characters (code points) of s, the whole of s when it has fewer. An
// ill-formed sequence counts as the characters decodeNext reads from it, and is never split.
std::string firstCodePoints(std::string_view s, std::size_t count);
// The first `count` user-perceived characters (grapheme clusters) of s, the whole of s when it has
// fewer; ill-formed UTF-8 is repaired first.
std::string firstGraphemes(std::string_view s, std::size_t count);
std::size_t graphemeCount(std::string_view s);
std::size_t codePointCount(std::string_view s);
// UTF-16 code units of s (what the accessibility and some device offsets count).
std::size_t utf16Length(std::string_view s);
// Removes C0/C1 control characters except those listed in `keep` (e.g. "\n\t").
std::string stripControls(std::string_view s, std::string_view keep = {});
// The text made safe for one line of a log: every C0 control character and DEL written as "\n",
// "\r", "\t" or "\xNN", every C1 control character as "\uNNNN" and every byte of an ill-formed
// sequence as "\xNN"; all other text (back slashes included) as it is. The result never exceeds
// maxBytes: it ends before the first piece that would not fit, and `cut` says whether one did not.
std::string escapeControls(std::string_view s, std::size_t maxBytes, bool& cut);
std::string escapeControls(std::string_view s);
// Trims Unicode white space (incl. U+3000) at both ends.
std::string trim(std::string_view s);
// Full Unicode case folding (CaseFolding.txt, default mappings): "Émile" and "ÉMILE" both give
// "émile", "Straße" gives "strasse". Ill-formed sequences are kept as they are. Two texts that
// are equal "ignoring case" are those whose folded forms are equal.
std::string foldCase(std::string_view s);

// Code points one at a time. Decoding never fails: an ill-formed sequence reads as one U+FFFD per
// maximal ill-formed part (the same rule as sanitize), so loops always advance.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// The code point starting at s[i]; moves i past it. Requires i < s.size().
inline char32_t decodeNext(std::string_view s, std::size_t& i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t n = s.size();
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, n, c);
    return static_cast<char32_t>(c);
}

// The code point ending just before s[i]; moves i to its first byte. Requires 0 < i <= s.size().
char32_t decodePrevious(std::string_view s, std::size_t& i);

// Every code point of s (ill-formed parts as U+FFFD).
std::u32string decode(std::string_view s);

// Appends the UTF-8 form of cp; a surrogate or a value above U+10FFFF appends U+FFFD.
inline void appendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
    std::uint8_t buf[U8_MAX_LENGTH];
    std::size_t len = 0;
    U8_APPEND_UNSAFE(buf, len, static_cast<UChar32>(cp));
    out.append(reinterpret_cast<const char*>(buf), len);
}

std::string encode(char32_t cp);
// For tests: texts made of code points (the inverse of decode for well-formed text).
std::string encode(std::u32string_view cps);

// Replaces every non-overlapping occurrence of `from`, left to right; an empty `from` changes nothing.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace kh::utf8
