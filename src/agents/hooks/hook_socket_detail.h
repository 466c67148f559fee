#pragma once
// Pieces of the hook socket server: the held request, the tool-use-id cache and the names it
// uses for the base local-socket helper.

#include "agents/hooks/hook_event.h"
#include "base/clock.h"
#include "base/local_socket.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kh::hooksocket {

inline constexpr std::size_t kReadChunk = 131072;

// At most n bytes of s, never splitting a UTF-8 character (ids are ASCII in practice).
std::string prefix(std::string_view s, std::size_t n);

struct PendingPermission {
    std::string sessionId;
    std::string toolUseId;
    int clientSocket = -1;
    HookEvent event;
    WallTime receivedAt{};
};

// Ids of "PreToolUse" events keyed by session, tool and canonical tool input, oldest first. An id
// leaves when a permission request takes it, when its tool use finishes, or when its session
// ends; each key keeps at most kMaxIdsPerKey ids and the cache at most kMaxKeys keys.
class ToolUseIdCache {
public:
    static constexpr std::size_t kMaxIdsPerKey = 32;
    static constexpr std::size_t kMaxKeys = 4096;

    static std::string key(const HookEvent& event);
    void remember(const HookEvent& event);
    std::optional<std::string> take(const HookEvent& event);
    void forget(const HookEvent& event);  // drops the event's own tool-use id wherever it is cached
    void dropSession(const std::string& sessionId);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<std::string>> ids_;
};

// The socket itself is the base helper's (a private listening socket in a shared folder).
using SocketIdentity = LocalSocketIdentity;
using BoundSocket = ListeningSocket;
using kh::peerIsSameUser;

// Listens on `path` with mode 0600: an existing path is replaced only when it is a socket of this
// user (never followed); the socket is bound in a private folder and renamed into place.
inline BoundSocket bindPrivateSocket(const std::string& path, int backlog = 10) {
    return listenLocalSocket(path, backlog);
}

// Writes all of `bytes` (MSG_NOSIGNAL, at most 0.5 s); the count written, or -1.
inline long sendAll(int fd, std::string_view bytes) {
    return sendAllLocal(fd, bytes, std::chrono::milliseconds(500));
}

}  // namespace kh::hooksocket
