#pragma once
// gzip members (RFC 1952) around raw DEFLATE, as the cloud recogniser's frames carry them.
// Pure code over zlib: no Qt, no I/O. Decoding is strict and bounded: a member that does not
// inflate to its end, or would inflate beyond the caller's cap, is an error, never a silently
// shortened result.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kh::Gzip {

// Default bound on what one member may inflate to.
inline constexpr std::size_t kMaxInflatedBytes = 4u << 20;

enum class GunzipError {
    none,
    tooShort,       // fewer than 18 bytes
    badMagic,       // does not begin with 0x1F 0x8B
    badHeader,      // optional header fields run past the deflate body
    emptyBody,      // no deflate bytes between the header and the 8-byte trailer
    corruptData,    // the deflate stream is invalid
    truncatedData,  // the deflate stream ends before its final block
    tooLarge,       // inflating would exceed the cap
};

struct GunzipResult {
    GunzipError error = GunzipError::none;
    std::string bytes;  // the inflated data when error == none
    bool ok() const { return error == GunzipError::none; }
};

// Empty input gives empty output (no member at all). Otherwise the 10-byte header
// 1F 8B 08 00 00000000 00 13, the raw DEFLATE stream, CRC-32 and input length (little-endian).
// Absent only if the encoder fails, which the output sizing makes unreachable.
std::optional<std::string> compress(std::string_view input);

// Reads one member. Header fields FEXTRA, FNAME, FCOMMENT and FHCRC are skipped; the method
// byte and the trailer's CRC-32 and length are not examined.
GunzipResult decompressChecked(std::string_view input, std::size_t maxOutput = kMaxInflatedBytes);

// Standard CRC-32 (reflected 0xEDB88320, initial all ones, complemented); 0 for no bytes.
std::uint32_t crc32Checksum(std::string_view input);

// For tests: the error's name in words, for failure messages.
const char* describe(GunzipError error);

}  // namespace kh::Gzip
