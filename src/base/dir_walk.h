#pragma once
// Walking a folder tree and reading file heads without following symbolic links: every open uses
// O_NOFOLLOW relative to the parent folder's descriptor, so a link swapped in during the walk is
// never entered, and no read blocks on a FIFO or device.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kh {

struct DirWalkEntry {
    enum class Type { directory, regular, symlink, other };
    std::string name;          // the entry's own name
    std::string path;          // root + "/" + relativePath
    std::string relativePath;  // '/'-separated, from the root
    std::size_t depth = 1;     // 1 for entries directly in the root
    Type type = Type::other;   // of the entry itself (a link is a symlink, never its target)
    std::uint64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> modifiedAt;  // absent when unreadable
};

// What the visitor wants next. `descend` enters a directory (for other entries it is `next`).
enum class DirWalkStep { next, descend, stop };

struct DirWalkOptions {
    std::size_t maxDepth = 32;  // folders deeper than this are never opened, whatever the visitor says
};

// Visits the entries under root depth first (a folder's contents right after it, in directory
// order), skipping "." and "..". The root itself may be a link to a folder; nothing under it is
// followed. False when the root cannot be opened as a folder.
bool walkDirectory(const std::filesystem::path& root,
                   const std::function<DirWalkStep(const DirWalkEntry&)>& visit,
                   const DirWalkOptions& options = {});

// At most maxBytes from the start of a regular file; absent when the path is a symbolic link, not a
// regular file, or unreadable.
std::optional<std::string> readRegularFileHead(const std::filesystem::path& file, std::size_t maxBytes);

}  // namespace kh
