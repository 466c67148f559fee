#pragma once
// The compatibility manifest on the update host, read by two independent decoders: the application
// road reads "schema" and "app", the firmware road reads "firmware". Neither looks at the other's
// part, so a fault in one part never hinders the other road. Both are pure: they return the first
// problem instead of throwing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "updates/update_types.h"

namespace kh {

// A failed decode. `description` is the fixed text readers show and log; `debugDescription` names
// the key path and the problem ("Invalid app version: 1.3.0-rc1" for a version that does not parse).
struct ManifestDecodeError {
    std::string description;
    std::string debugDescription;
};

template <typename T>
struct UpdateManifestDecodeResult {
    std::optional<T> value;
    ManifestDecodeError error;  // meaningful only when value is absent
};

inline constexpr const char* kManifestFormatErrorText =
    "The data couldn't be read because it isn't in the correct format.";

// URL fields keep the manifest's text as written; it is a valid URL reference (relative references
// such as "/firmware/tonewand/x.bin" included). Scheme, host and path rules are not applied here.
struct AppRelease {
    AppVersion latest;
    AppVersion minSupported;
    std::string downloadURL;
    friend bool operator==(const AppRelease&, const AppRelease&) = default;
};

struct AppUpdateManifest {
    std::int64_t schema = 0;
    AppRelease app;
    friend bool operator==(const AppUpdateManifest&, const AppUpdateManifest&) = default;
};

struct TonewandFirmwareRelease {
    struct OTAArtifact {
        std::string url;
        std::int64_t size = 0;
        std::string sha256;
        std::string signatureURL;
        friend bool operator==(const OTAArtifact&, const OTAArtifact&) = default;
    };

    AppVersion latest;
    std::uint8_t protocolVersion = 0;
    AppVersion minApp;
    std::uint8_t hardwareRevision = 0;
    std::optional<OTAArtifact> ota;  // absent or null: no over-the-air image
    std::string flashURL;
    friend bool operator==(const TonewandFirmwareRelease&, const TonewandFirmwareRelease&) = default;

    // A bare relative path (no scheme, host, port, query or fragment) under "/firmware/tonewand/"
    // with no "." or ".." segment, also when percent-encoded.
    static bool isFirmwarePath(std::string_view url);
    // Exactly 64 bytes, each "0"-"9" or "a"-"f".
    static bool isLowercaseSHA256(std::string_view text);
};

struct TonewandCompatibilityManifest {
    std::map<std::string, TonewandFirmwareRelease> firmware;
    friend bool operator==(const TonewandCompatibilityManifest&,
                           const TonewandCompatibilityManifest&) = default;
};

// The only entry of the firmware table the system uses.
inline constexpr const char* kTonewandFirmwareEntryKey = "tonewand-v14";
// The manifest's path on the update host.
inline constexpr const char* kCompatibilityManifestPath = "/compatibility.json";

// Application road: "schema" (signed 64-bit) and "app", both required; any other key is ignored.
UpdateManifestDecodeResult<AppUpdateManifest> decodeAppUpdateManifest(std::string_view bytes);
// Firmware road: "firmware", required; one malformed entry (any key) makes the whole table unusable.
UpdateManifestDecodeResult<TonewandCompatibilityManifest> decodeTonewandCompatibilityManifest(
    std::string_view bytes);

// A version as JSON: a string holding a dotted version, nothing else.
// For tests: the server's side of the manifest's version field.
std::string encodeAppVersionJson(const AppVersion& version);

// Whether `text` is a valid URL reference (absolute or relative).
bool isValidUrlReference(std::string_view text);

}  // namespace kh
