#pragma once
// Whole-file reads and atomic writes: temporary file in the same folder, fsync, rename; the mode
// of an existing file is kept. A reader never sees a torn file.
//
// A symbolic link at the written path is followed only when the link and the folder holding it
// both belong to us (so a config file linked from one's own dotfiles folder keeps working); a
// link planted by anyone else, e.g. in a shared sticky folder, is refused with an error. A link
// that leads to a file of another user is refused too: the file is left as it is (replacing it
// would make it ours, with the content we wrote).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

struct WriteResult {
    bool ok = false;
    std::string error;            // errno text when !ok
    bool otherUsersFile = false;  // refused: the path links to a file of another user
};

// The file a symbolic link at `path` leads to, when that file exists and belongs to another user
// than the one this process acts as; none for a path that is no link, or leads to a file of ours
// or to nothing.
std::optional<std::filesystem::path> linkedFileOfAnotherUser(const std::filesystem::path& path);

// Writes `bytes` to `path` atomically. New files get `newFileMode` (default 0600).
WriteResult writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                unsigned newFileMode = 0600);

// As writeFileAtomically, and the file is always 0600 afterwards, also when it existed with a
// wider mode (our own private files: settings, stores).
WriteResult writePrivateFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole regular file up to maxBytes; absent when missing, unreadable or larger.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes = 64u << 20);

// The same read, telling why it failed.
struct ReadResult {
    enum class Failure { none, missing, unreadable, notRegular, tooLarge };
    std::optional<std::string> bytes;
    Failure failure = Failure::none;
    std::string error;  // errno text or reason when !bytes
};
ReadResult readFileReporting(const std::filesystem::path& path, std::size_t maxBytes = 64u << 20);

// Moves a file that cannot be used aside ("<name>.<tag>-<UTC stamp>", the tag saying why:
// "corrupt" for one that failed to decode) so it is never overwritten; returns the new path, or
// empty on failure. Logs one line.
std::filesystem::path moveAside(const std::filesystem::path& path, std::string_view reason,
                                std::string_view tag = "corrupt");

// Writes a copy of something that cannot be used to "<path>.<tag>-<UTC stamp>" (private, never
// over an earlier copy), so that a value about to be replaced is kept; returns the copy's path, or
// empty when it could not be written. Logs one line.
std::filesystem::path writeAside(const std::filesystem::path& path, std::string_view bytes,
                                 std::string_view tag);

// Temporary files of atomic writes that never finished (the process was killed between creating
// and renaming one): ".<name>.tmp-XXXXXX" (six letters or digits), regular files of this user,
// last changed more than `olderThan` ago. Removes those directly in `dir` (links, folders, other
// users' files and other names are left alone); returns how many went.
inline constexpr std::chrono::minutes kStaleTemporaryAge{10};
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& dir,
                                      std::chrono::seconds olderThan = kStaleTemporaryAge);

// True for a name of that pattern.
bool isAtomicWriteTemporaryName(std::string_view name);

// The first atomic write into a folder of ours (under the application's configuration, data,
// state or cache folder) in a process removes that folder's stale temporary files first; other
// folders (~/.claude, ~/.codex, ...) are never swept.

}  // namespace kh
