#pragma once
// The local endpoint of the Codex hook script: a Unix-domain stream socket that takes one JSON line
// per connection. A prompt submission is passed on and closed; a permission request is held open,
// answered at once with a "pending" line, shown on the device through the approval coordinator,
// and closed after its decision line, a hand-back, the script's own close, the 75 s prune or a
// newer request of the same session.
//
// Socket work (accepting, reading, writing, closing, watching held connections) runs on the
// server's own worker thread with non-blocking sockets; the held-request table and every public
// operation belong to the main thread. Held connections are capped (a request past the cap is
// closed unanswered, so Codex asks in its own prompt). When the path is held by something else
// the server reports it (listenerStatus, onListenerStatusChanged) and tries again on a timer.

#include "agents/hooks/hook_session.h"
#include "agents/hooks/socket_listener_status.h"
#include "base/clock.h"

#include <nlohmann/json.hpp>

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kh {

class ApprovalCoordinator;

struct CodexApprovalServerOptions {
    std::string path = "/tmp/moorpanel-codex.sock";
    std::size_t maxLineBytes = 262144;
    std::chrono::milliseconds readSilence{2000};  // a request line must keep coming
    std::chrono::seconds pruneAge{75};
    Millis pruneInterval{5000};
    Millis retryInterval{10000};                 // listening is tried again this often while it fails
    std::size_t maxHeld = 64;                    // held connections at once
    Clock* clock = nullptr;                      // the process clock when null
    ApprovalCoordinator* coordinator = nullptr;  // the shared one when null
    // The whole request line of every valid connection, by session key (session navigation).
    std::function<void(const std::string& sessionKey, const nlohmann::json& payload)> recordHook;
    // Every prompt submission, after onUserPromptSubmitted (the input router).
    std::function<void(const std::string& sessionKey, const std::optional<std::string>& prompt)>
        promptSubmitted;
};

class CodexApprovalServer : public QObject {
    Q_OBJECT
public:
    struct Pending {
        std::string sessionKey;
        PermissionContext context;
        std::optional<std::string> transcriptPath;
        std::uint64_t connection = 0;  // the held connection, known to the worker by this id
        WallTime receivedAt{};
    };

    explicit CodexApprovalServer(CodexApprovalServerOptions options = {}, QObject* parent = nullptr);
    ~CodexApprovalServer() override;  // stops the worker, closes every connection, removes our socket

    // Starts listening on the worker and the prune timer; a second call does nothing.
    void start();
    void respond(const std::string& sessionKey, const std::string& decision,
                 const std::optional<std::string>& reason = std::nullopt);
    void abandon(const std::string& sessionKey);
    // While off (the user turned the agent integration off) every connection is closed unread:
    // no prompt reaches the application and Codex asks in its own prompt. Turning it off hands
    // every held request back to Codex.
    void setAccepting(bool on);
    bool isAccepting() const { return accepting_->load(); }

    std::optional<std::string> pendingKey(const PermissionContext& context) const;
    std::optional<std::string> pendingKey(const std::string& sessionId,
                                          const std::optional<std::string>& transcriptPath) const;
    std::optional<Pending> pendingEntry(const std::string& sessionId,
                                        const std::optional<std::string>& transcriptPath) const;
    std::set<std::string> pendingTranscriptPaths() const;
    // A request handed back to Codex without a decision (hand-back, the script's wait ended, the
    // prune) leaves Codex asking in its own prompt in the session's terminal, where single keys
    // answer it. Its context, while that prompt may still show: until the session's log grows
    // past what it held at the hand-back, a prompt of the session is submitted, a new request of
    // it arrives or the request is answered here. Without a log to watch, for kNativePromptGrace.
    std::optional<PermissionContext> awaitingNativeAnswer(const std::string& sessionId,
                                                          const std::optional<std::string>& transcriptPath);
    static constexpr std::chrono::seconds kNativePromptGrace{120};
    const std::map<std::string, Pending>& pending() const { return pending_; }

    std::function<void()> onPendingChanged;
    std::function<std::optional<std::string>(const std::string& codexSessionId)> sessionNameProvider;
    std::function<bool()> isDeviceReadyForApproval;
    std::function<void(const std::string& sessionKey, const std::optional<std::string>& transcriptPath)>
        onUserPromptSubmitted;
    // Called on the main thread whenever listenerStatus() changes.
    std::function<void(const SocketListenerStatus&)> onListenerStatusChanged;
    const SocketListenerStatus& listenerStatus() const { return listenerStatus_; }

    // "codex-…" ids unchanged, every other id as "codex-cli:" + id.
    static std::string sessionKeyFor(const std::string& sessionId);
    // The part after the first ":" (empty pieces dropped), or the text itself.
    static std::string codexSessionUUID(const std::string& keyOrId);

    // For tests: where it listens and whether it does.
    const std::string& path() const;
    bool isListening() const;
    // For tests: blocks until the worker has handled everything posted to it before this call.
    void drainWorker();
    // Runs one prune pass now (the timer runs it every 5 s).
    void pruneExpired();

private:
    struct Worker;
    void file(std::uint64_t connection, const std::string& key, PermissionContext context,
              const nlohmann::json& payload, const std::string& sessionId);
    void dropDeadPending(std::string key, std::uint64_t connection);
    void listen();
    void listened(const SocketListenerStatus& status);
    void prompt(const std::string& key, const std::optional<std::string>& prompt,
                const std::optional<std::string>& transcriptPath);
    ApprovalCoordinator& coordinator() const;
    void changed();
    void handBack(const Pending& request);

    CodexApprovalServerOptions options_;
    Clock* clock_;
    std::map<std::string, Pending> pending_;
    struct HandedBack {
        PermissionContext context;
        std::optional<std::string> transcriptPath;
        std::optional<std::uintmax_t> logSize;  // the log's size at the hand-back
        WallTime at{};
    };
    std::map<std::string, HandedBack> handedBack_;
    std::unique_ptr<Worker> worker_;
    std::optional<TimerId> pruneTimer_;
    std::optional<TimerId> retryTimer_;
    SocketListenerStatus listenerStatus_;
    // Read on the worker thread; shared so that the worker's handlers never outlive it.
    std::shared_ptr<std::atomic<bool>> accepting_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace kh
