#pragma once
// The offline set's disk check: the cached manifest, its version and every file's digest.
// Blocking (reads and hashes every file); run it off the main thread. A cache that cannot be used
// is moved aside (or left where it is) as OwnedFile does, and means "not downloaded".

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "asr/models/model_manifest.h"

namespace kh {

// The largest manifest cache read; one larger is moved aside.
constexpr std::size_t kMaxManifestCacheBytes = 4u << 20;

struct LocalModelInspection {
    enum class Kind { ready, notDownloaded, failed };
    Kind kind = Kind::notDownloaded;
    std::optional<ModelManifest> manifest;  // ready only
    std::string text;                       // notDownloaded: reason to log (may be empty); failed: error
};

LocalModelInspection inspectLocalModels(const std::filesystem::path& modelsDir, const std::string& cacheName,
                                        const std::string& expectedVersion);

}  // namespace kh
