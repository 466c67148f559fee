#pragma once
// Tells the user once when Codex sessions run but Codex's hooks do not: Codex runs a new or
// changed hook only after the user has trusted it once in its TUI ("Hooks need review"), and until
// then no approval and no prompt reaches the application. A terminal session seen working with
// the approvals on and no hook line of it within the grace period gets one notification per run
// of the application. Main thread only.

#include "agents/hooks/hook_session.h"
#include "base/clock.h"
#include "platform/notifier.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kh {

class CodexHookWatch {
public:
    static constexpr Millis kGrace{20000};

    CodexHookWatch(Clock& clock, std::function<void(const UserNotification&)> post, Millis grace = kGrace);
    ~CodexHookWatch();
    CodexHookWatch(const CodexHookWatch&) = delete;
    CodexHookWatch& operator=(const CodexHookWatch&) = delete;

    // A hook line of the session (its key as the approval server gives it).
    void hookSeen(const std::string& sessionKey);
    // The active Codex sessions now, and whether approvals can reach the application (the
    // integration on and the approval socket listening).
    void sessionsChanged(const std::vector<HookSession>& active, bool approvalsOn);
    bool warned() const { return warned_; }

    static UserNotification notification();

private:
    void check(const std::string& sessionKey);

    Clock& clock_;
    std::function<void(const UserNotification&)> post_;
    Millis grace_;
    WallTime startedAt_;
    bool approvalsOn_ = false;
    bool warned_ = false;
    std::set<std::string> heard_;             // sessions whose hooks ran
    std::map<std::string, TimerId> waiting_;  // sessions seen working, not heard from yet
};

}  // namespace kh
