/*
 * Keeps a table of sessions by id and answers which to show, which waits for an approval and which
 * is at work. Hook events are posted to the main thread from the socket server's callbacks, while
 * process scans, transcript snapshots and user decisions come in as direct calls. A change is made
 * on a copy of the session and written back through store(), which signals listeners. The queries
 * work from the table, the clock and a process probe at call time, so their answers can change
 * with time alone.
 */
#include "agents/hooks/hook_session_store.h"

#include "agents/hooks/hook_socket_server.h"
#include "agents/monitors/session_liveness.h"
#include "base/debug_log.h"
#include "base/path_ops.h"
#include "base/serial_queue.h"
#include "base/text_utf8.h"

#include <QPointer>

#include <algorithm>
#include <climits>
#include <set>

namespace kh {

namespace {

bool probeProcess(std::int64_t pid) {
    return canSignalProcess(pid);
}

}  // namespace

// clock_ is read from deps_, not from the moved-from parameter, so deps_ has to stay declared
// before clock_ in the class.
ClaudeHookSessionStore::ClaudeHookSessionStore(HookSessionStoreDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? deps_.clock : &Clock::instance()) {
    if (!deps_.processExists) deps_.processExists = probeProcess;
}

// The timer callbacks hold a bare this or the bare server pointer, so they are cancelled before
// the members go.
ClaudeHookSessionStore::~ClaudeHookSessionStore() {
    for (TimerId id : timers_)
        clock_->cancel(id);
}

// Zero and negative numbers address process groups when signalled, and a number above INT_MAX
// would not fit a 32-bit pid, so none of these reaches the probe.
bool ClaudeHookSessionStore::hasValidPid(const std::optional<std::int64_t>& pid) const {
    return pid && *pid > 0 && *pid <= INT_MAX;
}

bool ClaudeHookSessionStore::alive(const std::optional<std::int64_t>& pid) const {
    return hasValidPid(pid) && deps_.processExists(*pid);
}

// Replaces the whole entry and signals even when nothing differs. Directly connected slots run
// before this returns, so loops over the table that store go over a copy of it.
void ClaudeHookSessionStore::store(const HookSession& session) {
    sessions_[session.id] = session;
    emit sessionsChanged();
}

void ClaudeHookSessionStore::erase(const std::string& id) {
    if (sessions_.erase(id)) emit sessionsChanged();
}

void ClaudeHookSessionStore::start() {
    // The store may be destroyed after an event is posted but before it runs, so the guarded
    // pointer is tested inside the posted function, on the main thread.
    QPointer<ClaudeHookSessionStore> self(this);
    deps_.server->start([self](const HookEvent& event) {
        postToMain([self, event] {
            if (self) self->handleEvent(event);
        });
    });
    deps_.server->setHeldRequestGoneHandler(
        [self](const std::string& sessionId, const std::string& toolUseId) {
            postToMain([self, sessionId, toolUseId] {
                if (self) self->heldRequestGone(sessionId, toolUseId);
            });
        });
    serverRunning_ = true;
    timers_.push_back(clock_->repeating(std::chrono::seconds(30), [this] { pruneDeadSessions(); }));
    HookSocketServer* server = deps_.server;
    timers_.push_back(clock_->repeating(std::chrono::seconds(30), [server] { server->ensureRunning(); }));
    timers_.push_back(
        clock_->repeating(std::chrono::seconds(10), [this] { refreshAllTranscriptSnapshots(); }));
    debugLog("[HookSession] Hook session store started");
}

// What the table already knows wins over the scan: a record is skipped when its process is not
// alive, or when its pid or id was already present.
void ClaudeHookSessionStore::seedFromDiscoveredSessions(const std::vector<DiscoveredClaudeSession>& records) {
    const WallTime at = now();
    std::set<std::int64_t> known;
    for (const auto& [id, s] : sessions_)
        if (s.pid) known.insert(*s.pid);
    for (const auto& r : records) {
        if (!r.isAlive) continue;
        if (r.pid && known.count(*r.pid)) continue;
        if (sessions_.count(r.id)) continue;
        makeRoomForOneMore();
        HookSession s;
        s.id = r.id;
        s.cwd = r.cwd;
        s.pid = r.pid;
        s.tty = r.tty;
        if (r.name) s.name = boundedText(*r.name, HookEventBounds::kMaxNameBytes);
        // An idle session without a transcript time is left out of partitionedTiers(), so a seeded
        // one shows there only once the refresh below has answered or its phase changes.
        s.phase = SessionPhase::idle();
        s.lastActivity = at;
        store(s);
    }
    pruneDeadSessions();
    if (!records.empty())
        debugLog("[HookSession] Seeded " + std::to_string(sessions_.size()) + " sessions from process scan");
    refreshAllTranscriptSnapshots();
}

void ClaudeHookSessionStore::syncNames(const std::vector<DiscoveredClaudeSession>& records) {
    for (const auto& r : records) {
        if (!r.name || r.name->empty() || !r.pid) continue;
        // Cut before comparing: the stored name is already cut, so comparing the full one would
        // store and signal on every scan for an overlong name.
        const std::string name = boundedText(*r.name, HookEventBounds::kMaxNameBytes);
        for (const auto& [id, s] : std::map<std::string, HookSession>(sessions_)) {
            if (s.pid == r.pid && s.name != name) {
                HookSession copy = s;
                copy.name = name;
                store(copy);
            }
        }
    }
}

void ClaudeHookSessionStore::syncBackgroundTasks(const std::vector<DiscoveredClaudeSession>& records) {
    std::map<std::int64_t, const DiscoveredClaudeSession*> byPid;
    for (const auto& r : records)
        if (r.pid) byPid[*r.pid] = &r;
    for (const auto& [id, s] : std::map<std::string, HookSession>(sessions_)) {
        if (!s.pid) continue;
        const auto it = byPid.find(*s.pid);
        if (it == byPid.end()) continue;
        const auto& r = *it->second;
        // Without this test each scan would signal once per matched session, changed or not.
        if (s.backgroundTasks == r.backgroundTasks && s.isBackgroundOrphan == r.isBackgroundOrphan) continue;
        HookSession copy = s;
        copy.backgroundTasks = r.backgroundTasks;
        copy.isBackgroundOrphan = r.isBackgroundOrphan;
        store(copy);
    }
}

bool ClaudeHookSessionStore::recentError(const HookSession& s, WallTime at) const {
    return s.hasError && s.errorEndedAt && at - *s.errorEndedAt <= kErrorGrace;
}

std::pair<std::vector<HookSession>, std::vector<HookSession>> ClaudeHookSessionStore::partitionedTiers()
    const {
    const WallTime at = now();
    std::vector<SessionGrouping::GroupingItem<HookSession>> items;
    for (const auto& [id, s] : sessions_) {
        const bool hasMtime = s.transcriptSnapshot && s.transcriptSnapshot->transcriptMtime;
        if (!hasMtime && s.phase.is(SessionPhase::Kind::idle)) continue;
        const bool recent = recentError(s, at);
        if (s.phase.is(SessionPhase::Kind::ended) && !recent) continue;
        LivenessFacts f;
        f.lastActivity = s.lastActivity;
        if (s.transcriptSnapshot) f.startedAt = s.transcriptSnapshot->firstTimestamp;
        f.phasePriority = LivenessFacts::priority(s.phase);
        f.attached = alive(s.pid);
        // A recent error is handed to the tier rules as if an approval were pending, so this fact
        // does not tell the two apart.
        f.approvalPending = s.phase.is(SessionPhase::Kind::waitingForApproval) || recent;
        const auto tier = f.tier(at);
        if (!tier) continue;
        items.push_back({s, f, *tier});
    }
    return SessionGrouping::group(std::move(items), SessionGrouping::kInactiveCap);
}

std::vector<HookSession> ClaudeHookSessionStore::activeSessions() const {
    auto active = partitionedTiers().first;
    if (!pinned_) return active;
    const auto it =
        std::find_if(active.begin(), active.end(), [&](const HookSession& s) { return s.id == *pinned_; });
    if (it == active.end()) return active;
    // Moves the pinned session to the front and keeps the others in order: with C pinned, A B C
    // becomes C A B.
    std::rotate(active.begin(), it, it + 1);
    return active;
}

// The strict comparison keeps the first of equals, so sessions with the same lastActivity are
// settled by the smaller id, in map order.
std::optional<HookSession> ClaudeHookSessionStore::pendingApproval() const {
    const HookSession* oldest = nullptr;
    for (const auto& [id, s] : sessions_)
        if (s.phase.is(SessionPhase::Kind::waitingForApproval) &&
            (!oldest || s.lastActivity < oldest->lastActivity))
            oldest = &s;
    if (!oldest) return std::nullopt;
    return *oldest;
}

std::optional<HookSession> ClaudeHookSessionStore::activeSession() const {
    const WallTime at = now();
    std::vector<const HookSession*> candidates;
    for (const auto& [id, s] : sessions_) {
        // The first branch that fits decides. A busy phase gone quiet falls through to the
        // transcript test: processing with its last activity 3 hours ago (10800 s, over 7200)
        // still counts if the transcript was written 20 minutes ago (1200 s, under 1800).
        bool candidate = false;
        using K = SessionPhase::Kind;
        // Error comes first: a session that failed within the last 60 seconds is a candidate even
        // if it has ended or its process is dead, and an older error rules it out whatever its
        // phase.
        if (s.hasError && s.errorEndedAt)
            candidate = at - *s.errorEndedAt <= kErrorGrace;
        else if (s.phase.is(K::ended))
            candidate = false;
        else if (hasValidPid(s.pid) && !alive(s.pid))
            candidate = false;
        else if (s.phase.is(K::waitingForApproval))
            candidate = true;
        else if ((s.phase.is(K::processing) || s.phase.is(K::waitingForInput) || s.phase.is(K::compacting)) &&
                 at - s.lastActivity <= kBusyWindow)
            candidate = true;
        else
            candidate = s.transcriptSnapshot && s.transcriptSnapshot->transcriptMtime &&
                        at - *s.transcriptSnapshot->transcriptMtime <= kRecentTranscript;
        if (candidate) candidates.push_back(&s);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const HookSession* a, const HookSession* b) {
        return a->lastActivity > b->lastActivity;
    });
    if (candidates.empty()) return std::nullopt;
    return *candidates.front();
}

// The pin is set only when the selected session is the one passed in. With A pinned and still
// selected, a call for B keeps A; once C is selected, a call for B drops the pin, and C gets it
// only in a call for C.
void ClaudeHookSessionStore::updatePinState(const std::string& activeSessionId) {
    const auto selected = deps_.selectedSessionId ? deps_.selectedSessionId() : std::nullopt;
    if (selected == activeSessionId) {
        pinned_ = activeSessionId;
        return;
    }
    if (pinned_ && pinned_ != selected) pinned_.reset();
}

void ClaudeHookSessionStore::refreshAllTranscriptSnapshots() {
    if (!deps_.requestTranscriptRefresh) return;
    std::vector<std::string> ids;
    for (const auto& [id, s] : sessions_)
        ids.push_back(id);
    for (const auto& id : ids)
        scheduleTranscriptRefresh(id);
}

void ClaudeHookSessionStore::applyTranscriptSnapshot(const std::string& sessionId,
                                                     TranscriptSnapshot snapshot) {
    // The answer comes later than the request, so the session may have been removed by then;
    // storing it anyway would bring it back.
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return;
    HookSession s = it->second;
    // A transcript is the agent's file, but what the card keeps of it stays card-sized.
    for (auto* text : {&snapshot.model, &snapshot.gitBranch, &snapshot.cliVersion, &snapshot.customTitle,
                       &snapshot.serviceTier, &snapshot.entrypoint})
        if (*text) *text = boundedText(**text, HookEventBounds::kMaxNameBytes);
    if (snapshot.lastPromptText)
        snapshot.lastPromptText = boundedText(*snapshot.lastPromptText, HookEventBounds::kMaxMessageBytes);
    s.transcriptSnapshot = std::move(snapshot);
    store(s);
}

static std::string phaseText(const std::map<std::string, HookSession>& sessions, const std::string& id) {
    const auto it = sessions.find(id);
    return it == sessions.end() ? "nil" : it->second.phase.description();
}

void ClaudeHookSessionStore::approvePermission(const std::string& sessionId) {
    debugLog("[Perm] Approve session " + utf8::firstCodePoints(sessionId, 8) +
             ", phase=" + phaseText(sessions_, sessionId) +
             ", pendingCount=" + std::to_string(deps_.server->pendingPermissionCount(sessionId)));
    // The returned id names the request that was answered. Without one there is no device prompt
    // to resolve, but the phase is updated all the same.
    const auto toolUseId = deps_.server->respondToPermissionBySession(sessionId, "allow", std::nullopt);
    if (toolUseId && deps_.approvals)
        deps_.approvals->resolveClaude(sessionId, *toolUseId, ApprovalResolveReason::macUI);
    updatePhaseAfterPermissionResponse(sessionId);
    debugLog("[Perm] Approve done, phase=" + phaseText(sessions_, sessionId));
}

void ClaudeHookSessionStore::denyPermission(const std::string& sessionId,
                                            const std::optional<std::string>& reason) {
    debugLog("[Perm] Deny session " + utf8::firstCodePoints(sessionId, 8) + ", sending response...");
    const auto toolUseId = deps_.server->respondToPermissionBySession(sessionId, "deny", reason);
    if (toolUseId && deps_.approvals)
        deps_.approvals->resolveClaude(sessionId, *toolUseId, ApprovalResolveReason::macUI);
    debugLog("[Perm] Deny response sent, updating phase...");
    updatePhaseAfterPermissionResponse(sessionId);
    debugLog("[Perm] Phase updated to " + phaseText(sessions_, sessionId));
}

void ClaudeHookSessionStore::heldRequestGone(const std::string& sessionId, const std::string& toolUseId) {
    // Claude Code settled the request itself: the device drops its prompt, and the card shows
    // the next held request of the session, if any, else the session at work again.
    if (deps_.approvals) deps_.approvals->resolveClaude(sessionId, toolUseId, ApprovalResolveReason::hookEOF);
    const auto it = sessions_.find(sessionId);
    // The prompt is resolved above in any case. The phase moves only from waitingForApproval, so
    // one that a later event has set stays.
    if (it == sessions_.end() || !it->second.phase.is(SessionPhase::Kind::waitingForApproval)) return;
    debugLog("[HookSession] Approval of " + utf8::firstCodePoints(sessionId, 8) + " settled in Claude Code");
    updatePhaseAfterPermissionResponse(sessionId);
}

void ClaudeHookSessionStore::pruneDeadSessions() {
    const WallTime first = now();
    for (const auto& [id, s] : std::map<std::string, HookSession>(sessions_)) {
        if (s.completedAt && first - *s.completedAt > kCompletedMark) {
            HookSession copy = s;
            copy.completedAt.reset();
            store(copy);
        }
    }
    // The loop below copies the table anew. Going over the copy from the first loop would store
    // back the completedAt marks just cleared.
    const WallTime pass = now();
    long dead = 0;
    for (const auto& [id, s] : std::map<std::string, HookSession>(sessions_)) {
        // An ended session is not removed here even if its process is dead, so it can still show a
        // recent error.
        if (s.phase.is(SessionPhase::Kind::ended)) continue;
        if (hasValidPid(s.pid) && !alive(s.pid)) {
            erase(id);
            if (deps_.invalidateTranscript) deps_.invalidateTranscript(withTranscriptPath(s));
            ++dead;
            continue;
        }
        if (s.phase.is(SessionPhase::Kind::waitingForInput) && pass - s.lastActivity > kStaleInput) {
            HookSession copy = s;
            copy.phase = SessionPhase::idle();
            copy.lastActivity = pass;
            store(copy);
            debugLog("[HookSession] Reset stale waitingForInput for " + utf8::firstCodePoints(id, 8));
        }
    }
    if (dead > 0) debugLog("[HookSession] Pruned " + std::to_string(dead) + " dead sessions");
    // Runs after the dead are erased, so an id from the server may be gone; hence the lookup in
    // the live table.
    for (const auto& id : deps_.server->pruneExpiredPermissions()) {
        auto it = sessions_.find(id);
        if (it == sessions_.end() || !it->second.phase.is(SessionPhase::Kind::waitingForApproval)) continue;
        HookSession copy = it->second;
        copy.phase = SessionPhase::processing();
        copy.lastActivity = pass;
        store(copy);
        debugLog("[HookSession] Cleared expired approval for " + utf8::firstCodePoints(id, 8));
    }
}

}  // namespace kh
