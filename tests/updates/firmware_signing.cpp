/*
 * Drives the openssl command line to make a P-256 key pair, sign files and check signatures, so
 * that tests have signatures made by a tool other than the code under test. The key stays on disk
 * as a PEM file, and signing and checking pass its path to openssl, so its directory must outlive
 * the key object. Signatures travel through short-lived files next to the signed file. The SHA-256
 * helper works in memory through libcrypto instead.
 */
#include "firmware_signing.h"

#include <openssl/evp.h>

#include "base/process_runner.h"
#include "support/test_files.h"

namespace kh::test {

std::optional<FirmwareSigningKey> FirmwareSigningKey::make(const std::filesystem::path& dir,
                                                           std::string& error) {
    const auto openssl = findExecutable("openssl");
    if (!openssl) {
        error = "openssl not installed";
        return std::nullopt;
    }
    std::filesystem::create_directories(dir);
    FirmwareSigningKey key;
    key.privateKeyPem = dir / "firmware-signing.pem";
    const auto made = runProcess({*openssl, "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out",
                                  key.privateKeyPem.string()});
    if (!made.ok()) {
        error = "ecparam: " + made.err;
        return std::nullopt;
    }
    const auto pubDer = dir / "firmware-signing.pub.der";
    // The uncompressed form is asked for because the point is cut from the file's end by length; a
    // compressed point would have only 33 bytes.
    const auto pub = runProcess({*openssl, "ec", "-in", key.privateKeyPem.string(), "-pubout", "-conv_form",
                                 "uncompressed", "-outform", "DER", "-out", pubDer.string()});
    if (!pub.ok()) {
        error = "ec -pubout: " + pub.err;
        return std::nullopt;
    }
    const std::string der = readFile(pubDer);
    // Guards the subtraction below, which would otherwise reach before the start of the string.
    if (der.size() < 65) {
        error = "short public key";
        return std::nullopt;
    }
    // In this DER layout the point comes last: 0x04, then 32 bytes of X and 32 of Y, 65 in all.
    // Whatever precedes it is the algorithm header.
    key.publicPoint.assign(der.end() - 65, der.end());
    return key;
}

std::optional<std::vector<std::uint8_t>> FirmwareSigningKey::sign(const std::filesystem::path& file,
                                                                  std::string& error) const {
    const auto openssl = findExecutable("openssl");
    if (!openssl) return std::nullopt;
    const auto out = file.string() + ".sig";
    const auto r = runProcess(
        {*openssl, "dgst", "-sha256", "-sign", privateKeyPem.string(), "-out", out, file.string()});
    if (!r.ok()) {
        error = r.err;
        return std::nullopt;
    }
    const std::string sig = readFile(out);
    std::filesystem::remove(out);
    return std::vector<std::uint8_t>(sig.begin(), sig.end());
}

// False also covers a missing openssl and a failed export of the public key, not just a signature
// that does not match.
bool FirmwareSigningKey::cliVerifies(const std::filesystem::path& file,
                                     const std::vector<std::uint8_t>& signature) const {
    const auto openssl = findExecutable("openssl");
    if (!openssl) return false;
    const auto pub = privateKeyPem.string() + ".pub.pem";
    if (!runProcess({*openssl, "ec", "-in", privateKeyPem.string(), "-pubout", "-out", pub}).ok())
        return false;
    const auto sig = file.string() + ".check.sig";
    writeFile(sig, std::string(signature.begin(), signature.end()));
    const bool ok =
        runProcess({*openssl, "dgst", "-sha256", "-verify", pub, "-signature", sig, file.string()}).ok();
    std::filesystem::remove(sig);
    return ok;
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two lowercase digits, high half first: 0xA7 becomes "a7", so a digest has 64
    // characters.
    for (unsigned int i = 0; i < n; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 15]);
    }
    return out;
}

}  // namespace kh::test
