#pragma once
// A firmware signing key made with the openssl CLI when a test runs (no key lives in the tree).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kh::test {

struct FirmwareSigningKey {
    std::filesystem::path privateKeyPem;
    std::vector<std::uint8_t> publicPoint;  // 65 bytes: 0x04, X, Y

    // Absent (with the reason in `error`) when openssl is missing or fails.
    static std::optional<FirmwareSigningKey> make(const std::filesystem::path& dir, std::string& error);
    // `openssl dgst -sha256 -sign`: the DER signature of the file's bytes.
    std::optional<std::vector<std::uint8_t>> sign(const std::filesystem::path& file,
                                                  std::string& error) const;
    // `openssl dgst -sha256 -verify` against the public key, as a cross-check.
    bool cliVerifies(const std::filesystem::path& file, const std::vector<std::uint8_t>& signature) const;
};

std::string sha256Hex(const std::string& bytes);

}  // namespace kh::test
