#pragma once
// The agent side the application runs, joined up with itself: the approval coordinator and the
// Codex approval socket, the Claude Code hook session store with its transcript prices, the Codex
// session monitor and the Claude Code session list. The application calls the steps in its
// start-up order; what lies outside (the device link, the session selection, session routing) is
// handed in or asked for at the moment of use, and may be gone (null).

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kh {

class AnthropicPricingManager;
class ApprovalCoordinator;
class BLEManager;
class ClaudeCodeSessionManager;
class ClaudeHookSessionStore;
class Clock;
class CodexApprovalServer;
class CodexHookWatch;
class CodexSessionMonitor;
class HookSocketServer;
class HttpClient;
class Notifier;
class SocketListenerAlert;
class SessionRouting;
class SessionSelectionStore;
class SettingsStore;
class TranscriptRefresher;

class AgentServices : public QObject {
    Q_OBJECT
public:
    struct Deps {
        Clock* clock = nullptr;                    // required
        HookSocketServer* hookServer = nullptr;    // the process-wide one when null
        std::string codexApprovalSocketPath;       // its fixed path when empty
        std::function<SessionRouting*()> routing;  // hook events and prompts go there
        std::function<SessionSelectionStore*()> selection;
        // Where a socket path held by something else is told to the user (none: only the status).
        std::function<Notifier*()> notifier;
        // Holds the agent integration switch ("claudeIntegrationEnabled"), which covers Codex
        // too; without it the integration counts as on.
        SettingsStore* settings = nullptr;
    };
    explicit AgentServices(Deps deps, QObject* parent = nullptr);
    ~AgentServices() override;

    // The coordinator and the Codex approval server, with frames to the device link.
    void configureApprovals(BLEManager* link);
    void wireDeviceReadyPredicate(BLEManager* link);
    void wireApprovalResponses(BLEManager* link);
    void wireCodexSessionNames();
    void wireCodexPromptNotes();
    // The hook session store with the price manager and transcript snapshots; started. Its socket
    // follows the agent integration switch: off, held requests are let go and nothing is held.
    void wireHookSessionStore();
    // The selection's presence check on every publication of either store and device lifecycle change.
    void bindSessionSelection(SessionSelectionStore* selection, BLEManager* link);
    // Only with Codex installed. Follows the agent integration switch from then on: on, the
    // Codex hooks are installed and the approval socket passes requests on; off, our hooks are
    // taken out of Codex's hooks file and the socket closes every connection unread.
    void wireCodexIntegration();
    // The switch as stored: none when the settings file could not be read (the user's choice is
    // unknown, and Codex's files are then left as they are).
    std::optional<bool> integrationEnabled() const;
    void startMonitors();
    void scheduleHookSessionSeeding();  // 2 s later

    ApprovalCoordinator* approvals() const { return approvals_.get(); }
    CodexApprovalServer* codexApproval() const { return codexApproval_.get(); }
    ClaudeHookSessionStore* hookSessions() const { return hookSessions_.get(); }
    AnthropicPricingManager* pricing() const { return pricingManager_.get(); }
    // Made on first use.
    CodexSessionMonitor& codexMonitor();
    ClaudeCodeSessionManager& claudeSessions();
    const CodexSessionMonitor* codexMonitorIfMade() const { return codexMonitor_.get(); }

private:
    void applyCodexSwitch();
    Deps deps_;
    std::unique_ptr<ApprovalCoordinator> approvals_;  // outlives the hook store and the Codex server
    std::unique_ptr<ClaudeHookSessionStore> hookSessions_;
    std::unique_ptr<CodexApprovalServer> codexApproval_;  // listens once Codex is found
    std::unique_ptr<CodexSessionMonitor> codexMonitor_;
    std::unique_ptr<ClaudeCodeSessionManager> claudeSessions_;
    std::unique_ptr<HttpClient> pricingHttp_;  // outlives the price manager
    std::unique_ptr<AnthropicPricingManager> pricingManager_;
    std::unique_ptr<TranscriptRefresher> transcripts_;
    std::unique_ptr<SocketListenerAlert> hookAlert_, codexAlert_;
    std::unique_ptr<CodexHookWatch> codexHookWatch_;  // Codex sessions run, their hooks do not
};

}  // namespace kh
