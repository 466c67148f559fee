#pragma once
// Checks a downloaded firmware image before it goes to the stick: its length, its SHA-256 and the
// maker's ECDSA P-256 signature (DER) over that digest, made with the firmware signing key whose
// public half is built into the application. The image is hashed in 1 MiB pieces, never held whole.
// Stateless: safe on any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kh {

enum class TonewandOTAVerificationError { invalidMetadata, sizeMismatch, hashMismatch, invalidSignature };

struct TonewandOTAVerification {
    std::optional<TonewandOTAVerificationError> error;
    std::error_code fileError;  // the file could not be examined, opened or read
    bool ok() const { return !error && !fileError; }
    // "invalidMetadata", ..., or the file system's message.
    std::string description() const;
};

namespace TonewandOTAFileVerifier {

// The build setting KH_FIRMWARE_PUBLIC_KEY: 130 hexadecimal digits, the 65-byte uncompressed point
// (0x04, X, Y). Absent when the build carries no key, in which case no image ever verifies.
std::optional<std::vector<std::uint8_t>> builtInPublicKey();

// Metadata, then size (no read), then digest (lower-case hex compared as text), then the DER
// signature checked against the digest itself (no second hash) with `publicKey`.
TonewandOTAVerification verify(const std::filesystem::path& image, std::int64_t expectedSize,
                               std::string_view expectedSHA256, const std::vector<std::uint8_t>& signature,
                               const std::vector<std::uint8_t>& publicKey);

// Streamed SHA-256 of a file in 1 MiB reads.
std::optional<std::array<std::uint8_t, 32>> sha256Digest(const std::filesystem::path& file,
                                                         std::error_code& ec);
// Lower-case hexadecimal text of bytes; bytes of hexadecimal text up to the first pair that is not.
std::string hexText(const std::uint8_t* bytes, std::size_t count);
std::vector<std::uint8_t> hexData(std::string_view text);
// Whether `signature` (DER) proves `digest` with `publicKey` (65-byte uncompressed P-256 point).
bool verifyDigestSignature(const std::array<std::uint8_t, 32>& digest,
                           const std::vector<std::uint8_t>& signature,
                           const std::vector<std::uint8_t>& publicKey);

}  // namespace TonewandOTAFileVerifier

}  // namespace kh
