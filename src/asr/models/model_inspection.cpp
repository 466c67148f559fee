/*
 * Decides whether the offline model set on disk can be used as it stands. Cheap checks come first:
 * the models folder, the cached manifest and its version. Only then is each listed file hashed,
 * and the first problem found ends the check. Failures of the file system give failed, while
 * missing, stale or altered content gives notDownloaded.
 */
#include "asr/models/model_inspection.h"

#include "asr/models/model_files.h"
#include "base/owned_file.h"

#include <stdexcept>

namespace kh {

namespace fs = std::filesystem;

LocalModelInspection inspectLocalModels(const fs::path& modelsDir, const std::string& cacheName,
                                        const std::string& expectedVersion) {
    using Kind = LocalModelInspection::Kind;
    std::error_code ec;
    fs::create_directories(modelsDir, ec);
    if (ec) return {Kind::failed, std::nullopt, ec.message()};
    const fs::path cache = modelsDir / cacheName;
    // Checked before OwnedFile is involved, so a missing cache is an ordinary "not downloaded"
    // with no reason text.
    if (!model_files::regularFileSize(cache)) return {Kind::notDownloaded, std::nullopt, {}};
    // A cache that cannot be used is moved aside (or left in place, see OwnedFile): never lost.
    OwnedFile file(cache, kMaxManifestCacheBytes, "[ASRModel]");
    auto text = file.load();
    if (!text) return {Kind::notDownloaded, std::nullopt, {}};
    auto decoded = decodeModelManifest(*text);
    if (!decoded.manifest) {
        file.reject("the manifest cache does not decode: " + decoded.error);
        return {Kind::notDownloaded, std::nullopt, {}};
    }
    const ModelManifest& manifest = *decoded.manifest;
    // The cache decoded properly and is merely for another version, so it is not rejected and
    // stays in place.
    if (manifest.version != expectedVersion)
        return {Kind::notDownloaded, std::nullopt,
                "Cached manifest version " + manifest.version + " != expected " + expectedVersion +
                    " → notDownloaded"};
    const fs::path versionDir = modelsDir / manifest.version;
    for (const auto& file : manifest.files) {
        const fs::path relative(file.name);
        const fs::path path = versionDir / relative;
        // The walk starts at modelsDir, so the version folder itself may not be a link either.
        // Missing steps pass noLinksBelow, which is why regularFileSize must follow.
        if (!model_files::noLinksBelow(modelsDir, fs::path(manifest.version) / relative) ||
            !model_files::regularFileSize(path))
            return {Kind::notDownloaded, std::nullopt, "Local file " + file.name + " missing"};
        std::string digest;
        try {
            digest = model_files::sha256OfFile(path);
        } catch (const std::exception& e) {
            return {Kind::failed, std::nullopt, e.what()};
        }
        if (!sameDigest(digest, file.sha256))
            return {Kind::notDownloaded, std::nullopt, "Local file " + file.name + " sha mismatch"};
    }
    return {Kind::ready, manifest, {}};
}

}  // namespace kh
