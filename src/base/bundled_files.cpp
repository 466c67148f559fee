#include "base/bundled_files.h"

#include <system_error>
#include <vector>

// Set by the build for this file: the shipped files' folder relative to the programs' folder in
// an installed copy, the build tree, and the checkout's resources (for build-tree programs only).
#ifndef KH_DATA_FROM_BIN
#define KH_DATA_FROM_BIN "../share/kestreliahost"
#endif

namespace kh {

namespace fs = std::filesystem;

namespace {

// `inner` is `outer` or lies below it, both taken as they are on disk.
bool liesWithin(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec || b.empty()) return false;
    const fs::path rel = a.lexically_relative(b);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

fs::path runningProgramDir() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

fs::path installedDataDir(const fs::path& programDir) {
    return (programDir / KH_DATA_FROM_BIN).lexically_normal();
}

bool isBuildTreeProgramDir(const fs::path& programDir) {
#ifdef KH_BUILD_TREE
    return !programDir.empty() && liesWithin(programDir, KH_BUILD_TREE);
#else
    static_cast<void>(programDir);
    return false;
#endif
}

std::optional<fs::path> bundledFile(const fs::path& programDir, std::string_view relative) {
    if (programDir.empty()) return std::nullopt;
    std::vector<fs::path> candidates{installedDataDir(programDir) / relative};
#ifdef KH_SOURCE_RESOURCES
    if (isBuildTreeProgramDir(programDir)) candidates.push_back(fs::path(KH_SOURCE_RESOURCES) / relative);
#endif
    for (const auto& p : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) {
            fs::path canonical = fs::weakly_canonical(p, ec);
            return ec ? p : canonical;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> bundledFile(std::string_view relative) {
    return bundledFile(runningProgramDir(), relative);
}

}  // namespace kh
