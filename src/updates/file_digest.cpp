/*
 * Computes a file's SHA-256 through OpenSSL by feeding it one buffer after another until the end
 * of the file, and returns the digest as text or fills in the error.
 */
#include "updates/file_digest.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/fd_io.h"
#include "base/file_read.h"

namespace kh {
namespace {

constexpr std::size_t kPiece = 1u << 20;

}  // namespace

std::optional<std::string> fileSha256Hex(const std::filesystem::path& file, std::string& error) {
    const OpenedFile in = openRegularFile(file);
    if (!in.ok()) {
        error = in.failure == OpenedFile::Failure::notRegular || in.failure == OpenedFile::Failure::isLink
                    ? "not a regular file"
                    : std::strerror(in.errorNumber);
        return std::nullopt;
    }
    // The context is owned here, so each early return below also frees it.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        error = "SHA-256 is not available";
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(kPiece);
    while (true) {
        // A read may deliver less than a full buffer, so only the n bytes received are hashed;
        // zero means the end of the file.
        const long n = readSome(in.fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    // The high half of each byte goes first: 0x3F becomes "3f", and the 32 digest bytes become 64
    // digits.
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}

}  // namespace kh
