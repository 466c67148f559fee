#pragma once
// The ".sha256" file published beside a release: its first token is the expected digest (the
// form `sha256sum` writes: the digest, two spaces, the file name). Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// A checksum file is a line of text; anything larger is not one.
inline constexpr std::size_t kMaxChecksumBodyBytes = 4096;

// The first token of `body` (tokens are separated by runs of spaces, line feeds and tabs) when it
// is exactly 64 hexadecimal digits of either case, returned unchanged. Absent when the body is
// larger than kMaxChecksumBodyBytes, not UTF-8, empty, or its first token has another form (a
// carriage return belongs to the token, so a CRLF line is refused).
std::optional<std::string> expectedSha256(std::string_view body);

// Whether two digests are the same, ignoring the case of the hexadecimal letters.
bool checksumMatches(std::string_view a, std::string_view b);

}  // namespace kh
