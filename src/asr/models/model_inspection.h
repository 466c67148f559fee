#pragma once
// The offline set's disk check: the cached manifest, its version and every file's digest.
// Blocking (reads and hashes every file); run it off the main thread.

#include <filesystem>
#include <optional>
#include <string>

#include "asr/models/model_manifest.h"

namespace kh {

struct LocalModelInspection {
    enum class Kind { ready, notDownloaded, failed };
    Kind kind = Kind::notDownloaded;
    std::optional<ModelManifest> manifest;  // ready only
    std::string text;                       // notDownloaded: reason to log (may be empty); failed: error
};

LocalModelInspection inspectLocalModels(const std::filesystem::path& modelsDir, const std::string& cacheName,
                                        const std::string& expectedVersion);

}  // namespace kh
