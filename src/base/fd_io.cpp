/*
 * Wraps raw descriptor calls for owning, reading, writing, waking and polling. Failures come back
 * as return values with errno, or as an errorNumber copied from it. The draining functions read
 * until nothing is left, so they count on the caller having made the descriptor non-blocking. A
 * loop puts a WakeEvent's descriptor in a PollSet, calls wait(), queries entries by the index
 * add() gave, and calls consume() so that the next wait() can block again.
 */
#include "base/fd_io.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace kh {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // The source is emptied before the old descriptor is closed, so two handles never own the same
    // number.
    if (this != &o) reset(o.release());
    return *this;
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    // Resetting to the number already held must not close it, or the handle would keep a dead
    // descriptor.
    if (fd_ >= 0 && fd_ != fd) closeFd(fd_);
    fd_ = fd;
}

void closeFd(int fd) {
    // Linux releases the descriptor even when close() reports EINTR, so it is never retried.
    if (fd >= 0) ::close(fd);
}

long readSome(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A zero return sets no errno and could repeat forever, so it ends the loop with an error
        // of its own.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

DrainResult readAvailable(int fd, std::string& out, std::size_t maxBytes, bool stopAtNewline,
                          std::size_t chunkBytes) {
    DrainResult r;
    // A chunk of 0 would make read() return 0, which would pass for end of file.
    const std::size_t chunkSize = std::max<std::size_t>(chunkBytes, 1);
    const std::unique_ptr<char[]> chunk(new char[chunkSize]);
    for (;;) {
        // Checked before reading: maxBytes of 0 returns at once, and data ending exactly at the
        // bound reports limit, not endOfFile.
        if (r.bytes >= maxBytes) {
            r.end = DrainEnd::limit;
            return r;
        }
        // With maxBytes 100000 and chunks of 65536, a full first read leaves 34464 to ask for, so
        // the total never passes the bound.
        const std::size_t want = std::min(chunkSize, maxBytes - r.bytes);
        const ssize_t n = ::read(fd, chunk.get(), want);
        if (n > 0) {
            out.append(chunk.get(), static_cast<std::size_t>(n));
            r.bytes += static_cast<std::size_t>(n);
            // Only the new chunk is searched; a line feed already in `out` does not stop the
            // drain.
            if (stopAtNewline && std::string_view(chunk.get(), static_cast<std::size_t>(n)).find('\n') !=
                                     std::string_view::npos) {
                r.end = DrainEnd::newline;
                return r;
            }
            continue;
        }
        if (n == 0) {
            r.end = DrainEnd::endOfFile;
            return r;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            r.end = DrainEnd::wouldBlock;
            return r;
        }
        r.end = DrainEnd::error;
        r.errorNumber = errno;
        return r;
    }
}

DrainResult discardAvailable(int fd) {
    DrainResult r;
    char sink[4096];
    for (;;) {
        const ssize_t n = ::read(fd, sink, sizeof sink);
        if (n > 0) {
            r.bytes += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            r.end = DrainEnd::endOfFile;
            return r;
        }
        if (errno == EINTR) continue;
        r.end = (errno == EAGAIN || errno == EWOULDBLOCK) ? DrainEnd::wouldBlock : DrainEnd::error;
        r.errorNumber = r.end == DrainEnd::error ? errno : 0;
        return r;
    }
}

BoundedRead readAllBounded(int fd, std::size_t maxBytes) {
    BoundedRead r;
    char chunk[65536];
    for (;;) {
        const long n = readSome(fd, chunk, sizeof chunk);
        if (n < 0) {
            r.errorNumber = errno;
            r.bytes.clear();
            return r;
        }
        if (n == 0) break;
        // Tested before appending. With maxBytes 10, reads of 6 and 4 are kept, while 6 and 5 fail
        // and drop everything.
        if (r.bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            r.tooLarge = true;
            r.errorNumber = EFBIG;
            r.bytes.clear();
            errno = EFBIG;
            return r;
        }
        r.bytes.append(chunk, static_cast<std::size_t>(n));
    }
    r.ok = true;
    return r;
}

long sendAllWithin(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_DONTWAIT keeps even a blocking socket from stalling here, so all waiting happens in
        // poll() under the deadline.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The deadline is looked at only when the buffer is full, so a limit of 0 still sends
            // what fits at once.
            if (left.count() <= 0) {
                // Running out of time before the first byte returns 0, unlike other errors, which
                // return -1.
                errno = ETIMEDOUT;
                break;
            }
            // The result of poll() is not needed: the next send() shows whether there is room or
            // an error.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            continue;
        }
        return done == 0 ? -1 : static_cast<long>(done);
    }
    return static_cast<long>(done);
}

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
    closeFd(fd_);
}

void WakeEvent::notify() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    // EAGAIN only when the counter is at its maximum: it is raised already.
}

// One read takes the whole count and zeroes it, so a single call lowers several notify() calls.
// When nothing was raised, the read fails with EAGAIN and returns at once.
void WakeEvent::consume() {
    if (fd_ < 0) return;
    std::uint64_t count = 0;
    ssize_t n;
    do {
        n = ::read(fd_, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
}

std::size_t PollSet::add(int fd, bool read, bool write) {
    short events = 0;
    if (read) events |= POLLIN;
    if (write) events |= POLLOUT;
    fds_.push_back({fd, events, 0});
    return fds_.size() - 1;
}

int PollSet::wait(int timeoutMs) {
    std::vector<pollfd> raw;
    raw.reserve(fds_.size());
    for (const auto& e : fds_)
        raw.push_back({e.fd, e.events, 0});
    const int rc = ::poll(raw.data(), raw.size(), timeoutMs < 0 ? -1 : timeoutMs);
    // Results are cleared on time-out or failure too, so queries never see those of an earlier
    // wait.
    for (std::size_t i = 0; i < fds_.size(); ++i)
        fds_[i].revents = rc > 0 ? raw[i].revents : 0;
    if (rc < 0 && errno == EINTR) return 0;
    return rc;
}

bool PollSet::readable(std::size_t i) const {
    // Tests POLLIN alone, so a hang-up with no data left may show only in hungUp().
    return i < fds_.size() && (fds_[i].revents & POLLIN);
}

bool PollSet::hungUp(std::size_t i) const {
    return i < fds_.size() && (fds_[i].revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool PollSet::any(std::size_t i) const {
    return i < fds_.size() && fds_[i].revents != 0;
}

bool waitReadable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    // poll() takes a negative time-out as endless, so the limit is raised to 0; the cap of 24
    // hours, 86400000 ms, fits an int.
    const auto ms = std::clamp<long long>(limit.count(), 0, 24LL * 3600 * 1000);
    int rc;
    do {
        rc = ::poll(&p, 1, static_cast<int>(ms));
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace kh
