/*
 * Lists folders, reports file status and collects inotify events, working through open descriptors
 * wherever a folder is involved. A DirListing holds one folder descriptor; its entries, their
 * status and its subfolders are looked up relative to that descriptor, so renaming the folder's
 * path does not redirect them. FolderWatchSet takes such an open listing, places a watch on the
 * folder behind it, and takeChanges later drains the queued events, matched to folders by the id
 * that watch returned. Failures come back as a closed listing, an absent value or 0, without the
 * error code.
 */
#include "base/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kh {

namespace {

FileKind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISLNK(mode)) return FileKind::symlink;
    if (S_ISSOCK(mode)) return FileKind::socket;
    return FileKind::other;
}

FileKind kindOfEntry(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return FileKind::directory;
        case DT_REG:
            return FileKind::regular;
        case DT_LNK:
            return FileKind::symlink;
        case DT_SOCK:
            return FileKind::socket;
        case DT_UNKNOWN:
            return FileKind::unknown;
        default:
            return FileKind::other;
    }
}

// Shared by the three status functions, so results for one file compare equal whichever of them
// produced them, as long as the file has not changed.
FileStatus statusOf(const struct stat& st) {
    using Clock = std::chrono::system_clock;
    FileStatus out;
    out.kind = kindOfMode(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.modifiedAt = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    return out;
}

// A NUL-terminated copy of an entry name; false for names no folder can hold.
bool entryName(std::string_view name, char (&buf)[NAME_MAX + 1]) {
    // A '/' would make the lookup cross several folders, while O_NOFOLLOW guards only the last
    // component. A NUL would shorten the name silently: "a\0b" would look up "a". The size limit
    // leaves the last byte of the buffer for the terminator.
    if (name.empty() || name.size() > NAME_MAX || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return false;
    std::memcpy(buf, name.data(), name.size());
    buf[name.size()] = '\0';
    return true;
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

DirListing DirListing::open(const std::string& path) {
    return DirListing(::open(path.c_str(), kDirFlags));
}

DirListing DirListing::openChild(std::string_view name) const {
    char buf[NAME_MAX + 1];
    if (!fd_.valid() || !entryName(name, buf)) return DirListing();
    // With O_NOFOLLOW a link under this name makes the open fail, and the result is then a closed
    // listing. The new descriptor is independent of this one.
    return DirListing(::openat(fd_.get(), buf, kDirFlags | O_NOFOLLOW));
}

std::optional<std::vector<DirEntry>> DirListing::entries() const {
    if (!fd_.valid()) return std::nullopt;
    // Read from the start each time; the descriptor's position is this object's alone.
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return std::nullopt;
    std::vector<DirEntry> out;
    alignas(8) char buf[16384];
    for (;;) {
        const ssize_t n = ::getdents64(fd_.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A failure partway discards the entries gathered so far, so a caller never takes a
        // partial listing for a complete one.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
            // Records vary in length, so d_reclen leads to the next one. The step comes before the
            // "." and ".." test because its `continue` would otherwise stay on the same record
            // forever.
            at += e->d_reclen;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            out.push_back(DirEntry{std::string(name), kindOfEntry(e->d_type)});
        }
    }
    return out;
}

std::optional<FileStatus> DirListing::statChild(std::string_view name) const {
    char buf[NAME_MAX + 1];
    if (!fd_.valid() || !entryName(name, buf)) return std::nullopt;
    struct stat st {};
    if (::fstatat(fd_.get(), buf, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return statusOf(st);
}

std::optional<FileStatus> DirListing::status() const {
    struct stat st {};
    if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return statusOf(st);
}

std::optional<FileStatus> statPath(const std::string& path, bool followLinks) {
    struct stat st {};
    // For a link whose target is missing, stat fails and the result is absent, while lstat still
    // reports the link itself.
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return statusOf(st);
}

// IN_NONBLOCK is what lets takeChanges read until the queue is empty and return instead of waiting
// for the next event.
FolderWatchSet::FolderWatchSet() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatchSet::WatchId FolderWatchSet::watch(const DirListing& folder) {
    if (!fd_.valid() || !folder.isOpen()) return 0;
    // IN_ONLYDIR is a condition on the target, not an event. IN_DONT_FOLLOW must stay out, because
    // the /proc path used below is itself a link that has to be followed.
    constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // Through the descriptor's own entry, so the watch lands on the folder that was opened even
    // when its path has been replaced since.
    const std::string self = "/proc/self/fd/" + std::to_string(folder.fd_.get());
    // The kernel keeps one watch per inode in an instance: watching the same folder twice yields
    // the same id, and a single unwatch ends it for both callers. Real ids start at 1, which
    // leaves 0 free for failure.
    const int wd = ::inotify_add_watch(fd_.get(), self.c_str(), kMask);
    return wd > 0 ? wd : 0;
}

void FolderWatchSet::unwatch(WatchId id) {
    if (fd_.valid() && id > 0) ::inotify_rm_watch(fd_.get(), id);
}

FolderWatchSet::Changes FolderWatchSet::takeChanges() {
    Changes out;
    if (!fd_.valid()) return out;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        const long n = readSome(fd_.get(), buf, sizeof buf);
        if (n <= 0) break;  // EAGAIN: nothing more queued
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
            // The name field is padded and `len` counts the padding: a 16-byte header with a `len`
            // of 16 moves `at` by 32, even for a name of five letters.
            at += static_cast<long>(sizeof(struct inotify_event) + e->len);
            // An overflow event belongs to no watch, so it sets the flag and adds no Change.
            if (e->mask & IN_Q_OVERFLOW) {
                out.overflow = true;
                continue;
            }
            Change change;
            change.id = e->wd;
            if (e->len > 0) change.name = e->name;  // NUL-padded
            // IN_IGNORED and IN_UNMOUNT arrive without being in the watch mask. IN_IGNORED also
            // follows an unwatch, so a change can carry an id the caller has already given up.
            // IN_MODIFY and IN_ATTRIB alone leave `listing` false.
            change.listing = (e->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0;
            out.changes.push_back(std::move(change));
        }
    }
    return out;
}

}  // namespace kh
