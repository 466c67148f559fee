/*
 * Looks up agent sessions in the hook and Codex stores and builds the objects that bring a
 * session's host application forward. The constructor follows the dependencies: first the
 * activator, then the terminal navigator that calls it, then the navigation service that calls
 * both and the desktop applications. They are joined by raw pointers, so the declaration order of
 * the members matters as well. Blocking work goes through `runInBackground`, which runs it on the
 * worker and then posts the completion back to this object.
 */
#include "app/session_routing.h"

#include "agents/hooks/hook_session_store.h"
#include "agents/monitors/claude_code_session_manager.h"
#include "agents/monitors/codex_session_monitor.h"
#include "app/agent_app_activation.h"
#include "platform/app_activator.h"
#include "platform/process_table.h"
#include "platform/window_focus.h"
#include "routing/pty_injector.h"
#include "routing/routing_learning.h"
#include "routing/session_activation.h"
#include "routing/session_navigation.h"
#include "routing/terminal_navigator.h"

namespace kh {

std::vector<HostedSession> hostedSessions(const std::vector<ClaudeCodeSession>& sessions) {
    std::vector<HostedSession> out;
    out.reserve(sessions.size());
    for (const auto& s : sessions)
        out.push_back(HostedSession{s.pid, s.hostApp});
    return out;
}

std::optional<HookSession> lookUpAgentSession(const ClaudeHookSessionStore* hooks,
                                              const CodexSessionMonitor* codex, const std::string& id) {
    const std::map<std::string, HookSession>* map = nullptr;
    // The prefix alone picks the store: a "codex-" id with no Codex monitor gives none, and the
    // hook store is not tried.
    if (id.starts_with("codex-")) {
        if (codex) map = &codex->sessions();
    } else if (hooks) {
        map = &hooks->sessions();
    }
    if (!map) return std::nullopt;
    const auto it = map->find(id);
    // Returns a copy, so the caller's session does not depend on the store's map staying
    // unchanged.
    return it == map->end() ? std::nullopt : std::optional<HookSession>(it->second);
}

std::optional<HookSession> latestActiveAgentSession(const ClaudeHookSessionStore* hooks,
                                                    const CodexSessionMonitor* codex) {
    // The latest of each store (a later candidate wins only when strictly later), then the hook
    // store's unless the Codex one is strictly later.
    const auto latest = [](const std::map<std::string, HookSession>* map) -> std::optional<HookSession> {
        // The map is walked in key order and only a strictly later time replaces `best`, so among
        // equal times the smallest key wins.
        std::optional<HookSession> best;
        if (map)
            for (const auto& [key, session] : *map)
                if (!best || session.lastActivity > best->lastActivity) best = session;
        return best;
    };
    const auto hook = latest(hooks ? &hooks->sessions() : nullptr);
    const auto other = latest(codex ? &codex->sessions() : nullptr);
    if (!hook) return other;
    if (!other) return hook;
    // With times 100 and 100 the hook session is returned; with 100 and 101 the Codex one.
    return hook->lastActivity >= other->lastActivity ? hook : other;
}

SessionRouting::SessionRouting(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
    // The router's learning records; Enter reaches the agent through the injector.
    RoutingRecognitionLearning::Deps learning;
    learning.clock = deps_.clock;
    learning.settings = deps_.settings;
    learning.injector = deps_.injector;
    learning_ = std::make_unique<RoutingRecognitionLearning>(std::move(learning));

    // The host terminal or editor: the session list's answer, else the ancestor walk; raised over EWMH.
    if (!deps_.processes) deps_.processes = makeProcessTable();
    if (!deps_.focus) deps_.focus = makeWindowFocus();
    SessionActivator::Deps activation;
    // Raw pointers into `deps_`, which is declared before `activator_` and so destroyed after it.
    activation.processes = deps_.processes.get();
    activation.focus = deps_.focus.get();
    activation.sessions = [claude = deps_.claudeSessions]() -> std::vector<HostedSession> {
        // Asked anew at each call, since the application may gain or lose its manager. An empty
        // function and a null manager both give an empty list.
        const ClaudeCodeSessionManager* manager = claude ? claude() : nullptr;
        return manager ? hostedSessions(manager->sessions()) : std::vector<HostedSession>{};
    };
    activation.runInBackground = [this](std::function<void()> work, std::function<void()> done) {
        runInBackground(std::move(work), std::move(done));
    };
    activator_ = std::make_unique<SessionActivator>(std::move(activation));

    // tmux and VS Code for real; the application alone for the rest.
    TerminalSessionNavigator::Deps jump;
    // The closures below keep this raw pointer. `activator_` is declared before the navigators
    // that hold them, so it is destroyed after them.
    SessionActivator* activator = activator_.get();
    jump.activateApp = [activator](const std::optional<std::string>& id,
                                   const std::optional<std::string>& name) {
        // The id is tried before the name. The first key that `identify` recognises settles the
        // result: if its activation fails, false is returned and the name is not tried.
        for (const auto& key : {id, name})
            if (key)
                if (auto app = activator->identify(*key)) return activator->activateApp(*app, 0, 0, true);
        return false;
    };
    jump.raiseWindowTitled = [activator](const std::optional<std::string>& id, const std::string& title) {
        const auto app = id ? activator->identify(*id) : std::nullopt;
        return app && activator->raiseWindowTitled(*app, title);
    };
    terminalNavigator_ = std::make_unique<TerminalSessionNavigator>(std::move(jump));

    // The Codex and Claude desktop applications, brought forward off the main thread.
    AgentAppActivation::Deps desktop;
    desktop.clock = deps_.clock;
    // Moved out, so `deps_.apps` is null from here on.
    desktop.apps = std::move(deps_.apps);
    agentApps_ = std::make_unique<AgentAppActivation>(std::move(desktop));

    // Jumps run on the worker; their result is logged on the main thread.
    SessionNavigationService::Deps nav;
    nav.clock = deps_.clock;
    nav.navigator = terminalNavigator_.get();
    nav.runJump = [this](std::function<SessionJumpResult()> run,
                         std::function<void(SessionJumpResult)> done) {
        // Carries the result between threads without a lock: the completion is posted only after
        // the worker has written the value, so the two never touch it at once.
        auto result = std::make_shared<SessionJumpResult>();
        runInBackground([run = std::move(run), result] { *result = run(); },
                        [done = std::move(done), result] { done(*result); });
    };
    // Two steps, each of which can end in none: the pid must lead to a host path, and that path
    // must be identified as an application.
    nav.hostAppForPid = [activator](std::int64_t pid) -> std::optional<std::string> {
        const auto host = activator->hostAppPath(pid);
        if (!host) return std::nullopt;
        const auto app = activator->identify(host->path);
        return app ? std::optional<std::string>(app->desktopId) : std::nullopt;
    };
    nav.channelAvailable = [injector = deps_.injector](std::int64_t pid) {
        return injector->client().isChannelAvailable(pid);
    };
    nav.activateAsync = [activator](const HookSession& session) { activator->bringToFrontAsync(session); };
    AgentAppActivation* desktopApps = agentApps_.get();
    nav.codexDesktopBringToFront = [desktopApps](const std::string& threadId) {
        desktopApps->codexDesktopBringToFront(threadId);
    };
    nav.claudeDesktopResume = [desktopApps](const std::string& sessionId) {
        desktopApps->claudeDesktopResume(sessionId);
    };
    navigation_ = std::make_unique<SessionNavigationService>(std::move(nav));
}

// Waits for the queued jobs while all members still exist, so destruction can take as long as the
// jumps still to run.
SessionRouting::~SessionRouting() {
    worker_.drain();  // the jobs use the activator and the navigator
}

// Jobs run one at a time, so a slow process walk delays the jumps queued behind it. The inner
// closure is mutable because `done` is moved out of it.
void SessionRouting::runInBackground(std::function<void()> work, std::function<void()> done) {
    worker_.post([this, work = std::move(work), done = std::move(done)]() mutable {
        work();
        postTo(this, std::move(done));
    });
}

}  // namespace kh
