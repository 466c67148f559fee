#pragma once
// The local endpoint of the Claude Code hook script: a Unix-domain stream socket that takes one
// HookEvent per connection and hands it to one event handler. A tool-permission request that waits
// for approval keeps its connection open until it is answered, cancelled or pruned.
//
// All socket work runs on the server's own worker thread. Connections are read concurrently with
// non-blocking reads, so a slow or silent client never holds up the others. A document ends at the
// peer's half-close (or close); for a peer that keeps its side open, at a 50 ms pause once the
// bytes form a whole JSON object; a peer silent for the 0.5 s read window is closed, and no read
// lasts longer than 5 s (a large document that keeps coming is read on until then). When every
// read slot is taken, a new connection takes the slot of the oldest idle one (a finished document
// there is handled first). Documents are capped in size, held requests in number, and the
// tool-use-id cache in bytes; a failed accept for want of descriptors pauses accepting instead of
// spinning. A path held by something else is reported and tried again on a timer. Held
// connections are watched: one whose hook script hangs up is dropped at once and reported. While
// the agent integration is switched off, nothing is held and every connection is closed unread.

#include "agents/hooks/hook_event.h"
#include "agents/hooks/socket_listener_status.h"
#include "base/clock.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

struct HookSocketServerOptions {
    std::string path = "/tmp/moorpanel-claude.sock";
    std::size_t maxMessageBytes = std::size_t(32) << 20;
    std::size_t maxReadingClients = 256;
    std::size_t maxHeldRequests = 64;
    std::size_t maxCacheBytes = std::size_t(1) << 20;
    int backlog = 10;
    std::chrono::milliseconds readWindow{500};    // silence that ends a read
    std::chrono::milliseconds longestRead{5000};  // a document still coming after this is cut
    std::chrono::milliseconds documentPause{50};
    std::chrono::seconds heldLifetime{290};
    // While the path cannot be taken, listening is tried again this often.
    std::chrono::milliseconds retryInterval{10000};
    // Connections dropped because every read slot was taken are counted and logged at most this
    // often.
    std::chrono::milliseconds busyLogInterval{1000};
    // Wall time for held requests and their pruning; the system clock when empty.
    std::function<WallTime()> now;
};

class HookSocketServer {
public:
    using EventHandler = std::function<void(const HookEvent&)>;

    explicit HookSocketServer(HookSocketServerOptions options = {});
    // Stops the worker, closes every connection and removes the socket file when it is still ours.
    ~HookSocketServer();
    HookSocketServer(const HookSocketServer&) = delete;
    HookSocketServer& operator=(const HookSocketServer&) = delete;

    // The process-wide server on the fixed path.
    static HookSocketServer& shared();

    // Starts listening (on the worker); a second start while listening changes nothing.
    void start(EventHandler onEvent);
    // Restarts the listener when the socket file is gone or the listener is lost.
    void ensureRunning();

    void respondToPermission(
        const std::string& toolUseId, const std::string& decision,
        std::optional<std::string> reason = std::nullopt,
        std::optional<std::vector<PermissionRuleUpdate>> updatedPermissions = std::nullopt);
    // Answers the oldest held request of the session; returns its tool-use id.
    std::optional<std::string> respondToPermissionBySession(const std::string& sessionId,
                                                            const std::string& decision,
                                                            std::optional<std::string> reason = std::nullopt);
    void cancelPendingPermission(const std::string& toolUseId);
    // The agent integration switch. Off: every held request is released without an answer (each
    // reported as gone, so that it leaves the card and the device) and from then on every
    // connection is closed unread, nothing recorded or passed on, until it is on again.
    void setAccepting(bool on);
    // For tests: whether the switch is on.
    bool isAccepting() const;
    int pendingPermissionCount(const std::string& sessionId) const;
    std::optional<HookEvent> oldestPendingPermission(const std::string& sessionId) const;
    // Closes held requests older than the lifetime; one session id per pruned request.
    std::vector<std::string> pruneExpiredPermissions();

    // For tests: where it listens and whether it does.
    const std::string& path() const;
    bool isListening() const;
    // For tests: listening, or why not (with what holds the path); safe from any thread.
    SocketListenerStatus listenerStatus() const;
    // Called on the worker thread when the hook script of a held request hangs up before an answer
    // (Claude Code settled the request itself: answered in its terminal, another hook decided, or
    // it quit). The request is no longer held when this runs. Must not block.
    using HeldRequestGone = std::function<void(const std::string& sessionId, const std::string& toolUseId)>;
    void setHeldRequestGoneHandler(HeldRequestGone handler);
    // Called on the worker thread whenever the listener status changes (the handler must not block
    // and must not call back into the server synchronously).
    void setStatusHandler(std::function<void(const SocketListenerStatus&)> handler);
    // For tests: the permission requests held right now.
    std::size_t heldRequestCount() const;
    // For tests: blocks until every job posted to the worker before this call has run.
    void drain();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kh
