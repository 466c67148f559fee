#pragma once
// What an agent socket server (the Claude Code hook socket, the Codex approval socket) reports
// about its listening socket, for the notification and the status tab: listening, or kept from
// its path by something else there (another user's socket, a file, a folder, a link), with what
// that is and who owns it. Servers in that state try again on a timer.

#include "base/local_socket.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kh {

struct SocketPathHolder {
    enum class Kind { socket, file, folder, link, other };
    Kind kind = Kind::other;
    std::uint32_t uid = 0;
    std::string userName;  // empty when the user database has no name for the uid
    bool operator==(const SocketPathHolder&) const = default;
};

struct SocketListenerStatus {
    enum class State { notStarted, listening, pathTaken, failed };
    State state = State::notStarted;
    std::string path;
    std::optional<SocketPathHolder> holder;  // pathTaken: what is at the path
    std::string error;                       // pathTaken, failed: the plain error line
    bool operator==(const SocketListenerStatus&) const = default;
};

// What is at `path` (never followed); absent when nothing is there.
std::optional<SocketPathHolder> socketPathHolder(const std::string& path);

// The status after an attempt to listen on `path`.
SocketListenerStatus listenerStatusAfter(const std::string& path, const ListeningSocket& attempt);

// "a socket of user bob (uid 1001)", "a folder of user root (uid 0)": for log lines.
std::string describeHolder(const SocketPathHolder& holder);

}  // namespace kh
