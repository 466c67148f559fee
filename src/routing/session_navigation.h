#pragma once
// "Go to this session": records where each session lives from every agent hook event, and opens
// a session on request: the exact tmux pane or editor window when a locator is known, else the
// hosting application. Desktop-application sessions (Codex and Claude desktop) go to their own
// activators, which the application hands in; without one the request only logs.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "agents/hooks/hook_event.h"
#include "agents/hooks/hook_session.h"
#include "base/clock.h"
#include "routing/jump_target.h"
#include "routing/terminal_navigator.h"

namespace kh {

class SessionNavigationService {
public:
    struct Deps {
        Clock* clock = nullptr;                               // Clock::instance() when null
        SessionJumpTargetStore* store = nullptr;              // the shared store when null
        const TerminalSessionNavigator* navigator = nullptr;  // required for jumps
        // Runs a jump off the main thread; then `done` receives its result on the calling side.
        // Inline when empty.
        std::function<void(std::function<SessionJumpResult()> jump,
                           std::function<void(SessionJumpResult)> done)>
            runJump;
        // The host application (program path, name or desktop id) of a process, when found.
        std::function<std::optional<std::string>(std::int64_t pid)> hostAppForPid;
        // Whether the session's PTY-wrapper socket exists.
        std::function<bool(std::int64_t pid)> channelAvailable;
        std::function<void(const HookSession&)> activateAsync;  // the host application, in the background
        std::function<void(const std::string& threadId)> codexDesktopBringToFront;
        std::function<void(const std::string& sessionId)> claudeDesktopResume;
    };

    explicit SessionNavigationService(Deps deps);

    void open(const HookSession& session);
    void record(const HookEvent& event);
    void recordCodexHook(const std::string& sessionId, const std::map<std::string, nlohmann::json>& payload);

    // The stored target completed from the session (used for one jump only).
    SessionJumpTarget resolvedTarget(const HookSession& session) const;
    // The text after the first colon, or the whole id; none for an empty id.
    static std::optional<std::string> threadId(const std::string& sessionId);

    // The last result of a jump this service started (tests and the log).
    std::optional<SessionJumpResult> lastResult() const { return lastResult_; }

private:
    Deps deps_;
    std::optional<SessionJumpResult> lastResult_;
};

}  // namespace kh
