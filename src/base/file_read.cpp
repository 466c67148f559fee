/*
 * Opens regular files and reads, identifies and flushes them through their descriptors. Both open
 * functions share one helper, which opens first and then checks the type on the descriptor, so no
 * swap of the path in between can mislead the check. A failed open comes back as a failure kind
 * plus an errno value, with no descriptor. The lookup by path alone opens nothing, so a later open
 * of that path may meet another file.
 */
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kh {

namespace {

FileIdentity identityFrom(const struct stat& st) {
    FileIdentity id;
    id.dev = static_cast<std::uint64_t>(st.st_dev);
    id.ino = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modifiedAt =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
    // becomes 0644.
    id.mode = static_cast<unsigned>(st.st_mode & 07777);
    id.uid = static_cast<std::uint32_t>(st.st_uid);
    return id;
}

OpenedFile openWith(const std::filesystem::path& path, int flags, unsigned mode, bool refuseLinks) {
    OpenedFile out;
    if (refuseLinks) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        out.errorNumber = errno;
        if (errno == ENOENT) {
            out.failure = OpenedFile::Failure::missing;
        } else if (errno == ELOOP && refuseLinks) {
            // When links are followed, ELOOP means too many links in a row, so it falls through to
            // unreadable.
            out.failure = OpenedFile::Failure::isLink;
        } else {
            out.failure = OpenedFile::Failure::unreadable;
        }
        return out;
    }
    // Owns the descriptor from here on, so the early returns below need no close of their own.
    UniqueFd held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.errorNumber = errno;
        out.failure = OpenedFile::Failure::unreadable;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        // No call failed here, so errno holds nothing useful and EINVAL stands in.
        out.errorNumber = EINVAL;
        out.failure = OpenedFile::Failure::notRegular;
        return out;
    }
    // Regular files ignore O_NONBLOCK; it only kept the open itself from waiting on a FIFO.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    out.identity = identityFrom(st);
    out.fd = std::move(held);
    return out;
}

}  // namespace

OpenedFile openRegularFile(const std::filesystem::path& path, LinkPolicy links) {
    return openWith(path, O_RDONLY, 0, links == LinkPolicy::refuse);
}

OpenedFile openRegularFileForAppend(const std::filesystem::path& path, bool create, unsigned mode) {
    return openWith(path, O_WRONLY | O_APPEND | (create ? O_CREAT : 0), mode, true);
}

std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path, LinkPolicy links) {
    struct stat st {};
    const int rc = links == LinkPolicy::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identityFrom(st);
}

std::optional<std::string> readAt(int fd, std::uint64_t offset, std::size_t count) {
    std::string out(count, '\0');
    std::size_t got = 0;
    // For 10 bytes asked at offset 4 of a 7-byte file, the first pread gives 3, the second 0, and
    // the result shrinks to 3.
    while (got < count) {
        const ssize_t n = ::pread(fd, out.data() + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

bool syncFile(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace kh
