/*
 * Wraps single POSIX calls and turns their results into plain values, so that callers need no
 * system headers. The functions share no state and can be called in any order.
 */
#include "base/path_ops.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace kh {

PathInfo pathInfo(const std::filesystem::path& path, bool followLink) {
    PathInfo info;
    struct stat st {};
    const int rc = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        // The type stays missing for every failed lookup, so a folder without search permission
        // looks like an absent file unless errorNumber is checked.
        info.errorNumber = errno;
        return info;
    }
    if (S_ISREG(st.st_mode))
        info.type = PathInfo::Type::regular;
    else if (S_ISDIR(st.st_mode))
        info.type = PathInfo::Type::directory;
    else if (S_ISLNK(st.st_mode))
        info.type = PathInfo::Type::symlink;
    else if (S_ISSOCK(st.st_mode))
        info.type = PathInfo::Type::socket;
    else
        info.type = PathInfo::Type::other;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.uid = static_cast<std::uint32_t>(st.st_uid);
    // Drops the file type bits but keeps setuid, setgid and sticky: 0100644 becomes 0644.
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    return info;
}

bool isExecutableByUs(const std::filesystem::path& path) {
    // access() checks the real user and group ids, not the effective ones, and also succeeds for a
    // folder that may be searched.
    return ::access(path.c_str(), X_OK) == 0;
}

bool setFileMode(const std::filesystem::path& path, unsigned mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool makeDirectory(const std::filesystem::path& path, unsigned mode) {
    // The umask still applies: 0777 under umask 022 gives 0755. A folder that is already there
    // keeps its own mode.
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    // lstat, so a link to a folder does not count as a folder.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // The lstat call may have changed errno.
    errno = EEXIST;
    return false;
}

std::optional<std::vector<std::string>> listDirectoryNames(const std::filesystem::path& dir) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(d.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

std::optional<std::string> readLinkTarget(const std::filesystem::path& link) {
    std::string buf(PATH_MAX, '\0');
    // readlink adds no terminating NUL and cuts a long target without an error, so the returned
    // length is the only sign of either.
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;  // full: maybe cut
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::optional<std::string> resolvedRealPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool canSignalProcess(std::int64_t pid) {
    // Beyond INT_MAX the cast could name another process: 4294967297 would typically become 1.
    if (pid <= 0 || pid > INT_MAX) return false;
    // Signal 0 only runs the checks and delivers nothing. A process of another user usually gives
    // false (EPERM) although it exists.
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

std::int64_t currentProcessId() {
    return static_cast<std::int64_t>(::getpid());
}

std::uint32_t currentEffectiveUserId() {
    return static_cast<std::uint32_t>(::geteuid());
}

std::uint32_t currentUserId() {
    return static_cast<std::uint32_t>(::getuid());
}

}  // namespace kh
