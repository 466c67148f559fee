// Hook event handling of the session store: phase mapping, field updates, absorption of stale
// sessions, removal of ended sessions and the phase after a permission answer.

#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"
#include "base/app_paths.h"
#include "base/debug_log.h"
#include "base/text_utf8.h"
#include "usage/transcript_files.h"

namespace kh {

namespace {

// An event without a tool-use id or tool name still makes a full context, with an empty id and the
// name "unknown".
PermissionContext contextFrom(const HookEvent& e, WallTime at) {
    return PermissionContext{e.toolUseId.value_or(""), e.tool.value_or("unknown"), e.toolInput, at};
}

}  // namespace

SessionPhase ClaudeHookSessionStore::mapPhase(const HookEvent& e) const {
    // The order of the tests matters. PreCompact and Stop have a fixed phase whatever status came
    // along, and a PostToolUse without a status counts as processing. Everything else is decided
    // by the status alone.
    if (e.event == HookEventName::preCompact) return SessionPhase::compacting();
    if (e.event == HookEventName::stop) return SessionPhase::idle();
    if (e.event == HookEventName::postToolUse && e.status.empty()) return SessionPhase::processing();
    const std::string& s = e.status;
    if (s == HookStatus::waitingForApproval) return SessionPhase::waitingForApproval(contextFrom(e, now()));
    // A turn that failed waits for the user like a finished one. A failed tool, by contrast,
    // leaves the agent processing.
    if (s == HookStatus::waitingForInput || s == HookStatus::turnError)
        return SessionPhase::waitingForInput();
    if (s == HookStatus::processing || s == HookStatus::runningTool || s == HookStatus::toolError)
        return SessionPhase::processing();
    if (s == HookStatus::compacting) return SessionPhase::compacting();
    if (s == HookStatus::ended) return SessionPhase::ended();
    debugLog("[HookSession] Unknown event/status: event=" + e.event + " status=" + s);
    return SessionPhase::idle();
}

void ClaudeHookSessionStore::applyFields(HookSession& s, const HookEvent& e, const SessionPhase& phase,
                                         WallTime at) const {
    s.cwd = e.cwd;
    s.phase = phase;
    s.lastActivity = at;
    // From here to permissionMode a field changes only when the event brings it, so an event
    // without a pid or tty keeps the last known one.
    if (e.pid) s.pid = e.pid;
    if (e.tty) s.tty = e.tty;
    if (e.tool) s.lastTool = e.tool;
    if (e.transcriptPath) s.transcriptPath = e.transcriptPath;
    if (e.permissionMode) s.permissionMode = e.permissionMode;
    // Assigned even when absent, unlike the fields above, so an event without an agent clears the
    // values of an earlier one.
    s.agentId = e.agentId;
    s.agentType = e.agentType;
}

void ClaudeHookSessionStore::absorbStaleSessions(const HookEvent& e) {
    if (!e.pid && !e.tty) return;
    // Ids are collected first and erased afterwards, because erasing would disturb the walk over
    // sessions_.
    std::vector<std::pair<std::string, bool>> matches;  // id, matched by pid
    for (const auto& [id, other] : sessions_) {
        if (id == e.sessionId) continue;
        const bool pidMatch = e.pid && other.pid && *e.pid == *other.pid;
        // When both ttys are known, an equal tty or an equal pid is enough; when either is
        // missing, only the pid counts. A session on the same tty with another pid is therefore
        // absorbed.
        const bool match = (!e.tty || !other.tty) ? pidMatch : (*e.tty == *other.tty || pidMatch);
        if (match) matches.emplace_back(id, pidMatch);
    }
    for (const auto& [id, pidMatch] : matches) {
        erase(id);
        debugLog("[HookSession] Absorbed stale session " + utf8::firstCodePoints(id, 8) + " into " +
                 utf8::firstCodePoints(e.sessionId, 8) + " (" + (pidMatch ? "pid" : "tty") + " match)");
    }
}

void ClaudeHookSessionStore::makeRoomForOneMore() {
    // Leaves at most kMaxSessions - 1 sessions, so the caller's insert stays within the limit.
    while (sessions_.size() >= kMaxSessions) {
        const HookSession* victim = nullptr;
        for (const auto& [id, s] : sessions_) {
            const bool waits = s.phase.is(SessionPhase::Kind::waitingForApproval);
            if (!victim) {
                victim = &s;
                continue;
            }
            const bool victimWaits = victim->phase.is(SessionPhase::Kind::waitingForApproval);
            // When just one of the two waits for approval, the other is the victim; otherwise the
            // one with the older activity is. A waiting session quiet for an hour thus outlives a
            // processing one active a second ago, and is dropped only when all sessions wait.
            if (waits != victimWaits ? victimWaits : s.lastActivity < victim->lastActivity) victim = &s;
        }
        // Copied, since `victim` points into the map and is gone after the erase.
        const std::string id = victim->id;
        debugLog("[HookSession] Too many sessions; dropped " + utf8::firstCodePoints(id, 8));
        erase(id);
        if (pinned_ == id) pinned_.reset();
    }
}

void ClaudeHookSessionStore::turnBookkeeping(const HookEvent& e) {
    auto it = sessions_.find(e.sessionId);
    if (it == sessions_.end()) return;
    // Works on a copy that is stored only when something changed, so other events cause no second
    // store after the one in handleEvent.
    HookSession s = it->second;
    const std::string sid = utf8::firstCodePoints(s.id, 8);
    bool changed = false;
    // At most one branch runs per event. The error of a failed turn stays until the next prompt or
    // tool start clears it.
    if (e.event == HookEventName::stopFailure) {
        s.hasError = true;
        s.lastError = e.error;
        debugLog("[HookSession] Session " + sid + " turn error: " + e.error.value_or("unknown"));
        changed = true;
    } else if (e.event == HookEventName::stop) {
        s.completedAt = now();
        changed = true;
    } else if ((e.event == HookEventName::userPromptSubmit || e.event == HookEventName::preToolUse) &&
               s.hasError) {
        s.hasError = false;
        s.lastError.reset();
        debugLog("[HookSession] Session " + sid + " error cleared on " + e.event);
        changed = true;
    } else if (e.event == HookEventName::postToolUseFailure) {
        ++s.toolFailureCount;
        debugLog("[HookSession] Session " + sid + " tool failure #" + std::to_string(s.toolFailureCount) +
                 " tool=" + e.tool.value_or("?") + " error=" + e.error.value_or("?"));
        changed = true;
    }
    // modelInferring is on from a prompt or a finished tool until the next tool start, turn end or
    // session end. The events UserPromptSubmit, PreToolUse, PostToolUse and Stop switch it on,
    // off, on and off.
    const bool sets = e.event == HookEventName::userPromptSubmit || e.event == HookEventName::postToolUse;
    const bool clears = e.event == HookEventName::preToolUse || e.event == HookEventName::stop ||
                        e.event == HookEventName::sessionEnd || e.event == HookEventName::stopFailure;
    if (sets && !s.modelInferring) {
        s.modelInferring = true;
        changed = true;
    } else if (clears && s.modelInferring) {
        s.modelInferring = false;
        changed = true;
    }
    if (changed) store(s);
}

void ClaudeHookSessionStore::handleEvent(const HookEvent& e) {
    if (deps_.recordNavigation) deps_.recordNavigation(e);
    const WallTime at = now();
    const SessionPhase phase = mapPhase(e);
    const bool ended = phase.is(SessionPhase::Kind::ended);
    const std::string& id = e.sessionId;

    if (auto it = sessions_.find(id); it != sessions_.end()) {
        HookSession s = it->second;
        applyFields(s, e, phase, at);
        // Only the first end with an error sets the time, so repeated end events do not move it.
        // hasError is what earlier events left, as turnBookkeeping runs later for this one.
        if (ended && s.hasError && !s.errorEndedAt) {
            s.errorEndedAt = at;
            debugLog("[HookSession] Session " + utf8::firstCodePoints(id, 8) +
                     " ended with error — grace period " + std::to_string(kErrorGrace.count()) + "s");
        }
        store(s);
        updatePinState(id);
        // An ended session stays in the map until its timer fires, and it gives up the pin at
        // once.
        if (ended) {
            if (pinned_ == id) pinned_.reset();
            scheduleRemoval(id, s.errorEndedAt ? kErrorEndedRemoval : kEndedRemoval);
        }
    } else if (!ended) {
        // Stale sessions go first, so that their places are free before makeRoomForOneMore looks
        // for a victim. An end event for an unknown id skips this branch and creates no session.
        absorbStaleSessions(e);
        makeRoomForOneMore();
        HookSession s;
        s.id = id;
        applyFields(s, e, phase, at);
        store(s);
    }

    // Has to follow the store above: it looks the session up by id and does nothing when there is
    // none.
    turnBookkeeping(e);

    // A status alone can give the approval phase, so the event name is tested too before an
    // approval is registered.
    if (phase.is(SessionPhase::Kind::waitingForApproval) && e.event == HookEventName::permissionRequest &&
        e.status == HookStatus::waitingForApproval && deps_.approvals) {
        std::string name;
        if (auto it = sessions_.find(id); it != sessions_.end()) {
            const HookSession& s = it->second;
            if (s.transcriptSnapshot && s.transcriptSnapshot->customTitle)
                name = *s.transcriptSnapshot->customTitle;
            else if (s.name)
                name = *s.name;
            else
                name = lastPathComponent(s.cwd);
        } else {
            name = lastPathComponent(e.cwd);
        }
        // Not null here, because the phase was tested to be waitingForApproval.
        const PermissionContext* ctx = phase.permission();
        deps_.approvals->registerClaude(id, ctx->toolUseId, ctx->toolName, name, e.toolInput);
    }
    // Once the tool has run or the turn has stopped, a request under this tool-use id no longer
    // needs an answer, so it is withdrawn from the server and from the approvals.
    if ((e.event == HookEventName::postToolUse || e.event == HookEventName::stop) && e.toolUseId) {
        deps_.server->cancelPendingPermission(*e.toolUseId);
        if (deps_.approvals)
            deps_.approvals->resolveClaude(id, *e.toolUseId, ApprovalResolveReason::rolloutEvent);
    }
    if (e.event == HookEventName::sessionEnd && deps_.approvals) deps_.approvals->endSession(id);
    if (e.event == HookEventName::userPromptSubmit && deps_.promptSubmitted)
        deps_.promptSubmitted(id, e.prompt);
    debugLog("[HookSession] Session " + utf8::firstCodePoints(id, 8) + " → " + phase.description());
    if (!ended) scheduleTranscriptRefresh(id);
}

void ClaudeHookSessionStore::scheduleRemoval(const std::string& id, std::chrono::seconds delay) {
    // The callback needs its own timer id, which is known only after singleShot returns, so both
    // share a cell that is filled in afterwards.
    auto timer = std::make_shared<TimerId>(0);
    *timer = clock_->singleShot(std::chrono::duration_cast<Millis>(delay), [this, id, timer] {
        std::erase(timers_, *timer);
        auto it = sessions_.find(id);
        // A new event may have moved the session out of the ended phase during the delay; then it
        // is kept.
        if (it == sessions_.end() || !it->second.phase.is(SessionPhase::Kind::ended)) return;
        erase(id);
        if (pinned_ == id) pinned_.reset();
    });
    timers_.push_back(*timer);
}

void ClaudeHookSessionStore::scheduleTranscriptRefresh(const std::string& id) {
    if (!deps_.requestTranscriptRefresh) return;
    auto it = sessions_.find(id);
    if (it != sessions_.end()) deps_.requestTranscriptRefresh(withTranscriptPath(it->second));
}

HookSession ClaudeHookSessionStore::withTranscriptPath(const HookSession& session) const {
    // A session seeded from the process scan has reported no path yet: its transcript is looked
    // up (the locate step remembers misses for a while), else derived from its folder.
    if (session.transcriptPath) return session;
    // Only the copy gets the path; the stored session stays without one. A locate function in
    // deps_ takes the place of both the lookup and the derived path, and its answer is used as it
    // is.
    HookSession copy = session;
    if (deps_.locateTranscript) {
        copy.transcriptPath = deps_.locateTranscript(session.cwd, session.id);
    } else {
        const auto found = TranscriptPath::locate(session.cwd, session.id, AppPaths::home(), *clock_);
        copy.transcriptPath = (found ? *found : TranscriptPath::derive(session.cwd, session.id)).string();
    }
    return copy;
}

void ClaudeHookSessionStore::updatePhaseAfterPermissionResponse(const std::string& sessionId) {
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return;
    HookSession s = it->second;
    const int count = deps_.server->pendingPermissionCount(sessionId);
    // The oldest request left comes up next. With two left, it becomes the new approval wait and
    // the log says 2 remaining, itself included; with none left, the session goes back to
    // processing.
    std::optional<HookEvent> next =
        count >= 1 ? deps_.server->oldestPendingPermission(sessionId) : std::nullopt;
    if (next) {
        // The context is stamped with the moment the request comes up, not with the arrival of its
        // event.
        s.phase = SessionPhase::waitingForApproval(contextFrom(*next, now()));
        debugLog("[HookSession] Next queued permission for " + utf8::firstCodePoints(sessionId, 8) + ", " +
                 std::to_string(count) + " remaining");
    } else {
        s.phase = SessionPhase::processing();
    }
    s.lastActivity = now();
    store(s);
    updatePinState(sessionId);
}

}  // namespace kh
