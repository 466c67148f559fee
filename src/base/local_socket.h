#pragma once
// Unix stream sockets between processes of the same user, at a path in a folder others may write
// to as well (/tmp). The listening side never follows a link and never takes over a path that is
// not its own: the socket is bound 0600 in a private folder beside the path and linked into
// place (never over anything that appeared there meanwhile), and an existing path is replaced
// only when it is a stale socket of this user: one that nobody answers on. A socket that a
// running process listens on is left to it and reported held, so its caller can try again later.
// Accepted connections from another user are refused. Sends never raise SIGPIPE and never wait on
// a peer that stops reading longer than their limit. Every descriptor is close-on-exec.

#include "base/fd_io.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kh {

// Device, inode and owner of the socket file at a path (a link there is not followed). Equal
// only for the very same file, so a listener removes its path only while the path is still its.
struct LocalSocketIdentity {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    uid_t uid = 0;
    static LocalSocketIdentity of(const std::string& path);  // invalid unless a socket
    bool operator==(const LocalSocketIdentity& o) const {
        return valid == o.valid && dev == o.dev && ino == o.ino;
    }
};

struct ListeningSocket {
    // notOurs, inUse and rename: the path is held by something else (try again later).
    enum class Failure { none, badPath, notOurs, inUse, create, bind, listen, rename };
    int fd = -1;  // non-blocking, close-on-exec; the caller closes it
    LocalSocketIdentity identity;
    Failure failure = Failure::none;
    int errorNumber = 0;
    std::string error;  // one plain line when fd < 0, e.g. "Failed to bind: 13"
    bool ok() const { return fd >= 0; }
};

// Listens on `path` (mode 0600). Refused with Failure::notOurs when something other than a socket
// of this user is there (a regular file, a link, another user's socket), with Failure::inUse when
// a socket of this user is there and a process answers on it (a live listener, even one whose
// backlog is full), and with Failure::rename when something took the path while the socket was
// being made. Only a socket of this user that refuses connections (its listener is gone) is
// replaced.
ListeningSocket listenLocalSocket(const std::string& path, int backlog = 10);

// True when a process listens on the socket at `path` (a connection is accepted or waits in its
// full backlog); false when it refuses connections or nothing is there.
bool localSocketAnswers(const std::string& path);

// The pause before the next accept after one failed for want of descriptors or memory (EMFILE,
// ENFILE, ENOBUFS, ENOMEM): the listening socket stays readable, so accepting again at once would
// spin. Starts at `first`, doubles up to `longest`, and is reset by an accepted connection.
class AcceptPause {
public:
    using Steady = std::chrono::steady_clock;
    explicit AcceptPause(std::chrono::milliseconds first = std::chrono::milliseconds(50),
                         std::chrono::milliseconds longest = std::chrono::milliseconds(1000))
        : first_(first), longest_(longest) {}
    static bool isResourceShortage(int errorNumber);
    // After a failed accept with this errno; true when accepting should pause (from `now`).
    bool failed(int errorNumber, Steady::time_point now);
    void succeeded() { wait_ = std::chrono::milliseconds(0); }
    bool paused(Steady::time_point now) const { return now < resumeAt_; }
    Steady::time_point resumeAt() const { return resumeAt_; }
    std::chrono::milliseconds wait() const { return wait_; }  // the current pause
    int pauses() const { return pauses_; }

private:
    std::chrono::milliseconds first_, longest_;
    std::chrono::milliseconds wait_{0};
    Steady::time_point resumeAt_{};
    int pauses_ = 0;
};

// Connections a server closed unserved because every read slot was taken, counted and logged at
// most once per interval ("<tag> All read slots busy; dropped 3 connections idle for longest"), so
// that a flood of connections writes one line a second instead of one per connection.
class DroppedConnectionLog {
public:
    using Steady = std::chrono::steady_clock;
    explicit DroppedConnectionLog(std::string tag,
                                  std::chrono::milliseconds interval = std::chrono::milliseconds(1000))
        : tag_(std::move(tag)), interval_(interval) {}
    void setInterval(std::chrono::milliseconds interval) { interval_ = interval; }
    // One more dropped at `now`; logged at once when the interval since the last line has passed.
    void dropped(Steady::time_point now);
    // Logs what was counted once its interval has passed (each turn of the server's loop).
    void flush(Steady::time_point now);
    // When flush() has a line to write; time_point::max() while nothing is counted.
    Steady::time_point dueAt() const;

private:
    std::string tag_;
    std::chrono::milliseconds interval_;
    std::size_t count_ = 0;
    Steady::time_point loggedAt_{};
};

// Removes the socket file at `path` only while it is still the one `identity` names; true when
// it did.
bool removeLocalSocket(const std::string& path, const LocalSocketIdentity& identity);

struct AcceptedPeer {
    int fd = -1;           // non-blocking, close-on-exec; -1 when none was accepted
    bool refused = false;  // a peer of another user came and was closed
    uid_t uid = 0;         // that peer's user, when refused
    int errorNumber = 0;   // accept's errno when fd < 0 and !refused (EAGAIN: none waiting)
};

// Accepts one waiting connection; a peer of another user is closed at once and reported.
AcceptedPeer acceptLocalPeer(int listenFd);

// Writes all of `bytes` (MSG_NOSIGNAL) within `limit`, waiting while the peer's buffer is full.
// Returns the count written: less than asked when the limit passed (errno ETIMEDOUT) or the peer
// went away; -1 when an error stopped it before the first byte.
long sendAllLocal(int fd, std::string_view bytes, std::chrono::milliseconds limit);

struct LocalConnection {
    enum class Failure { none, badPath, create, connect, peer };
    int fd = -1;  // blocking, close-on-exec, with send and receive time-outs; the caller closes it
    Failure failure = Failure::none;
    int errorNumber = 0;  // errno of the failed step; EACCES when the listener is another user's
    bool ok() const { return fd >= 0; }
};

// Connects to the socket at `path`. Connecting, each send and each receive wait at most
// `timeout`; a listener that runs as another user is refused (Failure::peer).
LocalConnection connectLocalSocket(const std::string& path, std::chrono::milliseconds timeout);

struct LocalReply {
    enum class Failure { none, receive, tooLarge };
    std::string bytes;  // everything read: up to the first newline, or up to the peer's close
    Failure failure = Failure::none;
    int errorNumber = 0;  // errno of a failed receive (EAGAIN when its time-out passed)
};

// Reads from a connected socket until a newline has arrived or the peer closes; more than
// `maxBytes` without a newline fails with Failure::tooLarge. Each receive waits at most the
// socket's receive time-out.
LocalReply receiveLocalLine(int fd, std::size_t maxBytes);

// Accepts connections on `listenFd` until `stop` is raised (or polling fails), handing each peer
// of this user to `onPeer` on the calling thread (the peer owns its descriptor from then on);
// peers of another user are closed and reported to `onRefused`. Does not close `listenFd`. When an
// accept fails for want of descriptors, accepting pauses (AcceptPause) instead of spinning.
void serveLocalSocket(int listenFd, WakeEvent& stop, const std::function<void(UniqueFd)>& onPeer,
                      const std::function<void(uid_t)>& onRefused = {});

// Ends the sending half of a connection (the peer reads end of file); reading goes on.
void shutdownSending(int fd);

// The pending error of a socket (SO_ERROR): 0 when none; the errno of the query when it failed.
int pendingSocketError(int fd);

}  // namespace kh
