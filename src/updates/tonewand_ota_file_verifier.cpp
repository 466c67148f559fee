/*
 * Checks an image file against its expected size, SHA-256 and signature, running from cheap to
 * costly and stopping at the first failure. The file is read only when its length fits, and the
 * key is built only when the digest matches. One digest feeds both the text comparison and the
 * OpenSSL signature check. Failures come back as values: file trouble in fileError, the rest in
 * error. OpenSSL objects sit in unique_ptrs, so early returns free them.
 */
#include "updates/tonewand_ota_file_verifier.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cerrno>
#include <memory>

#include "base/file_digest.h"
#include "updates/update_manifest.h"

#ifndef KH_FIRMWARE_PUBLIC_KEY
#define KH_FIRMWARE_PUBLIC_KEY ""
#endif

namespace kh {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

// A usable point is 0x04 followed by two 32-byte coordinates, 65 bytes in all. Failures give null,
// which verifyDigestSignature turns into false.
std::unique_ptr<EVP_PKEY, PkeyFree> makeKey(const std::vector<std::uint8_t>& point) {
    if (point.size() != 65 || point[0] != 0x04) return nullptr;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
    char group[] = "prime256v1";
    // The parameter array stores addresses and wants them writable, so group and pub are local
    // copies that stay alive until EVP_PKEY_fromdata has read them.
    std::vector<std::uint8_t> pub = point;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) return nullptr;
    // Ownership is taken before the check so that a rejected point is freed too.
    std::unique_ptr<EVP_PKEY, PkeyFree> owned(key);
    // The point must lie on the curve.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return owned;
}

}  // namespace

std::string TonewandOTAVerification::description() const {
    if (fileError) return fileError.message();
    if (!error) return "ok";
    switch (*error) {
        case TonewandOTAVerificationError::invalidMetadata:
            return "invalidMetadata";
        case TonewandOTAVerificationError::sizeMismatch:
            return "sizeMismatch";
        case TonewandOTAVerificationError::hashMismatch:
            return "hashMismatch";
        case TonewandOTAVerificationError::invalidSignature:
            return "invalidSignature";
    }
    return "invalidSignature";
}

std::optional<std::vector<std::uint8_t>> TonewandOTAFileVerifier::builtInPublicKey() {
    const std::string text = KH_FIRMWARE_PUBLIC_KEY;
    // hexData stops silently at a bad pair, so both lengths are tested: 130 characters with a bad
    // fifth pair decode to 4 bytes and are refused.
    if (text.size() != 130) return std::nullopt;
    auto bytes = hexData(text);
    if (bytes.size() != 65 || bytes[0] != 0x04) return std::nullopt;
    return bytes;
}

std::string TonewandOTAFileVerifier::hexText(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

std::vector<std::uint8_t> TonewandOTAFileVerifier::hexData(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    // An odd last digit is dropped: "0a1" gives the single byte 10.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::optional<std::array<std::uint8_t, 32>> TonewandOTAFileVerifier::sha256Digest(
    const std::filesystem::path& file, std::error_code& ec) {
    const FileDigest digest = fileSha256(file);
    // On failure ec must be non-zero, or verify would hand back a result whose ok() is true; EIO
    // stands in when no error number was recorded.
    if (!digest.ok())
        ec = std::error_code(digest.errorNumber ? digest.errorNumber : EIO, std::generic_category());
    return digest.sha256;
}

bool TonewandOTAFileVerifier::verifyDigestSignature(const std::array<std::uint8_t, 32>& digest,
                                                    const std::vector<std::uint8_t>& signature,
                                                    const std::vector<std::uint8_t>& publicKey) {
    if (signature.empty()) return false;
    const auto key = makeKey(publicKey);
    if (!key) return false;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // No message digest is set on the context: the 32 bytes are the hash itself.
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
    // OpenSSL returns 0 for a signature that does not match and a negative number for other
    // errors; comparing with 1 makes both false.
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

TonewandOTAVerification TonewandOTAFileVerifier::verify(const std::filesystem::path& image,
                                                        std::int64_t expectedSize,
                                                        std::string_view expectedSHA256,
                                                        const std::vector<std::uint8_t>& signature,
                                                        const std::vector<std::uint8_t>& publicKey) {
    TonewandOTAVerification r;
    // Refusing sizes below 1 also keeps the unsigned cast below from turning a negative value into
    // a huge one.
    if (expectedSize <= 0 || !TonewandFirmwareRelease::isLowercaseSHA256(expectedSHA256)) {
        r.error = TonewandOTAVerificationError::invalidMetadata;
        return r;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(image, ec);
    if (ec) {
        r.fileError = ec;
        return r;
    }
    if (size != static_cast<std::uintmax_t>(expectedSize)) {
        r.error = TonewandOTAVerificationError::sizeMismatch;
        return r;
    }
    const auto digest = sha256Digest(image, ec);
    if (!digest) {
        r.fileError = ec;
        return r;
    }
    // Comparing text is enough because the expected digest has passed isLowercaseSHA256 and
    // hexText writes lower case.
    if (hexText(digest->data(), digest->size()) != expectedSHA256) {
        r.error = TonewandOTAVerificationError::hashMismatch;
        return r;
    }
    if (!verifyDigestSignature(*digest, signature, publicKey))
        r.error = TonewandOTAVerificationError::invalidSignature;
    return r;
}

}  // namespace kh
