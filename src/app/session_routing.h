#pragma once
// The agent-session side of text routing as the application joins it up: the learning from
// edited prompts, the activator of a session's host application (asking the Claude Code session
// list first, then walking the process tree), the terminal navigator and the "go to this
// session" service with the agents' desktop applications. The process walks and the jumps
// block, so they run one after another on a serial worker of this object; their results come
// back on the main thread, and are dropped once this object is gone. The desktop applications
// are brought forward on a worker of their own (AgentAppActivation).

#include "agents/hooks/hook_session.h"
#include "base/serial_queue.h"
#include "platform/app_activator.h"
#include "platform/process_table.h"
#include "platform/window_focus.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

class AgentAppActivation;
class ClaudeCodeSessionManager;
class ClaudeHookSessionStore;
class Clock;
class CodexSessionMonitor;
class PtyInjector;
class RoutingRecognitionLearning;
class SessionActivator;
class SessionNavigationService;
class SettingsStore;
class TerminalSessionNavigator;
struct HostedSession;
struct ClaudeCodeSession;

// What the Claude Code session list says about each process: its pid and host application.
std::vector<HostedSession> hostedSessions(const std::vector<ClaudeCodeSession>& sessions);

// A session by id: "codex-" ids in the Codex monitor, others in the hook store; either may be null.
std::optional<HookSession> lookUpAgentSession(const ClaudeHookSessionStore* hooks,
                                              const CodexSessionMonitor* codex, const std::string& id);
// The most recently active session of both stores (the hook store's on a tie).
std::optional<HookSession> latestActiveAgentSession(const ClaudeHookSessionStore* hooks,
                                                    const CodexSessionMonitor* codex);

class SessionRouting : public QObject {
    Q_OBJECT
public:
    struct Deps {
        Clock* clock = nullptr;  // Clock::instance() when null
        SettingsStore* settings = nullptr;
        PtyInjector* injector = nullptr;          // Enter for the learning, the wrapper's channel; required
        std::unique_ptr<ProcessTable> processes;  // makeProcessTable() when null
        std::unique_ptr<WindowFocus> focus;       // makeWindowFocus() when null
        // The Claude Code session list (held by the application; null while it has none).
        std::function<const ClaudeCodeSessionManager*()> claudeSessions;
        std::unique_ptr<AppActivator> apps;  // the desktop applications; makeAppActivator() when null
    };

    explicit SessionRouting(Deps deps, QObject* parent = nullptr);
    ~SessionRouting() override;

    RoutingRecognitionLearning& learning() { return *learning_; }
    SessionActivator& activator() { return *activator_; }
    SessionNavigationService& navigation() { return *navigation_; }
    // The Codex and Claude desktop applications, for navigation and the status tab's actions.
    AgentAppActivation& agentApps() { return *agentApps_; }

    // For tests: waits until the worker has run every job posted so far.
    void drainWorker() { worker_.drain(); }

private:
    void runInBackground(std::function<void()> work, std::function<void()> done);

    Deps deps_;
    std::unique_ptr<RoutingRecognitionLearning> learning_;
    std::unique_ptr<SessionActivator> activator_;
    std::unique_ptr<TerminalSessionNavigator> terminalNavigator_;
    std::unique_ptr<AgentAppActivation> agentApps_;
    std::unique_ptr<SessionNavigationService> navigation_;
    SerialQueue worker_{"session-routing"};  // last: its jobs end before what they use goes
};

}  // namespace kh
