/*
 * Walks a folder tree depth first, and separately reads the start of a single regular file.
 * walkDirectory opens the root and hands the descriptor to a Walker, which shows each entry to the
 * visitor and recurses into a subfolder only when the answer is to descend. Each level keeps its
 * folder open while deeper levels run, so the number of descriptors held grows with depth. A stop
 * answer sets a flag common to all levels, which ends the whole recursion.
 */
#include "base/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kh {

namespace {

DirWalkEntry::Type typeOf(mode_t mode) {
    if (S_ISDIR(mode)) return DirWalkEntry::Type::directory;
    if (S_ISREG(mode)) return DirWalkEntry::Type::regular;
    if (S_ISLNK(mode)) return DirWalkEntry::Type::symlink;
    return DirWalkEntry::Type::other;
}

class Walker {
public:
    Walker(const std::function<DirWalkStep(const DirWalkEntry&)>& visit, const DirWalkOptions& options)
        : visit_(visit), options_(options) {}

    // Takes ownership of dirfd.
    void walk(int dirfd, const std::string& dirPath, const std::string& relPrefix, std::size_t depth) {
        // On success the stream owns dirfd and closedir closes it; only when this call fails must
        // dirfd be closed directly. The descriptor stays usable for fstatat and openat while the
        // stream is open.
        DIR* dir = ::fdopendir(dirfd);
        if (!dir) {
            ::close(dirfd);
            return;
        }
        while (!stopped_) {
            const dirent* raw = ::readdir(dir);
            if (!raw) break;
            const std::string name = raw->d_name;
            if (name == "." || name == "..") continue;
            DirWalkEntry entry;
            entry.name = name;
            entry.path = dirPath + "/" + name;
            entry.relativePath = relPrefix.empty() ? name : relPrefix + "/" + name;
            entry.depth = depth + 1;
            struct stat st {};
            // An entry that cannot be read, such as one removed since readdir, is still shown to
            // the visitor, with type other, size 0 and no time.
            if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.type = typeOf(st.st_mode);
                entry.size = static_cast<std::uint64_t>(st.st_size);
                using Clk = std::chrono::system_clock;
                entry.modifiedAt = Clk::time_point(std::chrono::duration_cast<Clk::duration>(
                    std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            }
            const DirWalkStep step = visit_(entry);
            if (step == DirWalkStep::stop) {
                stopped_ = true;
                break;
            }
            // With maxDepth 1, a folder directly in the root (depth 1) is opened and its entries
            // are visited at depth 2, but folders among those are not entered. With 0 only the
            // root's own entries are seen.
            if (step != DirWalkStep::descend || entry.type != DirWalkEntry::Type::directory ||
                entry.depth > options_.maxDepth)
                continue;
            const int child = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A subfolder that cannot be opened is skipped and the walk goes on with its siblings.
            if (child >= 0) walk(child, entry.path, entry.relativePath, entry.depth);
        }
        ::closedir(dir);
    }

private:
    // Both references point at walkDirectory's arguments, which outlive the temporary Walker made
    // there.
    const std::function<DirWalkStep(const DirWalkEntry&)>& visit_;
    const DirWalkOptions& options_;
    bool stopped_ = false;
};

}  // namespace

bool walkDirectory(const std::filesystem::path& root,
                   const std::function<DirWalkStep(const DirWalkEntry&)>& visit,
                   const DirWalkOptions& options) {
    std::string rootPath = root.string();
    while (rootPath.size() > 1 && rootPath.back() == '/')
        rootPath.pop_back();
    const int rootFd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return false;
    // For "/" the prefix is empty, so children become "/etc" rather than "//etc".
    Walker(visit, options).walk(rootFd, rootPath == "/" ? std::string() : rootPath, "", 0);
    return true;
}

std::optional<std::string> readRegularFileHead(const std::filesystem::path& file, std::size_t maxBytes) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the fstat check
    // then turns it away before any read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The full maxBytes is allocated up front, even for a small file, then trimmed to the bytes
    // read. An empty file gives an empty string, not an absent value.
    std::string out(maxBytes, '\0');
    std::size_t got = 0;
    while (got < maxBytes) {
        const ssize_t n = ::read(fd, out.data() + got, maxBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

}  // namespace kh
