/*
 * Extracts the expected digest from the text of a checksum file and compares two digests; the
 * parser keeps the letter case it found, so its result has to be compared with checksumMatches
 * rather than ==.
 */
#include "updates/app_release_checksum.h"

#include "base/text_utf8.h"

namespace kh {
namespace {

bool isSeparator(char c) {
    return c == ' ' || c == '\n' || c == '\t';
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<std::string> expectedSha256(std::string_view body) {
    if (body.size() > kMaxChecksumBodyBytes || !utf8::isValid(body)) return std::nullopt;
    std::size_t start = 0;
    while (start < body.size() && isSeparator(body[start]))
        ++start;
    // A body of nothing but separators leaves start and end equal, so the token is empty and fails
    // the length test below.
    std::size_t end = start;
    while (end < body.size() && !isSeparator(body[end]))
        ++end;
    const std::string_view token = body.substr(start, end - start);
    if (token.size() != 64) return std::nullopt;
    for (const char c : token)
        if (!isHexDigit(c)) return std::nullopt;
    return std::string(token);
}

bool checksumMatches(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace kh
