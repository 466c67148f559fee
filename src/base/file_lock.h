#pragma once
// An exclusive advisory lock on a file of ours (flock): held while the object lives, released by
// the kernel when the process ends however it ends, so a lock is never left stale by a crash. The
// path is used as bytes (a folder name that is not UTF-8 works too), never through a link. The
// file stays in place when the lock is let go; the holder may keep a short note in it (such as
// where it can be reached) for those who find the lock taken.
//
// Where flock cannot be had (ENOLCK: NFS without its lock daemon; a file system without locks) or
// the lock file cannot be used (a link there, which is never followed, or not a regular file of
// ours), the lock is an owner file beside it instead, "<lock file>.owner". It names its holder
// (host, process id, the process's start time, the boot, and an id of its own) on its first line,
// with the note after it; it is written under a name of its own and linked in place, so it never
// appears without that line, and is removed when the lock is let go. One that names a process of
// this host that is gone (or a link) is stale and taken over: only by the one start that makes
// the take-over claim named after the very line it judged, and only while that line is still
// there, compared whole, so that of starts taking it over at once only one wins, and a new owner
// file (even one at the inode of the old one) is never removed as stale. One of another host is
// held: its process cannot be checked from here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

class FileLock {
public:
    enum class State { acquired, held, failed };

    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Tries once, without waiting: `acquired` (this object now holds it), `held` (another holder,
    // in this process or another), or `failed` (neither the lock file nor the owner file can be
    // used; see error()). Made 0600 when missing.
    static FileLock tryLock(const std::filesystem::path& path);

    State state() const { return state_; }
    bool locked() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    // Why flock was not used, when the owner file stands in (or was tried); empty otherwise.
    const std::string& flockProblem() const { return flockProblem_; }
    // The owner file of the lock file at `path`.
    static std::filesystem::path ownerFile(const std::filesystem::path& path);

    // Replaces the file's contents with `note` (the holder only); false when it could not.
    bool writeNote(std::string_view note);
    // The note of the lock at `path` (at most `maxBytes`), whoever holds it: in its owner file while
    // one is there, else in the lock file; absent when neither can be read as a regular file.
    static std::optional<std::string> readNote(const std::filesystem::path& path,
                                               std::size_t maxBytes = 4096);

    void release();

private:
    static FileLock tryOwnerFile(const std::filesystem::path& path, std::string flockProblem);

    int fd_ = -1;
    State state_ = State::failed;
    std::string error_;
    std::string flockProblem_;
    std::filesystem::path ownerFile_;  // set while the owner file is the lock
    std::string ownerLine_;            // its first line, kept in front of the note
};

}  // namespace kh
