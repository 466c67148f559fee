#pragma once
// The model manifest: the set's version and its files. One strict decoder for the document the
// model host sends and for the cached "manifest.json"; names and versions that could leave the
// models folder are refused at decoding, so no path built from a manifest escapes it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

struct ModelFileSpec {
    std::string name;    // "/"-separated path relative to the set's folder
    std::string url;     // absolute address of the file
    std::string sha256;  // 64 hexadecimal digits, compared without regard to case
    std::int64_t size = 0;
    bool operator==(const ModelFileSpec&) const = default;
};

struct ModelManifest {
    std::string version;  // also the name of the set's folder
    std::vector<ModelFileSpec> files;
    bool operator==(const ModelManifest&) const = default;
};

struct ManifestDecodeResult {
    std::optional<ModelManifest> manifest;
    std::string error;  // empty when manifest is present
};

// A SHA-256 digest as text: 64 hexadecimal digits (either case).
bool isHexDigest(std::string_view text);
// A version is one folder name: letters, digits, '.', '_' and '-', not "." or "..", at most 128.
bool isSafeModelVersion(std::string_view version);
// A file name is a relative path of such components joined by single '/'.
bool isSafeModelFileName(std::string_view name);

// Every key is required with its type; other keys are ignored; unsafe names, versions, a digest
// that is not 64 hexadecimal digits or a negative size make the whole document invalid.
ManifestDecodeResult decodeModelManifest(std::string_view text);
// Compact JSON with the keys in field order.
std::string encodeModelManifest(const ModelManifest& manifest);

std::int64_t totalSizeOf(const std::vector<ModelFileSpec>& files);
bool sameDigest(std::string_view a, std::string_view b);  // case-insensitive

}  // namespace kh
