#pragma once
// The live table of Claude Code sessions, kept current by hook events from the hook socket server,
// seeded and synced from the process scan, and cleaned up by a 30-second prune pass. Everything
// runs on the main thread; the socket server's events are moved there before they are applied.

#include "agents/hooks/hook_event.h"
#include "agents/hooks/hook_session.h"
#include "agents/monitors/background_task_info.h"
#include "base/clock.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kh {

class HookSocketServer;

// Why a device approval request ends without a device answer.
enum class ApprovalResolveReason : std::uint8_t {
    macUI = 0,
    hookEOF = 1,
    rolloutEvent = 2,
    sessionEnded = 3
};

// The approval coordinator as the store sees it.
class ClaudeApprovalSink {
public:
    virtual ~ClaudeApprovalSink() = default;
    virtual void registerClaude(const std::string& sessionId, const std::string& toolUseId,
                                const std::string& toolName, const std::string& sessionName,
                                const std::optional<std::map<std::string, AnyCodable>>& toolInput) = 0;
    virtual void resolveClaude(const std::string& sessionId, const std::string& toolUseId,
                               ApprovalResolveReason reason) = 0;
    virtual void endSession(const std::string& sessionKey) = 0;
};

// One Claude Code session found by the process scan.
struct DiscoveredClaudeSession {
    std::string id;
    std::string cwd;
    std::optional<std::int64_t> pid;
    std::optional<std::string> tty;
    std::optional<std::string> name;
    bool isAlive = false;
    std::vector<BackgroundTaskInfo> backgroundTasks;
    bool isBackgroundOrphan = false;
};

// Collaborators of the store; every callback may be left empty.
struct HookSessionStoreDeps {
    HookSocketServer* server = nullptr;  // required
    Clock* clock = nullptr;              // Clock::instance() when null
    // Whether a process exists (signal 0); the real probe when empty. Pids outside 1..INT32_MAX
    // are treated as no pid at all.
    std::function<bool(std::int64_t)> processExists;
    std::function<std::optional<std::string>()> selectedSessionId;
    ClaudeApprovalSink* approvals = nullptr;
    std::function<void(const HookEvent&)> recordNavigation;
    std::function<void(const std::string& sessionId, const std::optional<std::string>& prompt)>
        promptSubmitted;
    // Asks the transcript reader for a fresh snapshot; it answers later with applyTranscriptSnapshot.
    // The session handed over always carries a transcript path: the one its events reported, else
    // the one `locateTranscript` finds for it.
    std::function<void(const HookSession&)> requestTranscriptRefresh;
    // Where the transcript of a session without a reported path lies (cwd, session id): the file
    // found in the agent's project folders, else the derived place. TranscriptPath when empty.
    std::function<std::string(const std::string& cwd, const std::string& sessionId)> locateTranscript;
    // The session's transcript caches can be dropped (its process is gone).
    std::function<void(const HookSession&)> invalidateTranscript;
};

class ClaudeHookSessionStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kEndedRemoval{10};
    static constexpr std::chrono::seconds kErrorEndedRemoval{61};
    static constexpr std::chrono::seconds kErrorGrace{60};
    static constexpr std::chrono::seconds kCompletedMark{60};
    static constexpr std::chrono::seconds kStaleInput{300};
    static constexpr std::chrono::seconds kBusyWindow{7200};
    static constexpr std::chrono::seconds kRecentTranscript{1800};
    // Sessions kept at most; a new one beyond pushes out the one quiet for longest (one waiting
    // for an approval last).
    static constexpr std::size_t kMaxSessions = 256;

    explicit ClaudeHookSessionStore(HookSessionStoreDeps deps, QObject* parent = nullptr);
    ~ClaudeHookSessionStore() override;

    // Starts the socket server with this store's handler and the prune, health and refresh timers.
    void start();
    bool isServerRunning() const { return serverRunning_; }

    void seedFromDiscoveredSessions(const std::vector<DiscoveredClaudeSession>& records);
    void syncNames(const std::vector<DiscoveredClaudeSession>& records);
    void syncBackgroundTasks(const std::vector<DiscoveredClaudeSession>& records);

    const std::map<std::string, HookSession>& sessions() const { return sessions_; }
    const std::optional<std::string>& pinnedSessionId() const { return pinned_; }
    std::pair<std::vector<HookSession>, std::vector<HookSession>> partitionedTiers() const;
    std::vector<HookSession> activeSessions() const;
    std::optional<HookSession> pendingApproval() const;
    std::optional<HookSession> activeSession() const;

    void approvePermission(const std::string& sessionId);
    void denyPermission(const std::string& sessionId, const std::optional<std::string>& reason);

    // Event handling (main thread).
    void handleEvent(const HookEvent& event);
    SessionPhase mapPhase(const HookEvent& event) const;
    void updatePhaseAfterPermissionResponse(const std::string& sessionId);
    void updatePinState(const std::string& activeSessionId);
    void pruneDeadSessions();
    // The hook script of a held request hung up: Claude Code settled it without us.
    void heldRequestGone(const std::string& sessionId, const std::string& toolUseId);
    void refreshAllTranscriptSnapshots();
    // Result of a transcript refresh; ignored when the session is gone.
    void applyTranscriptSnapshot(const std::string& sessionId, TranscriptSnapshot snapshot);

signals:
    void sessionsChanged();

private:
    WallTime now() const { return clock_->now(); }
    bool alive(const std::optional<std::int64_t>& pid) const;  // false when there is no valid pid
    bool hasValidPid(const std::optional<std::int64_t>& pid) const;
    void store(const HookSession& session);
    void erase(const std::string& id);
    void scheduleRemoval(const std::string& id, std::chrono::seconds delay);
    void scheduleTranscriptRefresh(const std::string& id);
    HookSession withTranscriptPath(const HookSession& session) const;
    void applyFields(HookSession& s, const HookEvent& e, const SessionPhase& phase, WallTime at) const;
    void absorbStaleSessions(const HookEvent& e);
    void makeRoomForOneMore();
    void turnBookkeeping(const HookEvent& e);
    bool recentError(const HookSession& s, WallTime at) const;

    HookSessionStoreDeps deps_;
    Clock* clock_;
    std::map<std::string, HookSession> sessions_;
    std::optional<std::string> pinned_;
    bool serverRunning_ = false;
    std::vector<TimerId> timers_;
};

}  // namespace kh
