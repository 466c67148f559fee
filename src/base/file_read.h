#pragma once
// Opening and reading regular files by descriptor: never a FIFO, device or folder (so no read
// blocks on one), and by default never through a symbolic link at the final path component.
// The identity (device, inode, size, modification time) comes from the open descriptor, so it
// describes the very file that is read.

#include "base/fd_io.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kh {

struct FileIdentity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modifiedAt{};
    unsigned mode = 0;  // permission bits
    std::uint32_t uid = 0;

    bool sameFile(const FileIdentity& o) const { return dev == o.dev && ino == o.ino; }
};

enum class LinkPolicy { refuse, follow };

struct OpenedFile {
    enum class Failure { none, missing, isLink, notRegular, unreadable };
    UniqueFd fd;
    FileIdentity identity;
    Failure failure = Failure::none;
    int errorNumber = 0;
    bool ok() const { return fd.valid(); }
};

// Opens a regular file for reading (close-on-exec). With LinkPolicy::refuse a link at the final
// component fails with Failure::isLink.
OpenedFile openRegularFile(const std::filesystem::path& path, LinkPolicy links = LinkPolicy::refuse);

// Opens a regular file for appending, never through a link and never a FIFO or device; with
// `create` a missing file is made with `mode`.
OpenedFile openRegularFileForAppend(const std::filesystem::path& path, bool create, unsigned mode = 0600);

// The identity of the regular file at `path`; absent when missing or not a regular file (with
// LinkPolicy::refuse also when the path is a link).
std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path,
                                                LinkPolicy links = LinkPolicy::follow);

// Up to `count` bytes at `offset` (pread, retried on EINTR and after short reads); fewer only at
// end of file. Absent (errno set) when a read fails.
std::optional<std::string> readAt(int fd, std::uint64_t offset, std::size_t count);

// Flushes a file's data to disk; false with errno set on failure.
bool syncFile(int fd);

}  // namespace kh
