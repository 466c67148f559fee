/*
 * Turns the outcome of an attempt to listen on a socket path into a status, and says what occupies
 * the path. For failures that point to an occupied path, listenerStatusAfter() has
 * socketPathHolder() look at the path anew; describeHolder() puts such a finding into words.
 * Nothing is kept between calls, so a status is a snapshot of that moment.
 */
#include "agents/hooks/socket_listener_status.h"

#include "base/path_ops.h"
#include "base/user_account.h"

namespace kh {

std::optional<SocketPathHolder> socketPathHolder(const std::string& path) {
    const PathInfo info = pathInfo(path);
    using T = PathInfo::Type;
    using K = SocketPathHolder::Kind;
    if (info.type == T::missing) return std::nullopt;
    SocketPathHolder holder;
    switch (info.type) {
        case T::socket:
            holder.kind = K::socket;
            break;
        case T::regular:
            holder.kind = K::file;
            break;
        case T::directory:
            holder.kind = K::folder;
            break;
        case T::symlink:
            holder.kind = K::link;
            break;
        // A missing path has returned above, so this takes only the types without a case of their
        // own.
        default:
            holder.kind = K::other;
            break;
    }
    holder.uid = info.uid;
    holder.userName = userNameOf(info.uid).value_or("");
    return holder;
}

SocketListenerStatus listenerStatusAfter(const std::string& path, const ListeningSocket& attempt) {
    SocketListenerStatus status;
    status.path = path;
    if (attempt.ok()) {
        status.state = SocketListenerStatus::State::listening;
        return status;
    }
    // Set before the branches, so that pathTaken and failed both carry it.
    status.error = attempt.error;
    if (attempt.failure == ListeningSocket::Failure::notOurs ||
        attempt.failure == ListeningSocket::Failure::inUse ||
        attempt.failure == ListeningSocket::Failure::rename) {
        // A rename refused in the sticky folder means something else took the path meanwhile.
        if (auto holder = socketPathHolder(path)) {
            // Set only with a holder in hand, so pathTaken comes with one. If the path has been
            // vacated since the attempt, the status falls through to failed.
            status.state = SocketListenerStatus::State::pathTaken;
            status.holder = std::move(holder);
            return status;
        }
    }
    status.state = SocketListenerStatus::State::failed;
    return status;
}

std::string describeHolder(const SocketPathHolder& holder) {
    using K = SocketPathHolder::Kind;
    std::string what;
    switch (holder.kind) {
        case K::socket:
            what = "a socket";
            break;
        case K::file:
            what = "a file";
            break;
        case K::folder:
            what = "a folder";
            break;
        case K::link:
            what = "a symbolic link";
            break;
        case K::other:
            what = "a special file";
            break;
    }
    // Without a user name the uid still identifies the owner: "a file of user ? (uid 1001)".
    return what + " of user " + (holder.userName.empty() ? std::string("?") : holder.userName) + " (uid " +
           std::to_string(holder.uid) + ")";
}

}  // namespace kh
