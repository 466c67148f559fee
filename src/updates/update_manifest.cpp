/*
 * Decodes the compatibility manifest's JSON into typed values, strictly and field by field. Each
 * decoder parses the whole document, checks that a value is an object before looking up its keys,
 * and hands every value to a small helper together with its dotted key path. A helper that finds a
 * problem throws Failure, which unwinds to the decoder and becomes the error of an empty result,
 * so no partly filled manifest gets out. The path and digest tests are separate predicates that
 * the decoders do not call.
 */
#include "updates/update_manifest.h"

#include <QString>
#include <QUrl>

#include <cmath>
#include <limits>

#include "base/json_util.h"

namespace kh {
namespace {

using Json = json::Json;

// Manifests are small; anything this large is not one.
constexpr std::size_t kMaxManifestBytes = 4u << 20;
// Far above what is read: the firmware decoder goes four objects deep (document, table, entry,
// ota).
constexpr std::size_t kMaxManifestDepth = 64;

// Thrown only inside this file and caught by the two decoders: the first problem ends the decode.
struct Failure {
    // Becomes debugDescription in the result; the reader-facing description is fixed and does not
    // depend on it.
    std::string debug;
};

// The root has an empty path and gets no prefix. A bad version under "app.latest" reads
// "app.latest: Invalid app version: 1.3.0-rc1".
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw Failure{path.empty() ? what : path + ": " + what};
}

std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Returns a reference into obj, so the parsed document must outlive its use; both decoders hold it
// in a local for the whole decode. A missing key is reported at the parent's path, a null at the
// key's own path.
const Json& required(const Json& obj, std::string_view key, const std::string& path) {
    const auto it = obj.find(key);
    if (it == obj.end()) fail(path, "No value associated with key \"" + std::string(key) + "\"");
    if (it->is_null()) fail(join(path, key), "Expected a value but found null");
    return *it;
}

void expectObject(const Json& value, const std::string& path) {
    if (!value.is_object()) fail(path, "Expected to decode a dictionary but found another type");
}

std::string decodeString(const Json& value, const std::string& path) {
    if (!value.is_string()) fail(path, "Expected to decode a string but found another type");
    return value.get<std::string>();
}

// An integral JSON number in [lo, hi]. A float with an exact integral value counts, like the
// platform decoder's; 1.5 does not.
std::int64_t decodeInteger(const Json& value, std::int64_t lo, std::int64_t hi, const std::string& path) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // The comparison with the int64 maximum must come first: 2^63 cast to int64 would turn
        // negative and slip under hi. lo is not tested in this branch, which holds as long as
        // callers pass a lo of 0 or less, as they do now.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            static_cast<std::int64_t>(u) > hi)
            fail(path, "Number does not fit the field");
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if (i < lo || i > hi) fail(path, "Number does not fit the field");
        return i;
    }
    if (value.is_number_float()) {
        // The range test has to precede the cast, since converting an out-of-range double to int64
        // is undefined behaviour. With bounds 0 to 255, 3.0 gives 3, 1.5 fails on trunc, and 256.0
        // passes here but fails the hi test below.
        const double d = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
            d >= 9223372036854775808.0)
            fail(path, "Number does not fit the field");
        const auto i = static_cast<std::int64_t>(d);
        if (i < lo || i > hi) fail(path, "Number does not fit the field");
        return i;
    }
    fail(path, "Expected to decode a number but found another type");
}

AppVersion decodeVersion(const Json& value, const std::string& path) {
    const std::string text = decodeString(value, path);
    auto version = AppVersion::parse(text);
    if (!version) fail(path, "Invalid app version: " + text);
    return *version;
}

std::string decodeUrl(const Json& value, const std::string& path) {
    std::string text = decodeString(value, path);
    if (!isValidUrlReference(text)) fail(path, "Invalid URL string.");
    return text;
}

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Checks only types, presence and URL syntax. Size may be any int64, negatives included, and
// sha256 any string, so callers must apply their own limits before using the artifact.
TonewandFirmwareRelease::OTAArtifact decodeArtifact(const Json& obj, const std::string& path) {
    expectObject(obj, path);
    TonewandFirmwareRelease::OTAArtifact a;
    a.url = decodeUrl(required(obj, "url", path), join(path, "url"));
    a.size = decodeInteger(required(obj, "size", path), kInt64Min, kInt64Max, join(path, "size"));
    a.sha256 = decodeString(required(obj, "sha256", path), join(path, "sha256"));
    a.signatureURL = decodeUrl(required(obj, "signature_url", path), join(path, "signature_url"));
    return a;
}

TonewandFirmwareRelease decodeFirmwareRelease(const Json& obj, const std::string& path) {
    expectObject(obj, path);
    TonewandFirmwareRelease r;
    r.latest = decodeVersion(required(obj, "latest", path), join(path, "latest"));
    // The bounds 0 to 255 make the narrowing cast lossless; 256 is an error instead of wrapping to
    // 0.
    r.protocolVersion = static_cast<std::uint8_t>(
        decodeInteger(required(obj, "protocol", path), 0, 255, join(path, "protocol")));
    r.minApp = decodeVersion(required(obj, "min_app", path), join(path, "min_app"));
    r.hardwareRevision = static_cast<std::uint8_t>(
        decodeInteger(required(obj, "hardware_revision", path), 0, 255, join(path, "hardware_revision")));
    // Unlike the fields read through required, a missing or null "ota" is accepted and leaves
    // r.ota empty. Any other value must decode completely, or the whole release fails.
    if (const auto it = obj.find("ota"); it != obj.end() && !it->is_null())
        r.ota = decodeArtifact(*it, join(path, "ota"));
    r.flashURL = decodeUrl(required(obj, "flash_url", path), join(path, "flash_url"));
    return r;
}

Json parseDocument(std::string_view bytes) {
    auto decoded = json::decode(bytes, kMaxManifestBytes, kMaxManifestDepth);
    if (!decoded.value) throw Failure{"The given data was not valid JSON. " + decoded.error};
    return std::move(*decoded.value);
}

template <typename T>
UpdateManifestDecodeResult<T> failed(std::string debug) {
    // value stays empty, which is how callers recognise a failure.
    UpdateManifestDecodeResult<T> r;
    r.error = {kManifestFormatErrorText, std::move(debug)};
    return r;
}

bool hasDotSegment(const QString& decodedPath) {
    // Pieces are compared whole, so "v1..2" or "..." is an ordinary name and only an exact "." or
    // ".." counts.
    for (const QString& piece : decodedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (piece == QLatin1String(".") || piece == QLatin1String("..")) return true;
    return false;
}

}  // namespace

bool isValidUrlReference(std::string_view text) {
    if (text.empty()) return false;
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    return url.isValid();
}

bool TonewandFirmwareRelease::isFirmwarePath(std::string_view text) {
    if (!isValidUrlReference(text)) return false;
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    // The authority test catches references that start with "//" and a host: they have no scheme,
    // yet point to another server.
    if (!url.scheme().isEmpty() || !url.authority().isEmpty() || url.port() != -1 || url.hasQuery() ||
        url.hasFragment())
        return false;
    // Tested on the decoded path, so "%2e%2e" and "..%2f" count as the dot segments servers make
    // of them; a backslash, which some servers read as "/", is refused as well.
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1String("/firmware/tonewand/"))) return false;
    if (path.contains(QLatin1Char('\\')) || path.contains(QChar(0))) return false;
    // The prefix test alone is not enough: "/firmware/tonewand/../x" passes it but resolves to
    // "/firmware/x".
    return !hasDotSegment(path);
}

bool TonewandFirmwareRelease::isLowercaseSHA256(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

UpdateManifestDecodeResult<AppUpdateManifest> decodeAppUpdateManifest(std::string_view bytes) {
    try {
        const Json doc = parseDocument(bytes);
        expectObject(doc, "");
        AppUpdateManifest m;
        // The schema number is only read, not compared with a supported value; that decision is
        // left to the caller.
        m.schema = decodeInteger(required(doc, "schema", ""), kInt64Min, kInt64Max, "schema");
        const Json& app = required(doc, "app", "");
        expectObject(app, "app");
        m.app.latest = decodeVersion(required(app, "latest", "app"), "app.latest");
        m.app.minSupported = decodeVersion(required(app, "min_supported", "app"), "app.min_supported");
        m.app.downloadURL = decodeUrl(required(app, "download_url", "app"), "app.download_url");
        return {std::move(m), {}};
    } catch (const Failure& f) {
        return failed<AppUpdateManifest>(f.debug);
    }
}

UpdateManifestDecodeResult<TonewandCompatibilityManifest> decodeTonewandCompatibilityManifest(
    std::string_view bytes) {
    try {
        const Json doc = parseDocument(bytes);
        expectObject(doc, "");
        const Json& table = required(doc, "firmware", "");
        expectObject(table, "firmware");
        TonewandCompatibilityManifest m;
        // Entries are decoded whatever their key, and the key goes into the path, so a bad size is
        // reported under a path such as "firmware.tonewand-v14.ota.size".
        for (const auto& [key, entry] : table.items())
            m.firmware.emplace(key, decodeFirmwareRelease(entry, "firmware." + key));
        return {std::move(m), {}};
    } catch (const Failure& f) {
        return failed<TonewandCompatibilityManifest>(f.debug);
    }
}

std::string encodeAppVersionJson(const AppVersion& version) {
    return Json(version.description()).dump();
}

}  // namespace kh
