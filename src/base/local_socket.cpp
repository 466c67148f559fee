/*
 * Sets up, serves and connects to Unix stream sockets meant for processes of one user. A listener
 * is built in a private folder and put at its path only once it is listening; the identity noted
 * then lets its owner remove that socket and no later one. The serving loop polls the listener
 * together with a stop event, checks the user of each peer and hands accepted descriptors on,
 * pausing when descriptors or memory run short. The client side makes the same user check before
 * it returns a connection, and can then read a reply up to its newline.
 */
#include "base/local_socket.h"

#include "base/debug_log.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kh {

namespace {

constexpr std::size_t kPathRoom = sizeof(sockaddr_un{}.sun_path);

// The size must stay below the room so that a terminating NUL still fits. An embedded NUL is
// refused because it would cut the path short.
bool fits(const std::string& path) {
    return !path.empty() && path.size() < kPathRoom && path.find('\0') == std::string::npos;
}

// Call only with a path that passed fits or an equal length check: the copy has no bound of its
// own. The zeroed struct supplies the terminating NUL.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

// "sock" gives ".", "/sock" gives "/" and "/run/app/sock" gives "/run/app".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

ListeningSocket failed(ListeningSocket::Failure failure, int errorNumber, std::string error) {
    ListeningSocket out;
    out.failure = failure;
    out.errorNumber = errorNumber;
    out.error = std::move(error);
    return out;
}

timeval toTimeval(std::chrono::milliseconds ms) {
    if (ms.count() <= 0) ms = std::chrono::milliseconds(1);  // zero would mean "wait for ever"
    // 1500 ms becomes 1 second and 500,000 microseconds.
    return timeval{static_cast<time_t>(ms.count() / 1000),
                   static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
}

}  // namespace

// lstat does not follow links, so a link to a socket yields an invalid identity, as does a missing
// path.
LocalSocketIdentity LocalSocketIdentity::of(const std::string& path) {
    struct stat st {};
    LocalSocketIdentity id;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return id;
    id.valid = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.uid = st.st_uid;
    return id;
}

ListeningSocket listenLocalSocket(const std::string& path, int backlog) {
    using F = ListeningSocket::Failure;
    if (!fits(path)) return failed(F::badPath, ENAMETOOLONG, "Socket path too long: " + path);
    // The temporary name goes in the target's own folder because link and rename work only within
    // one file system. The 2 below is for "/s": the longer bound path must fit too, so with a room
    // of 108 bytes the parent may have at most 87.
    std::string folder = parentOf(path) + "/.kh-socket.XXXXXX";
    if (folder.size() + 2 >= kPathRoom)
        return failed(F::badPath, ENAMETOOLONG, "Socket path too long: " + path);

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
            return failed(F::notOurs, EEXIST,
                          "Refusing to replace " + path + ": it is not a socket of this user");
        if (localSocketAnswers(path))
            return failed(F::inUse, EADDRINUSE,
                          "Not replacing " + path + ": another process is listening on it");
        // A stale socket of ours; removed only while it is still the file just tried.
        struct stat now {};
        if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            ::unlink(path.c_str());
    }
    // mkdtemp makes the folder 0700, so the socket is never reachable by others before its mode
    // is set.
    if (!::mkdtemp(folder.data())) {
        const int e = errno;
        return failed(F::create, e, "Failed to create socket: " + std::to_string(e));
    }
    const std::string bound = folder + "/s";
    // After a successful link this drops only the second name, and the socket lives on at path.
    // After a rename the unlink finds nothing and the rmdir still clears the folder.
    auto cleanup = [&] {
        ::unlink(bound.c_str());
        ::rmdir(folder.c_str());
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int e = errno;
        cleanup();
        return failed(F::create, e, "Failed to create socket: " + std::to_string(e));
    }
    auto fail = [&](F failure, const char* step) {
        // Saved first, since close and the cleanup may change errno.
        const int e = errno;
        ::close(fd);
        cleanup();
        return failed(failure, e, std::string(step) + std::to_string(e));
    };
    const sockaddr_un addr = addressOf(bound);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return fail(F::bind, "Failed to bind: ");
    if (::chmod(bound.c_str(), 0600) != 0) return fail(F::bind, "Failed to bind: ");
    // Listening starts before the socket appears at path. Otherwise an early client would be
    // refused, and another start would judge the socket stale and unlink it.
    if (::listen(fd, backlog) != 0) return fail(F::listen, "Failed to listen: ");
    // link() never replaces anything, so a path that something took in the meantime (another
    // user's file, or a second process of ours that got there first) makes this fail instead of
    // being taken over. Where the file system has no hard links, rename() stands in: it still
    // never replaces another user's file in a sticky folder.
    if (::link(bound.c_str(), path.c_str()) != 0) {
        // Other errors, EEXIST above all, must not reach rename, which would replace what is
        // there.
        const bool noHardLinks = errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK;
        if (!noHardLinks || ::rename(bound.c_str(), path.c_str()) != 0)
            return fail(F::rename, "Failed to bind: ");
    }
    cleanup();
    ListeningSocket out;
    out.fd = fd;
    out.identity = LocalSocketIdentity::of(path);
    return out;
}

bool localSocketAnswers(const std::string& path) {
    if (!fits(path)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: never take a path that may be live
    const sockaddr_un addr = addressOf(path);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    const int e = errno;
    ::close(fd);
    if (rc == 0) return true;
    // EAGAIN: a listener whose backlog is full. Only a refusal or a vanished file is stale.
    return !(e == ECONNREFUSED || e == ENOENT);
}

// These errors leave the waiting connection in the queue, so trying again at once would fail the
// same way.
bool AcceptPause::isResourceShortage(int errorNumber) {
    return errorNumber == EMFILE || errorNumber == ENFILE || errorNumber == ENOBUFS || errorNumber == ENOMEM;
}

bool AcceptPause::failed(int errorNumber, Steady::time_point now) {
    if (!isResourceShortage(errorNumber)) return false;
    // The wait doubles up to the limit: with a first_ of 50 ms and a longest_ of 300 ms it runs
    // 50, 100, 200, 300, 300.
    wait_ = wait_.count() == 0 ? first_ : std::min(longest_, wait_ * 2);
    resumeAt_ = now + wait_;
    ++pauses_;
    return true;
}

void DroppedConnectionLog::dropped(Steady::time_point now) {
    ++count_;
    flush(now);
}

void DroppedConnectionLog::flush(Steady::time_point now) {
    // Drops within the interval are only counted, so a burst ends up in one line with its total.
    if (count_ == 0 || now < loggedAt_ + interval_) return;
    debugLog(tag_ + " All read slots busy; dropped " + std::to_string(count_) +
             (count_ == 1 ? " connection" : " connections") + " idle for longest");
    count_ = 0;
    loggedAt_ = now;
}

// The earliest time at which flush would write; the maximum means nothing is waiting.
DroppedConnectionLog::Steady::time_point DroppedConnectionLog::dueAt() const {
    return count_ == 0 ? Steady::time_point::max() : loggedAt_ + interval_;
}

bool removeLocalSocket(const std::string& path, const LocalSocketIdentity& identity) {
    // A socket that another process has since put at this path has another identity and is left
    // alone.
    if (!identity.valid || !(LocalSocketIdentity::of(path) == identity)) return false;
    return ::unlink(path.c_str()) == 0;
}

AcceptedPeer acceptLocalPeer(int listenFd) {
    AcceptedPeer out;
    int fd;
    do {
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        out.errorNumber = errno;
        return out;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // A peer whose user cannot be read is refused like a foreign one, and reported with uid -1.
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    if (!known || cred.uid != ::geteuid()) {
        ::close(fd);
        out.refused = true;
        out.uid = known ? cred.uid : static_cast<uid_t>(-1);
        return out;
    }
    out.fd = fd;
    return out;
}

long sendAllLocal(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    return sendAllWithin(fd, bytes, limit);
}

LocalConnection connectLocalSocket(const std::string& path, std::chrono::milliseconds timeout) {
    using F = LocalConnection::Failure;
    LocalConnection out;
    // Callers pass errno as an argument, so it is read before the close here can change it.
    auto fail = [&](F failure, int errorNumber) {
        if (out.fd >= 0) ::close(out.fd);
        out.fd = -1;
        out.failure = failure;
        out.errorNumber = errorNumber;
        return out;
    };
    if (!fits(path)) return fail(F::badPath, ENAMETOOLONG);
    out.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (out.fd < 0) return fail(F::create, errno);
    // A Unix-socket connect waits on a full backlog for as long as the send time-out allows.
    const timeval tv = toTimeval(timeout);
    ::setsockopt(out.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(out.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const sockaddr_un addr = addressOf(path);
    int rc;
    do {
        rc = ::connect(out.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(F::connect, errno);
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(out.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return fail(F::peer, errno);
    // Checked before the caller can send anything, so no request reaches a listener run by another
    // user.
    if (peer.uid != ::geteuid()) return fail(F::peer, EACCES);
    return out;
}

LocalReply receiveLocalLine(int fd, std::size_t maxBytes) {
    LocalReply out;
    char buf[4096];
    // A peer that closes before sending a newline ends the loop without a failure being set, so
    // callers must look for the newline themselves. Bytes after the newline stay in the result.
    while (out.bytes.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.failure = LocalReply::Failure::receive;
            out.errorNumber = errno;
            return out;
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
        // The check comes after the append, so the result may pass the limit by up to one buffer,
        // and a reply over it fails even if its newline has arrived.
        if (out.bytes.size() > maxBytes) {
            out.failure = LocalReply::Failure::tooLarge;
            return out;
        }
    }
    return out;
}

// Runs until stop is signalled or polling fails. The callbacks run on this thread, so no further
// connection is accepted until they return.
void serveLocalSocket(int listenFd, WakeEvent& stop, const std::function<void(UniqueFd)>& onPeer,
                      const std::function<void(uid_t)>& onRefused) {
    PollSet set;
    AcceptPause pause;
    for (;;) {
        set.clear();
        const auto now = AcceptPause::Steady::now();
        const bool paused = pause.paused(now);
        const auto wake = set.add(stop.fd());
        // During a pause the listener stays out of the set; with a connection still queued it
        // would be ready at once and the loop would spin. The wake slot is only a filler then, as
        // the paused test below comes before it is used.
        const auto listen = paused ? wake : set.add(listenFd);
        // Rounded up, so 0.4 ms left waits 1 ms instead of polling with 0 over and over. Without a
        // pause, -1 waits with no limit.
        const int waitMs =
            paused ? static_cast<int>(
                         std::chrono::ceil<std::chrono::milliseconds>(pause.resumeAt() - now).count())
                   : -1;
        if (set.wait(waitMs) < 0) break;
        if (set.any(wake)) break;
        if (paused || !set.readable(listen)) continue;
        AcceptedPeer peer = acceptLocalPeer(listenFd);
        if (peer.refused && onRefused) onRefused(peer.uid);
        if (peer.fd >= 0) {
            pause.succeeded();
            onPeer(UniqueFd(peer.fd));
        } else if (!peer.refused) {
            // Errors other than a shortage, such as a client that has gone again, start no pause,
            // and the loop simply polls again.
            pause.failed(peer.errorNumber, AcceptPause::Steady::now());
        }
    }
}

// The peer reads end of stream, while its answer can still be received here.
void shutdownSending(int fd) {
    ::shutdown(fd, SHUT_WR);
}

// Reading SO_ERROR also clears it, so a second call does not report the same error again.
int pendingSocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

}  // namespace kh
