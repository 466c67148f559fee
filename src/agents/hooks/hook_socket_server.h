#pragma once
// The local endpoint of the Claude Code hook script: a Unix-domain stream socket that takes one
// HookEvent per connection and hands it to one event handler. A tool-permission request that waits
// for approval keeps its connection open until it is answered, cancelled or pruned.
//
// All socket work runs on the server's own worker thread. Connections are read concurrently with
// non-blocking reads, so a slow or silent client never holds up the others; each has a 0.5 s read
// window, a 50 ms pause ends a document, and a document is capped in size.

#include "agents/hooks/hook_event.h"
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
    std::size_t maxReadingClients = 128;
    std::chrono::milliseconds readWindow{500};
    std::chrono::milliseconds documentPause{50};
    std::chrono::seconds heldLifetime{290};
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
    int pendingPermissionCount(const std::string& sessionId) const;
    std::optional<HookEvent> oldestPendingPermission(const std::string& sessionId) const;
    // Closes held requests older than the lifetime; one session id per pruned request.
    std::vector<std::string> pruneExpiredPermissions();

    const std::string& path() const;
    bool isListening() const;
    // Blocks until every job posted to the worker before this call has run (tests, benchmarks).
    void drain();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kh
