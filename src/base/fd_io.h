#pragma once
// File descriptors for subsystem code that must not make raw system calls: an owning handle,
// reads and writes that retry on EINTR and finish partial transfers, draining a non-blocking
// descriptor with a size bound, a wake-up event for worker loops and a small poll set.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

// Owns one descriptor and closes it once. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release();            // gives up ownership; returns the descriptor
    void reset(int fd = -1);  // closes the one held, then holds fd

private:
    int fd_ = -1;
};

// Closes a descriptor that is not held by a UniqueFd (one kept in a plain table); -1 is ignored.
void closeFd(int fd);

// One read(2) that retries on EINTR: bytes read, 0 at end of file, -1 with errno set.
long readSome(int fd, void* buffer, std::size_t size);

// Writes all of `bytes` to a blocking descriptor (file, pipe), retrying on EINTR and after
// partial writes. False with errno set when a write failed or wrote nothing.
bool writeAll(int fd, std::string_view bytes);

// Why draining a descriptor stopped.
enum class DrainEnd {
    wouldBlock,  // nothing more for now (EAGAIN)
    endOfFile,   // the peer closed its end
    error,       // a read failed (errorNumber)
    limit,       // `maxBytes` were appended; more may be waiting
    newline,     // stopAtNewline: a chunk holding a line feed was appended
};

struct DrainResult {
    DrainEnd end = DrainEnd::wouldBlock;
    std::size_t bytes = 0;  // appended by this call
    int errorNumber = 0;
};

// Appends what a non-blocking descriptor has ready to `out`, at most `maxBytes` in this call.
// With stopAtNewline it stops after the first chunk that holds a line feed (bytes after it in that
// chunk are kept in `out`).
DrainResult readAvailable(int fd, std::string& out, std::size_t maxBytes, bool stopAtNewline = false,
                          std::size_t chunkBytes = 65536);

// Reads and drops what a non-blocking descriptor has ready (never wouldBlock-limited).
DrainResult discardAvailable(int fd);

// For tests: reads a blocking descriptor (a pipe, a file) to its end. Absent (errno EFBIG) when
// more than maxBytes come, or (errno of the read) when a read fails.
struct BoundedRead {
    std::string bytes;
    bool ok = false;
    bool tooLarge = false;
    int errorNumber = 0;
};
BoundedRead readAllBounded(int fd, std::size_t maxBytes);

// Sends all of `bytes` on a socket (MSG_NOSIGNAL, so a closed peer never raises SIGPIPE) within
// `limit`, waiting while the peer's buffer is full. Returns the count sent: less than asked when
// the limit passed (errno ETIMEDOUT) or the peer went away; -1 when an error stopped it before the
// first byte.
long sendAllWithin(int fd, std::string_view bytes, std::chrono::milliseconds limit);

// A counter other threads raise to wake a loop that polls it (an eventfd). Thread-safe.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }  // to put in a PollSet; readable while raised
    void notify();                  // raises it; never blocks
    void consume();                 // lowers it again (the loop calls this when woken)

private:
    int fd_ = -1;
};

// Descriptors to wait on together. Indices follow the order of add().
class PollSet {
public:
    void clear() { fds_.clear(); }
    std::size_t add(int fd, bool read = true, bool write = false);
    std::size_t size() const { return fds_.size(); }

    // Waits at most timeoutMs (negative: without limit). Ready count; 0 on time-out or a signal;
    // -1 with errno on failure.
    int wait(int timeoutMs);
    bool readable(std::size_t i) const;  // data (or a waiting connection) to read
    bool hungUp(std::size_t i) const;    // hang-up, error or a descriptor that is not open
    bool any(std::size_t i) const;       // anything at all happened

private:
    struct Entry {
        int fd;
        short events;
        short revents;
    };
    std::vector<Entry> fds_;
};

// Waits for one descriptor to be readable (or hung up); true when it is, false on time-out.
bool waitReadable(int fd, std::chrono::milliseconds limit);

}  // namespace kh
