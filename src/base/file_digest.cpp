/*
 * Streams a file through OpenSSL's SHA-256 in fixed pieces. fileSha256() sets the digest only as
 * its last step, so after any earlier return it stays absent, ok() is false and hex() gives an
 * empty string.
 */
#include "base/file_digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/fd_io.h"

namespace kh {

namespace {
constexpr std::size_t kPiece = 1u << 20;
}  // namespace

std::string FileDigest::hex() const {
    if (!sha256) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(sha256->size() * 2);
    for (const std::uint8_t b : *sha256) {
        // High half first: 0x3f gives '3', then 'f'.
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

FileDigest fileSha256(const std::filesystem::path& file) {
    FileDigest result;
    const OpenedFile in = openRegularFile(file);
    if (!in.ok()) {
        result.openFailure = in.failure;
        result.errorNumber = in.errorNumber;
        return result;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Returning here leaves openFailure and errorNumber at their defaults, which tells a failure
    // of OpenSSL from a failed open or read.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return result;
    std::vector<unsigned char> buffer(kPiece);
    while (true) {
        const long n = readSome(in.fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            result.errorNumber = errno;
            return result;
        }
        // An empty file ends here on the first pass and still gets a valid digest.
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) return result;
    result.sha256 = digest;
    return result;
}

}  // namespace kh
