#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/dir_walk.h"

namespace kh {

namespace {

std::string errnoText(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(other.fd_), state_(other.state_), error_(std::move(other.error_)) {
    other.fd_ = -1;
    other.state_ = State::failed;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        state_ = other.state_;
        error_ = std::move(other.error_);
        other.fd_ = -1;
        other.state_ = State::failed;
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

FileLock FileLock::tryLock(const std::filesystem::path& path) {
    FileLock out;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        out.error_ = errnoText("open lock file", errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        out.error_ = "the lock file is not a regular file of this user";
        return out;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            out.state_ = State::held;
            return out;
        }
        out.error_ = errnoText("lock", e);
        return out;
    }
    out.fd_ = fd;
    out.state_ = State::acquired;
    return out;
}

bool FileLock::writeNote(std::string_view note) {
    if (fd_ < 0) return false;
    if (::ftruncate(fd_, 0) != 0) return false;
    std::size_t done = 0;
    while (done < note.size()) {
        const ssize_t n = ::pwrite(fd_, note.data() + done, note.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> FileLock::readNote(const std::filesystem::path& path, std::size_t maxBytes) {
    return readRegularFileHead(path, maxBytes);
}

void FileLock::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    fd_ = -1;
}

}  // namespace kh
