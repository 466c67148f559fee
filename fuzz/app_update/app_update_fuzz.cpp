// Fuzzes what the application update takes from the update host besides the manifest: the
// ".sha256" file's body and the release address the manifest names. The first byte picks which;
// the rest is the input. Properties: an accepted digest is the body's first token and 64
// hexadecimal digits; an accepted address stays below "/releases/" on the host, carries no dot
// segment even once its escapes are decoded, and names a ".tar.gz" or ".deb".

#include "updates/app_release_address.h"
#include "updates/app_release_checksum.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

void checkChecksum(std::string_view body) {
    const auto digest = kh::expectedSha256(body);
    if (!digest) return;
    if (body.size() > kh::kMaxChecksumBodyBytes || digest->size() != 64) __builtin_trap();
    for (const char c : *digest)
        if (hexValue(c) < 0) __builtin_trap();
    const std::size_t at = body.find(*digest);
    if (at == std::string_view::npos) __builtin_trap();
    for (std::size_t i = 0; i < at; ++i)
        if (body[i] != ' ' && body[i] != '\n' && body[i] != '\t') __builtin_trap();
}

void checkAddress(std::string_view reference) {
    static const std::string origin = "https://updates.example.com";
    const auto address = kh::trustedReleaseAddress(origin, reference);
    if (!address) return;
    const std::string& url = address->fileUrl;
    if (url.rfind(origin + "/releases/", 0) != 0) __builtin_trap();
    const std::string path = url.substr(origin.size(), url.find('?') - origin.size());
    const std::string plain = decoded(path);
    if (plain.find("/./") != std::string::npos || plain.find("/../") != std::string::npos ||
        plain.find("//") != std::string::npos || plain.find('\\') != std::string::npos)
        __builtin_trap();
    if (!path.ends_with(address->extension) ||
        (address->extension != ".tar.gz" && address->extension != ".deb"))
        __builtin_trap();
    const std::string query = url.substr(origin.size() + path.size());
    if (address->checksumUrl != origin + path + ".sha256" + query) __builtin_trap();
    for (const char c : url)
        if (c == '#' || static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F)
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        checkChecksum(text);
    else
        checkAddress(text);
    return 0;
}
