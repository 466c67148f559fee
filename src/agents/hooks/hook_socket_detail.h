#pragma once
// Pieces of the hook socket server: the held request, the tool-use-id cache, the test for a
// complete JSON document, the back-off after a failed accept, and the names it uses for the base
// local-socket helper.

#include "agents/hooks/hook_event.h"
#include "base/clock.h"
#include "base/local_socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace kh::hooksocket {

inline constexpr std::size_t kReadChunk = 131072;

// SHA-256 of the bytes, as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

struct PendingPermission {
    std::string sessionId;
    std::string toolUseId;
    int clientSocket = -1;
    HookEvent event;
    WallTime receivedAt{};
};

// Ids of "PreToolUse" events keyed by session, tool and canonical tool input, oldest first. The
// tool and input are kept only as a SHA-256 digest, so a large tool input costs nothing here. An
// id leaves when a permission request takes it, when its tool use finishes, when its session
// ends, or (oldest first) when the cache would hold more than its byte budget; each key keeps at
// most kMaxIdsPerKey ids.
class ToolUseIdCache {
public:
    static constexpr std::size_t kMaxIdsPerKey = 32;
    static constexpr std::size_t kDefaultMaxBytes = std::size_t(1) << 20;

    explicit ToolUseIdCache(std::size_t maxBytes = kDefaultMaxBytes) : maxBytes_(maxBytes) {}

    // The digest of the event's tool name (or "unknown") and canonical tool input (or "{}").
    static std::string digest(const HookEvent& event);
    void remember(const HookEvent& event);
    std::optional<std::string> take(const HookEvent& event);
    void forget(const HookEvent& event);  // drops the event's own tool-use id wherever it is cached
    void dropSession(const std::string& sessionId);
    // For tests: what the cache holds.
    std::size_t size() const;   // ids held
    std::size_t bytes() const;  // what they are counted as against the budget

private:
    struct Id {
        std::string id;
        std::uint64_t seq;
    };
    using Ids = std::deque<Id>;
    using Order = std::tuple<std::uint64_t, std::string, std::string>;  // seq, session, digest

    static std::size_t cost(const std::string& session, const std::string& digest, const std::string& id);
    void removeFront(const std::string& session, const std::string& digest);
    void evictOldest();

    mutable std::mutex mutex_;
    std::size_t maxBytes_;
    std::size_t bytes_ = 0;
    std::uint64_t nextSeq_ = 1;
    std::map<std::string, std::map<std::string, Ids>> ids_;  // session -> digest -> ids
    std::set<Order> order_;
};

// Follows the bytes of a JSON document as they arrive and tells when its outermost object or
// array has closed (strings and escapes are skipped). Cheap enough to run on every chunk.
class JsonDocumentScanner {
public:
    void feed(std::string_view bytes);
    bool closed() const { return closed_; }

private:
    std::size_t depth_ = 0;
    bool inString_ = false;
    bool escape_ = false;
    bool closed_ = false;
};

// Waiting before the next accept after one failed for want of descriptors or memory (EMFILE,
// ENFILE, ENOBUFS, ENOMEM): the listening socket stays readable, so accepting again at once would
// spin. Starts at `first`, doubles up to `longest`, and is reset by an accepted connection.
class AcceptBackoff {
public:
    using Steady = std::chrono::steady_clock;
    AcceptBackoff(std::chrono::milliseconds first = std::chrono::milliseconds(50),
                  std::chrono::milliseconds longest = std::chrono::milliseconds(1000))
        : first_(first), longest_(longest) {}

    static bool isResourceShortage(int errorNumber);
    // After a failed accept with this errno; true when accepting should pause.
    bool failed(int errorNumber, Steady::time_point now);
    void succeeded() { wait_ = std::chrono::milliseconds(0); }
    bool paused(Steady::time_point now) const { return now < resumeAt_; }
    Steady::time_point resumeAt() const { return resumeAt_; }
    int pauses() const { return pauses_; }

private:
    std::chrono::milliseconds first_, longest_;
    std::chrono::milliseconds wait_{0};
    Steady::time_point resumeAt_{};
    int pauses_ = 0;
};

// The socket itself is the base helper's (a private listening socket in a shared folder).
using SocketIdentity = LocalSocketIdentity;
using BoundSocket = ListeningSocket;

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
