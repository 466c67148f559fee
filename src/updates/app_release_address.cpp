#include "updates/app_release_address.h"

#include <array>
#include <vector>

namespace kh {
namespace {

constexpr std::string_view kReleasesFolder = "/releases/";
constexpr std::array<std::string_view, 2> kExtensions{".tar.gz", ".deb"};

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters a path or query may carry as they are (RFC 3986 pchar plus "/" and "?").
bool isUrlCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':  // unreserved
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':  // sub-delims
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
        case '/':
        case '?':
        case '%':
            return true;
        default:
            return false;
    }
}

// Every "%" starts an escape of two hexadecimal digits.
bool escapesAreWellFormed(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
        i += 2;
    }
    return true;
}

// One path segment with its escapes decoded; absent when it decodes to a separator or a control
// character, which no release file name carries.
std::optional<std::string> decodedSegment(std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        char c = segment[i];
        if (c == '%') {
            c = static_cast<char>(hexValue(segment[i + 1]) * 16 + hexValue(segment[i + 2]));
            i += 2;
            const auto byte = static_cast<unsigned char>(c);
            if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return std::nullopt;
        }
        out += c;
    }
    return out;
}

bool hasScheme(std::string_view reference) {
    // A scheme is a letter, then letters, digits, "+", "-" or ".", up to a ":" that comes before
    // any "/", "?" or "#". A relative path whose first segment holds a ":" reads the same way.
    const std::size_t colon = reference.find(':');
    if (colon == std::string_view::npos) return false;
    const std::size_t stop = reference.find_first_of("/?#");
    return stop == std::string_view::npos || colon < stop;
}

}  // namespace

std::optional<AppReleaseAddress> trustedReleaseAddress(std::string_view origin, std::string_view reference) {
    if (const std::size_t hash = reference.find('#'); hash != std::string_view::npos)
        reference = reference.substr(0, hash);
    if (hasScheme(reference) || reference.starts_with("//")) return std::nullopt;
    for (const char c : reference)
        if (!isUrlCharacter(c)) return std::nullopt;
    if (!escapesAreWellFormed(reference)) return std::nullopt;

    const std::size_t question = reference.find('?');
    const std::string_view path = reference.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : reference.substr(question);
    if (!path.starts_with(kReleasesFolder)) return std::nullopt;

    std::string fileName;
    std::size_t start = 1;  // after the leading "/"
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view raw =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const auto segment = decodedSegment(raw);
        if (!segment || segment->empty() || *segment == "." || *segment == "..") return std::nullopt;
        if (slash == std::string_view::npos) {
            fileName = std::string(raw);  // the kind is read as written, never through an escape
            break;
        }
        start = slash + 1;
    }

    for (const std::string_view extension : kExtensions) {
        if (fileName.size() > extension.size() && fileName.ends_with(extension)) {
            AppReleaseAddress address;
            address.fileUrl = std::string(origin) + std::string(path) + std::string(query);
            address.checksumUrl = std::string(origin) + std::string(path) + ".sha256" + std::string(query);
            address.extension = std::string(extension);
            return address;
        }
    }
    return std::nullopt;
}

std::string appReleaseFileName(const AppVersion& version, std::string_view extension) {
    return "KestreliaHost-v" + version.description() + std::string(extension);
}

std::string appReleaseStagingName(const AppVersion& version, std::string_view extension) {
    return appReleaseFileName(version, extension) + ".tmp";
}

}  // namespace kh
