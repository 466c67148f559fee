/*
 * Turns manifest JSON into a ModelManifest and back, and supplies the checks that text from a
 * manifest must pass before it becomes a path. Decoding runs in one pass and stops at the first
 * bad field, reporting one error. The path rules all rest on a single component check, applied
 * once to a version and once per step of a file name.
 */
#include "asr/models/model_manifest.h"

#include "base/json_util.h"

#include <algorithm>
#include <cctype>

namespace kh {

namespace {

// Separators, colons and spaces fall outside the allowed set, so a part can neither split into
// further steps nor name a drive. A part such as "..." or ".cache" passes, since only the exact
// names "." and ".." are refused.
bool isSafeComponent(std::string_view part) {
    if (part.empty() || part.size() > 128 || part == "." || part == "..") return false;
    return std::all_of(part.begin(), part.end(), [](char c) {
        // std::isalnum is undefined for negative values, which a plain char can hold for bytes
        // above 127.
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '.' || c == '_' || c == '-';
    });
}

}  // namespace

bool isHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

bool isSafeModelVersion(std::string_view version) {
    return isSafeComponent(version);
}

bool isSafeModelFileName(std::string_view name) {
    if (name.empty() || name.size() > 1024) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty part fails here, which rules out leading, trailing and doubled slashes. For
        // "a//b" the first part is "a", then start is 2, the next slash is also at 2, and the part
        // between them is empty. For "a/" the last part starts at the end of the name and is empty
        // too.
        if (!isSafeComponent(part)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

ManifestDecodeResult decodeModelManifest(std::string_view text) {
    ManifestDecodeResult result;
    auto decoded = json::decodeObject(text);
    if (!decoded.value) {
        result.error = decoded.error;
        return result;
    }
    const json::Json& root = *decoded.value;
    // Filled locally and moved into the result only at the end, so every early return leaves
    // result.manifest absent and no half-read manifest gets out.
    ModelManifest manifest;
    auto version = json::getString(root, "version");
    const json::Json* files = json::getArray(root, "files");
    if (!version || !files) {
        result.error = "manifest lacks \"version\" or \"files\"";
        return result;
    }
    if (!isSafeModelVersion(*version)) {
        result.error = "manifest version is not a plain folder name";
        return result;
    }
    manifest.version = *version;
    for (const json::Json& entry : *files) {
        if (!entry.is_object()) {
            result.error = "manifest file entry is not an object";
            return result;
        }
        auto name = json::getString(entry, "name");
        auto url = json::getString(entry, "url");
        auto sha = json::getString(entry, "sha256");
        auto size = json::getInt(entry, "size");
        if (!name || !url || !sha || !size) {
            result.error = "manifest file entry lacks a field or has one of another type";
            return result;
        }
        // Runs before the entry is stored, so callers may join the names of a decoded manifest to
        // a folder without checking them again.
        if (!isSafeModelFileName(*name)) {
            result.error = "manifest file name is not a plain relative path";
            return result;
        }
        if (!isHexDigest(*sha) || *size < 0) {
            result.error = "manifest file entry has a malformed digest or size";
            return result;
        }
        manifest.files.push_back(ModelFileSpec{*name, *url, *sha, *size});
    }
    result.manifest = std::move(manifest);
    return result;
}

std::string encodeModelManifest(const ModelManifest& manifest) {
    // ordered_json keeps the keys in the order written.
    nlohmann::ordered_json root;
    root["version"] = manifest.version;
    root["files"] = nlohmann::ordered_json::array();
    for (const auto& f : manifest.files) {
        nlohmann::ordered_json entry;
        entry["name"] = f.name;
        entry["url"] = f.url;
        entry["sha256"] = f.sha256;
        entry["size"] = f.size;
        root["files"].push_back(std::move(entry));
    }
    // An indent of -1 puts everything on one line. The replace handler substitutes U+FFFD for
    // invalid UTF-8, where the default handler would throw.
    return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::int64_t totalSizeOf(const std::vector<ModelFileSpec>& files) {
    std::int64_t total = 0;
    for (const auto& f : files)
        total += f.size;
    return total;
}

bool sameDigest(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace kh
