/*
 * Warns once when a working Codex terminal session stays silent on the hook side. sessionsChanged
 * starts a timer for each such session, hookSeen cancels it, and check, run when the timer fires,
 * posts the notification unless something changed meanwhile. warned_ then stops further timers and
 * warnings for good.
 */
#include "agents/approval/codex_hook_watch.h"

#include "base/debug_log.h"
#include "l10n/app_l10n.h"

namespace kh {

CodexHookWatch::CodexHookWatch(Clock& clock, std::function<void(const UserNotification&)> post, Millis grace)
    : clock_(clock), post_(std::move(post)), grace_(grace), startedAt_(clock.now()) {}

CodexHookWatch::~CodexHookWatch() {
    // The timer callbacks hold `this`, so none may outlive the object.
    for (const auto& [key, timer] : waiting_)
        clock_.cancel(timer);
}

UserNotification CodexHookWatch::notification() {
    UserNotification n;
    n.title = AppL10n::tr("Codex 的钩子尚未运行");
    n.body = AppL10n::tr(
        "Codex 会话正在运行，但本应用没有收到它的钩子事件，因此审批不会出现在窗口中。Codex "
        "首次遇到新的钩子时会在终端里询问一次（“Hooks need review”）：请在 Codex 中信任 BM "
        "声澜助手的钩子。");
    return n;
}

void CodexHookWatch::hookSeen(const std::string& sessionKey) {
    heard_.insert(sessionKey);
    if (const auto it = waiting_.find(sessionKey); it != waiting_.end()) {
        clock_.cancel(it->second);
        waiting_.erase(it);
    }
}

void CodexHookWatch::sessionsChanged(const std::vector<HookSession>& active, bool approvalsOn) {
    approvalsOn_ = approvalsOn;
    if (warned_ || !approvalsOn) return;
    for (const auto& s : active) {
        // A terminal session working since the application started: its prompt ran the hooks.
        if (!s.id.starts_with("codex-cli:") || !s.phase.is(SessionPhase::Kind::processing)) continue;
        if (s.lastActivity < startedAt_ || heard_.count(s.id) || waiting_.count(s.id)) continue;
        // A copy, since the callback runs long after the caller's list may be gone.
        const std::string key = s.id;
        waiting_[key] = clock_.singleShot(grace_, [this, key] { check(key); });
    }
}

void CodexHookWatch::check(const std::string& sessionKey) {
    waiting_.erase(sessionKey);
    // Asked again because approvals may have been switched off during the grace period; the
    // session can then be timed anew later.
    if (warned_ || !approvalsOn_ || heard_.count(sessionKey)) return;
    warned_ = true;
    debugLog("[CodexApproval] a Codex session works but no hook of it arrived: its hooks need review");
    if (post_) post_(notification());
}

}  // namespace kh
