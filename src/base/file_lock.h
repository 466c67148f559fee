#pragma once
// An exclusive advisory lock on a file of ours (flock): held while the object lives, released by
// the kernel when the process ends however it ends, so a lock is never left stale by a crash. The
// path is used as bytes (a folder name that is not UTF-8 works too), never through a link. The
// file stays in place when the lock is let go; the holder may keep a short note in it (such as
// where it can be reached) for those who find the lock taken.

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
    // in this process or another), or `failed` (the file cannot be made or opened, is not a
    // regular file of this user, or cannot be locked; see error()). Made 0600 when missing.
    static FileLock tryLock(const std::filesystem::path& path);

    State state() const { return state_; }
    bool locked() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

    // Replaces the file's contents with `note` (the holder only); false when it could not.
    bool writeNote(std::string_view note);
    // The note in the lock file at `path` (at most `maxBytes`), whoever holds it; absent when the
    // file cannot be read or is not a regular file.
    static std::optional<std::string> readNote(const std::filesystem::path& path,
                                               std::size_t maxBytes = 4096);

    void release();

private:
    int fd_ = -1;
    State state_ = State::failed;
    std::string error_;
};

}  // namespace kh
