#pragma once
// An exclusive lock on a file of ours, taken two ways at once so that every holder meets every
// other however the file system behaves. The path is used as bytes (a folder name that is not
// UTF-8 works too), never through a link. The lock file stays in place when the lock is let go;
// the holder may keep a short note in it (such as where it can be reached) for those who find the
// lock taken.
//
// 1. flock on the lock file, where it can be had: released by the kernel when the process ends
//    however it ends. Not where flock answers ENOLCK (NFS without its lock daemon), on a file
//    system without locks, or where the lock file is a link (never followed) or not a regular
//    file of ours.
// 2. Always, the owner file beside it, "<lock file>.owner", also by a holder of the flock, so that
//    a start without flock still finds it. It names its holder on its first line (host, process
//    id, the process's start time, the boot, the machine, the pid namespace, the lock file's flock
//    when the holder has it, and an id of its own), with the note after it; it is written under a
//    name of its own and linked in place, so it never appears without that line (a link whose
//    reply was lost is known by the inode it made), and is removed when the lock is let go.
//
// An owner file is stale, and taken over, when the flock it names is free (its holder ended), or
// when it names a process of this machine's boot and pid namespace that is gone, or one of an
// earlier boot, or it is a link. A process of another machine, or of another pid namespace of this
// boot, counts as running: it cannot be checked from here. Only the one start that makes the
// take-over claim named after the very line it judged takes it over, and only while that line is
// still there, compared whole, so that of starts taking it over at once only one wins, and a new
// owner file (even one at the inode of the old one) is never removed as stale; claims and entries
// moved aside by starts that ended are cleaned by the next holder.
//
// Errors that may pass (EIO, a stale NFS handle, ...) are tried again a few times; when they last
// the result is `failed` with transient() true: whether another instance holds the lock is not
// known.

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

    // Tries without waiting on other holders: `acquired` (this object now holds it), `held`
    // (another holder, in this process or another), or `failed` (neither flock nor the owner file
    // can be had, or an error lasted; see error() and transient()). Made 0600 when missing.
    static FileLock tryLock(const std::filesystem::path& path);

    State state() const { return state_; }
    bool locked() const { return lockFd_ >= 0 || ownerFd_ >= 0; }
    const std::string& error() const { return error_; }
    // Whether the failure was an error that lasted through the tries (I/O, a stale handle, ...),
    // not a lasting property of the folder: another holder may have the lock.
    bool transient() const { return transient_; }
    // Why flock was not used, when the owner file alone is the lock (or was tried); empty otherwise.
    const std::string& flockProblem() const { return flockProblem_; }
    // Why the owner file could not be had, when the flock alone is the lock; empty otherwise.
    const std::string& ownerProblem() const { return ownerProblem_; }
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
    void takeOwnerFile(const std::filesystem::path& path);
    void fail(std::string error, bool transient);

    int lockFd_ = -1;   // the lock file, while its flock is ours
    int ownerFd_ = -1;  // the owner file, while it is ours
    unsigned long long lockInode_ = 0;
    State state_ = State::failed;
    bool transient_ = false;
    std::string error_;
    std::string flockProblem_;
    std::string ownerProblem_;
    std::filesystem::path ownerFile_;  // set while the owner file is the lock
    std::string ownerLine_;            // its first line, kept in front of the note
};

}  // namespace kh
