#pragma once
// Path-level file-system and process queries that subsystem code needs without calling the
// system itself: what a path is (never following a final link unless asked), file modes,
// creating one folder, folder listings, link targets and whether a process exists.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kh {

struct PathInfo {
    enum class Type { missing, regular, directory, symlink, socket, other };
    Type type = Type::missing;
    std::uint64_t size = 0;
    std::uint32_t uid = 0;
    unsigned mode = 0;    // permission bits
    int errorNumber = 0;  // of a failed lookup (ENOENT when missing)
};

// What is at `path`; a link at the final component is described itself unless followLink.
PathInfo pathInfo(const std::filesystem::path& path, bool followLink = false);

// True when this process may run the file at `path` (access X_OK).
bool isExecutableByUs(const std::filesystem::path& path);

// chmod; false with errno set on failure.
bool setFileMode(const std::filesystem::path& path, unsigned mode);

// Creates one folder with `mode`; true when it was made or a folder already is there (EEXIST
// for anything else that is there). errno set on failure.
bool makeDirectory(const std::filesystem::path& path, unsigned mode = 0700);

// The entry names in a folder (without "." and ".."), in directory order; absent when the folder
// cannot be opened.
std::optional<std::vector<std::string>> listDirectoryNames(const std::filesystem::path& dir);

// The target a symbolic link holds, as written in it; absent when not a link or unreadable.
std::optional<std::string> readLinkTarget(const std::filesystem::path& link);

// The absolute path with every link and "." / ".." resolved; absent when it does not exist.
std::optional<std::string> resolvedRealPath(const std::string& path);

// True when a process with this id exists and this process may signal it (signal 0). Ids of zero
// or below (process groups, "every process") and ids beyond pid_t are never a process.
bool canSignalProcess(std::int64_t pid);

// This process's id and real user id.
std::int64_t currentProcessId();
std::uint32_t currentUserId();
// The user id this process acts as (the owner of the files it makes).
std::uint32_t currentEffectiveUserId();

}  // namespace kh
