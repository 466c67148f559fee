/*
 * Replaces whole files in one step, reads them with a size limit, and keeps unusable ones under a
 * new name. Both write functions end in writeAtomically, which resolves links, picks the mode,
 * fills a temporary file beside the target and renames it over the target. The first write into a
 * folder of ours also sweeps leftovers of earlier writes, recognised by the name pattern that
 * writeAtomically gives its temporary files. The set of folders already swept is the only state
 * kept between calls, and a mutex guards it.
 */
#include "base/atomic_file.h"

#include "base/app_paths.h"
#include "base/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

namespace kh {

namespace {

std::string errnoText(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated. On false, errno still tells the reason.
bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// A rename is an entry in the folder, so the folder needs its own fsync to survive a power loss.
// Errors are dropped: the new file is already in place by then.
void fsyncFolder(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A symbolic link is kept: the file it points to is what gets replaced. Each link on the way
// must be ours and sit in a folder of ours (the kernel's protected-symlinks rule, made strict and
// enforced for every folder); otherwise another user could make us replace a file of their choice.
bool resolveTarget(const std::filesystem::path& requested, std::filesystem::path& target,
                   std::string& error) {
    std::filesystem::path path = requested;
    const uid_t me = ::geteuid();
    // Each round follows one link and stops at the first path that is not one. A path that does
    // not exist also stops it, so a dangling link leads to its target being created. A cycle of
    // links runs out of rounds and ends in the error below.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            target = path;
            return true;
        }
        if (hop == 0) {
            // Reached through a link: a file of another user is not ours to replace.
            struct stat file {};
            if (::stat(requested.c_str(), &file) == 0 && file.st_uid != me) {
                error = "refusing to write through the symbolic link " + requested.string() +
                        ": the file it leads to belongs to another user";
                return false;
            }
        }
        std::filesystem::path dir = path.parent_path();
        if (dir.empty()) dir = ".";
        struct stat folder {};
        if (::stat(dir.c_str(), &folder) != 0) {
            error = errnoText("inspect folder", errno);
            return false;
        }
        if (link.st_uid != me || folder.st_uid != me) {
            error = "refusing to follow the symbolic link " + path.string() +
                    ": the link or its folder belongs to another user";
            return false;
        }
        std::error_code ec;
        std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) {
            error = "read symbolic link: " + ec.message();
            return false;
        }
        // A relative link counts from the folder that holds it: "/a/link" pointing to "../b/f"
        // continues as "/a/../b/f".
        path = next.is_absolute() ? next : dir / next;
    }
    error = "too many levels of symbolic links";
    return false;
}

// Inside one of the application's own folders (its configuration, data, state or cache folder).
bool isOurFolder(const std::filesystem::path& dir) {
    const std::filesystem::path folder = dir.lexically_normal();
    for (const auto& root :
         {AppPaths::configDir(), AppPaths::dataDir(), AppPaths::stateDir(), AppPaths::cacheDir()}) {
        // Compares path text only. For root "/r/app", the folder "/r/app/x" gives "x" and the root
        // itself ".", both ours; "/r/other" gives "../other" and is not.
        const std::filesystem::path rel = folder.lexically_relative(root.lexically_normal());
        if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
}

// Sweeps a folder of ours once per process, before its first write.
void sweepBeforeFirstWrite(const std::filesystem::path& dir) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard lock(mutex);
        // The folder is noted before the sweep and whatever its outcome, so later writes skip even
        // the isOurFolder test. The lock ends here, so listing the folder does not hold up writers
        // elsewhere.
        if (!swept.insert(dir.lexically_normal().string()).second) return;
    }
    if (!isOurFolder(dir)) return;
    if (const std::size_t n = removeStaleTemporaryFiles(dir))
        debugLog("[Files] removed " + std::to_string(n) + " temporary file(s) of unfinished writes in " +
                 dir.string());
}

// Up to the rename the target is untouched, so a failure at any earlier step leaves the old
// content whole. With `forceMode` the file ends up with `newFileMode` even when it existed;
// without it an existing file keeps its own mode, so 0644 stays 0644.
WriteResult writeAtomically(const std::filesystem::path& requested, std::string_view bytes,
                            unsigned newFileMode, bool forceMode) {
    WriteResult result;
    std::filesystem::path path;
    if (!resolveTarget(requested, path, result.error)) {
        // Asked separately because resolveTarget also fails for other reasons, such as a link
        // cycle.
        result.otherUsersFile = linkedFileOfAnotherUser(requested).has_value();
        return result;
    }
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";

    mode_t mode = static_cast<mode_t>(newFileMode & 07777);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            result.error = "is a directory";
            return result;
        }
        if (!forceMode) mode = st.st_mode & 07777;
    }

    sweepBeforeFirstWrite(dir);
    // The same folder means the same file system, which rename needs. mkostemp writes the random
    // letters into `tmpl` itself, so the later unlink and rename use the real name.
    // isAtomicWriteTemporaryName must match this pattern, or leftovers are no longer swept.
    std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        result.error = errnoText("create temporary file", errno);
        return result;
    }
    auto fail = [&](const char* what) {
        // Saved first, since close and unlink may overwrite errno.
        int err = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        result.error = errnoText(what, err);
        return result;
    };
    if (!writeAll(fd, bytes)) return fail("write");
    // mkostemp creates the file as 0600, so a wider mode applies only once the content is
    // complete. Unlike a mode given to open, fchmod is not cut by the umask.
    if (::fchmod(fd, mode) != 0) return fail("fchmod");
    // The content must reach the disk before the rename; otherwise a crash could leave the new
    // name on an empty or partial file.
    if (::fsync(fd) != 0) return fail("fsync");
    // Does not go through `fail`, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        result.error = errnoText("close", err);
        return result;
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        result.error = errnoText("rename", err);
        return result;
    }
    fsyncFolder(dir);
    result.ok = true;
    return result;
}

// Counts whole seconds, so two calls within one second give the same text; callers add "-1", "-2"
// and so on to tell the names apart.
std::string utcStamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

}  // namespace

std::optional<std::filesystem::path> linkedFileOfAnotherUser(const std::filesystem::path& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return std::nullopt;
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0 || file.st_uid == ::geteuid()) return std::nullopt;
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(path, ec);
    // When the final path cannot be worked out, the link's own path is returned, so the caller
    // still learns that the file is another user's.
    return ec ? path : resolved;
}

WriteResult writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                unsigned newFileMode) {
    return writeAtomically(path, bytes, newFileMode, false);
}

WriteResult writePrivateFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    return writeAtomically(path, bytes, 0600, true);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
    return readFileReporting(path, maxBytes).bytes;
}

// `bytes` is set only after the end of the file was reached, so a failed read never hands out
// partial content. An empty file succeeds with an empty string, which differs from no value.
ReadResult readFileReporting(const std::filesystem::path& path, std::size_t maxBytes) {
    using Failure = ReadResult::Failure;
    ReadResult r;
    auto failed = [&r](Failure why, std::string text) {
        r.failure = why;
        r.error = std::move(text);
        return r;
    };
    // O_NONBLOCK: opening a FIFO must not wait for a writer (it is refused below).
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        // Only ENOENT counts as missing; a denied permission, for example, is unreadable, so
        // callers can tell an absent file from one they may not open.
        return failed(err == ENOENT ? Failure::missing : Failure::unreadable, errnoText("open", err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(Failure::unreadable, errnoText("fstat", err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(Failure::notRegular, "not a regular file");
    }
    // A file of exactly maxBytes is accepted. The size is only a first check: the file may grow,
    // and some regular files, such as those in /proc, report 0, so the loop below counts again.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        ::close(fd);
        return failed(Failure::tooLarge, "larger than " + std::to_string(maxBytes) + " bytes");
    }
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return failed(Failure::unreadable, errnoText("read", err));
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > maxBytes) {  // grew while reading
            ::close(fd);
            return failed(Failure::tooLarge, "larger than " + std::to_string(maxBytes) + " bytes");
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    r.bytes = std::move(data);
    return r;
}

std::filesystem::path moveAside(const std::filesystem::path& path, std::string_view reason,
                                std::string_view tag) {
    const std::string base = path.string() + "." + std::string(tag) + "-" + utcStamp();
    // The plain name is tried first, then "-1" up to "-999". Only a taken name leads to another
    // attempt; other errors end the search.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        // RENAME_NOREPLACE: never clobber an earlier moved-aside file.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            debugLog("[Files] moved aside " + path.string() + " -> " + candidate + " (" +
                     std::string(reason) + ")");
            return candidate;
        }
        if (errno == EEXIST) continue;
        if (errno == EINVAL || errno == ENOSYS) {  // file system without RENAME_NOREPLACE
            struct stat st {};
            if (::lstat(candidate.c_str(), &st) == 0) continue;
            if (::rename(path.c_str(), candidate.c_str()) == 0) {
                debugLog("[Files] moved aside " + path.string() + " -> " + candidate + " (" +
                         std::string(reason) + ")");
                return candidate;
            }
        }
        debugLog("[Files] could not move aside " + path.string() + ": " + std::strerror(errno));
        return {};
    }
    return {};
}

std::filesystem::path writeAside(const std::filesystem::path& path, std::string_view bytes,
                                 std::string_view tag) {
    const std::string base = path.string() + "." + std::string(tag) + "-" + utcStamp();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        struct stat st {};
        // lstat also sees a dangling link, so such a name counts as taken instead of being written
        // through.
        if (::lstat(candidate.c_str(), &st) == 0) continue;
        const WriteResult written = writePrivateFileAtomically(candidate, bytes);
        if (written.ok) {
            debugLog("[Files] kept a copy of " + path.string() + " as " + candidate);
            return candidate;
        }
        debugLog("[Files] could not keep a copy of " + path.string() + ": " + written.error);
        return {};
    }
    return {};
}

bool isAtomicWriteTemporaryName(std::string_view name) {
    constexpr std::string_view kTag = ".tmp-";
    constexpr std::size_t kRandom = 6;
    // The shortest match has 13 characters: a dot, one character of the file name, ".tmp-" and six
    // random ones. For ".a.tmp-Ab12Cd" the tag starts at 13 - 6 - 5 = 2.
    if (name.size() < 2 + kTag.size() + kRandom || name.front() != '.') return false;
    const std::size_t tag = name.size() - kRandom - kTag.size();
    if (name.substr(tag, kTag.size()) != kTag) return false;
    for (const char c : name.substr(tag + kTag.size())) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& dir, std::chrono::seconds olderThan) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return 0;
    // With the default of 600 seconds and a current time of 10000, the cutoff is 9400: a file
    // changed at 9401 stays, one changed at 9399 goes.
    const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(olderThan.count());
    std::size_t removed = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path entry = it->path();
        if (!isAtomicWriteTemporaryName(entry.filename().string())) continue;
        struct stat st {};
        // lstat looks at the entry itself, so a link with a matching name is skipped and never
        // followed.
        if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (st.st_mtime > cutoff) continue;  // possibly a write still under way
        if (::unlink(entry.c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace kh
