#pragma once
// Reading folders cheaply and without following links: an open folder lists its entries with the
// type the directory entry itself carries (no stat per entry), opens a subfolder relative to its
// own descriptor (a link planted under the name is never entered) and stats an entry relative to
// it. Also the status of one path, and a set of folder watches that tells, without a thread or
// polling, which listed folders changed since they were last asked about.

#include "base/fd_io.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

enum class FileKind { unknown, directory, regular, symlink, socket, other };

struct FileStatus {
    FileKind kind = FileKind::unknown;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modifiedAt{};
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStatus&) const = default;
};

// One entry of a listing: its name and its type as the folder reports it (`unknown` on file
// systems that report none: stat it then).
struct DirEntry {
    std::string name;
    FileKind kind = FileKind::unknown;
};

// An open folder. Move-only; closes its descriptor when it goes.
class DirListing {
public:
    DirListing() = default;

    // The folder at `path`; the path itself may go through links. Closed when it is no folder.
    static DirListing open(const std::string& path);
    // The subfolder `name` of this one; closed when it is a link or no folder.
    DirListing openChild(std::string_view name) const;

    bool isOpen() const { return fd_.valid(); }
    // Every entry but "." and "..", in directory order, read afresh on every call; absent when
    // reading the folder failed.
    std::optional<std::vector<DirEntry>> entries() const;
    // The entry `name` itself (a link is reported as a link); absent when it is gone.
    std::optional<FileStatus> statChild(std::string_view name) const;
    // The folder's own status.
    std::optional<FileStatus> status() const;

private:
    friend class FolderWatchSet;
    explicit DirListing(int fd) : fd_(fd) {}
    UniqueFd fd_;
};

// Watches on folders (inotify). The kernel queues what happens in them until `takeChanges` reads
// it, so a set nobody asks costs nothing. Not thread-safe: one owner calls it.
class FolderWatchSet {
public:
    using WatchId = int;

    FolderWatchSet();
    bool isValid() const { return fd_.valid(); }  // false when the system gave no watch instance

    // Watches the very folder `folder` has open (not whatever its path names later) for entries
    // created, removed, renamed, written or changed in their attributes, and for the folder itself
    // going. 0 when it cannot be watched (the system's watch limit, for one).
    WatchId watch(const DirListing& folder);
    void unwatch(WatchId id);

    struct Change {
        WatchId id = 0;
        std::string name;      // the entry concerned; empty for the folder itself
        bool listing = false;  // entries came or went, or the folder itself went; else `name` changed
    };
    struct Changes {
        std::vector<Change> changes;
        bool overflow = false;  // the kernel dropped events: anything may have changed
    };
    // Everything queued since the last call, oldest first.
    Changes takeChanges();

private:
    UniqueFd fd_;
};

// The status of `path`, through a link at its end when `followLinks`; absent when it cannot be read.
std::optional<FileStatus> statPath(const std::string& path, bool followLinks = true);

}  // namespace kh
