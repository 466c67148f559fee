/*
 * Checks the verifier of downloaded firmware files against keys and signatures made by the openssl
 * command line. The fixture signs one generated image, and each test then changes a single input,
 * such as the signature, key, size, digest or file, and expects the matching error. Together the
 * cases also fix the order of the checks: metadata first, then the file's size, then its digest,
 * then the signature. Separate tests compare the file digest with a one-shot hash and cover the
 * hex parser.
 */
#include "updates/tonewand_ota_file_verifier.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "firmware_signing.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using E = TonewandOTAVerificationError;

// Repeatable pseudo-random bytes: the same size and seed give the same string. The state wraps
// modulo 2^32, and the top byte is used because the low bits of such a generator repeat after
// short cycles.
std::string pattern(std::size_t size, int seed) {
    std::string s(size, '\0');
    std::uint32_t x = 2166136261u ^ static_cast<std::uint32_t>(seed);
    for (auto& c : s) {
        x = x * 16777619u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

class VerifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto key = test::FirmwareSigningKey::make(dir_.path() / "key", error);
        // A machine without openssl skips the tests. Once the first key has been made openssl is
        // known to work, so a failure with the second key counts as a test failure.
        if (!key) GTEST_SKIP() << error;
        key_ = *key;
        auto other = test::FirmwareSigningKey::make(dir_.path() / "other", error);
        ASSERT_TRUE(other) << error;
        other_ = *other;
        image_ = dir_.path() / "Tonewand-v1.4.0.bin";
        // 3 MiB plus 17 bytes, so the image does not end on a mebibyte boundary.
        bytes_ = pattern(3 * 1024 * 1024 + 17, 1);
        test::writeFile(image_, bytes_);
        digest_ = test::sha256Hex(bytes_);
        auto sig = key_.sign(image_, error);
        ASSERT_TRUE(sig) << error;
        signature_ = *sig;
    }
    // -2 and an empty digest stand for the image's true values. Neither can therefore be tested as
    // bad input through this helper, which is why the negative size tried below is -5.
    TonewandOTAVerification verify(const std::vector<std::uint8_t>& sig, std::int64_t size = -2,
                                   const std::string& digest = {}) {
        return TonewandOTAFileVerifier::verify(image_, size == -2 ? std::int64_t(bytes_.size()) : size,
                                               digest.empty() ? digest_ : digest, sig, key_.publicPoint);
    }

    test::TempDir dir_;
    test::FirmwareSigningKey key_, other_;
    fs::path image_;
    std::string bytes_, digest_;
    std::vector<std::uint8_t> signature_;
};

// The openssl check comes first, so if the verifier then refuses the signature, the signature
// itself is not to blame.
TEST_F(VerifierTest, AcceptsWhatTheOpensslCliSigned) {
    EXPECT_TRUE(key_.cliVerifies(image_, signature_));
    const auto r = verify(signature_);
    EXPECT_TRUE(r.ok()) << r.description();
}

TEST_F(VerifierTest, RejectsEveryForgery) {
    std::string error;
    const auto otherSig = other_.sign(image_, error);
    ASSERT_TRUE(otherSig) << error;
    EXPECT_EQ(verify(*otherSig).error, E::invalidSignature);  // another key
    EXPECT_EQ(verify({}).error, E::invalidSignature);         // empty signature file

    // Raw r‖s (64 bytes) instead of DER, taken from the DER signature itself.
    const auto& der = signature_;
    std::vector<std::uint8_t> raw;
    // A DER signature is 0x30, a length, then two integers, each 0x02, a length and its bytes.
    // Starting at 2 skips the outer header, which is two bytes long because a P-256 signature
    // stays below 128 bytes.
    std::size_t i = 2;
    for (int part = 0; part < 2; ++part) {
        ASSERT_EQ(der[i], 0x02);
        std::size_t n = der[i + 1];
        std::size_t start = i + 2;
        // DER puts a zero byte before an integer whose top bit is set, making 33 bytes; that byte
        // is dropped here. A shorter integer, say 31 bytes, gets one zero in front below, so each
        // part fills exactly 32.
        while (n > 32) {
            ++start;
            --n;
        }
        raw.insert(raw.end(), 32 - n, 0);
        raw.insert(raw.end(), der.begin() + static_cast<std::ptrdiff_t>(start),
                   der.begin() + static_cast<std::ptrdiff_t>(start + n));
        i = start + n;
    }
    ASSERT_EQ(raw.size(), 64u);
    EXPECT_EQ(verify(raw).error, E::invalidSignature);

    // The signature with trailing garbage is not the DER signature.
    auto padded = signature_;
    padded.push_back(0);
    EXPECT_EQ(verify(padded).error, E::invalidSignature);

    // A key that is not a point on the curve proves nothing.
    auto badKey = key_.publicPoint;
    // Byte 10 lies within X, which takes bytes 1 to 32, so the key keeps its length and its
    // leading 0x04.
    badKey[10] ^= 0x40;
    EXPECT_EQ(
        TonewandOTAFileVerifier::verify(image_, std::int64_t(bytes_.size()), digest_, signature_, badKey)
            .error,
        E::invalidSignature);

    // One flipped byte: the digest no longer matches.
    std::string flipped = bytes_;
    // The size stays the same, so the size check passes and the digest is the first thing to
    // differ.
    flipped[1234567] = static_cast<char>(flipped[1234567] ^ 1);
    test::writeFile(image_, flipped);
    EXPECT_EQ(verify(signature_).error, E::hashMismatch);
}

TEST_F(VerifierTest, MetadataIsCheckedBeforeTheDisk) {
    std::string upper = digest_;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The file is gone: an error that read the disk would be a file error, not invalidMetadata.
    fs::remove(image_);
    // Only lowercase hex is accepted as a digest; the two length cases further down try 63 and 65
    // characters.
    EXPECT_EQ(verify(signature_, -2, upper).error, E::invalidMetadata);
    EXPECT_EQ(verify(signature_, 0).error, E::invalidMetadata);
    EXPECT_EQ(verify(signature_, -5).error, E::invalidMetadata);
    EXPECT_EQ(verify(signature_, -2, digest_.substr(1)).error, E::invalidMetadata);
    EXPECT_EQ(verify(signature_, -2, digest_ + "0").error, E::invalidMetadata);
    const auto missing = verify(signature_);
    // With valid metadata the absent file shows up in fileError, while the verification error
    // stays unset.
    EXPECT_FALSE(missing.error);
    EXPECT_TRUE(missing.fileError);
}

TEST_F(VerifierTest, SizeIsCheckedBeforeTheContent) {
    EXPECT_EQ(verify(signature_, std::int64_t(bytes_.size()) - 1).error, E::sizeMismatch);
    EXPECT_EQ(verify(signature_, std::int64_t(bytes_.size()) + 1).error, E::sizeMismatch);
}

TEST(VerifierDigestTest, ExactMultiplesOfThePieceHashLikeOneShot) {
    test::TempDir dir;
    // The sizes sit on and around whole mebibytes, where a reader working in pieces could drop the
    // last piece or hash one twice; 0 covers the empty file.
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(1) << 20, std::size_t(2) << 20,
                             (std::size_t(1) << 20) + 1}) {
        const std::string bytes = pattern(size, static_cast<int>(size));
        const auto file = dir.path() / "f.bin";
        test::writeFile(file, bytes);
        std::error_code ec;
        const auto digest = TonewandOTAFileVerifier::sha256Digest(file, ec);
        ASSERT_TRUE(digest) << ec.message();
        EXPECT_EQ(TonewandOTAFileVerifier::hexText(digest->data(), 32), test::sha256Hex(bytes)) << size;
    }
}

TEST(VerifierDigestTest, HexData) {
    // The last pair, "Ag", yields no byte because g is not a hex digit, while the three pairs
    // before it are kept.
    EXPECT_EQ(TonewandOTAFileVerifier::hexData("00ff10Ag"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
    EXPECT_TRUE(TonewandOTAFileVerifier::hexData("").empty());
    // The build carries no key in tests; without one nothing verifies.
    EXPECT_FALSE(TonewandOTAFileVerifier::builtInPublicKey());
}

}  // namespace
}  // namespace kh
