#pragma once
// Pieces of the hook socket server: the held request, the tool-use-id cache and the safe
// creation of a socket in a shared folder.

#include "agents/hooks/hook_event.h"
#include "base/clock.h"

#include <sys/types.h>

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

// Device and inode of a socket file; compares equal only for the very same file.
struct SocketIdentity {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    uid_t uid = 0;
    static SocketIdentity of(const std::string& path);  // invalid unless a socket (not followed)
    bool operator==(const SocketIdentity& o) const {
        return valid == o.valid && dev == o.dev && ino == o.ino;
    }
};

struct BoundSocket {
    int fd = -1;
    SocketIdentity identity;
    std::string error;
};

// Listens on `path` with mode 0600: an existing path is replaced only when it is a socket of this
// user (never followed); the socket is bound in a private folder and renamed into place.
BoundSocket bindPrivateSocket(const std::string& path, int backlog = 10);

bool peerIsSameUser(int fd);
// Writes all of `bytes` (MSG_NOSIGNAL, at most 0.5 s); the count written, or -1.
long sendAll(int fd, std::string_view bytes);

}  // namespace kh::hooksocket
