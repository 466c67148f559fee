#pragma once
// UTF-8 helpers on ICU: validity, repair, and cutting at character or grapheme boundaries.

#include <cstddef>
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
std::size_t graphemeCount(std::string_view s);
std::size_t codePointCount(std::string_view s);
// UTF-16 code units of s (what the accessibility and some device offsets count).
std::size_t utf16Length(std::string_view s);
// Removes C0/C1 control characters except those listed in `keep` (e.g. "\n\t").
std::string stripControls(std::string_view s, std::string_view keep = {});
// Trims Unicode white space (incl. U+3000) at both ends.
std::string trim(std::string_view s);

}  // namespace kh::utf8
