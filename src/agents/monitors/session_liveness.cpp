/*
 * Sorts Codex sessions into an active and an inactive list. For each session the code gathers
 * facts, derives a tier from them and leaves the session out when there is none; the grouping
 * template then orders and caps the rest. All ages are measured against the one time the caller
 * passes in.
 */
#include "agents/monitors/session_liveness.h"

#include "base/path_ops.h"

#include <climits>
#include <cstdlib>

namespace kh {

// The range is checked first because the cast would accept other numbers too: 2 gives attached, 0
// and 4 give none.
std::optional<SessionTier> sessionTierFromRaw(int raw) {
    if (raw < 1 || raw > 3) return std::nullopt;
    return SessionTier(raw);
}

int LivenessFacts::priority(const SessionPhase& phase) {
    switch (phase.kind()) {
        case SessionPhase::Kind::waitingForApproval:
            return 0;
        case SessionPhase::Kind::processing:
        case SessionPhase::Kind::compacting:
            return 1;
        case SessionPhase::Kind::waitingForInput:
            return 2;
        case SessionPhase::Kind::idle:
        case SessionPhase::Kind::ended:
            return 3;
    }
    return 3;
}

// The first matching rule wins. A pending approval outranks even a quit agent, and a quit agent is
// detached even if active a minute ago. An attached session idle for two days stays, since the
// drop age is tested after it. At exactly 1800 s a session no longer counts as working; at exactly
// 86400 s it is not yet dropped.
std::optional<SessionTier> LivenessFacts::tier(Time now) const {
    const auto age = now - lastActivity;
    if (approvalPending) return SessionTier::working;
    if (agentEnded) return age > kDropAge ? std::nullopt : std::optional(SessionTier::detached);
    if (age < kWorkingWindow) return SessionTier::working;
    if (attached) return SessionTier::attached;
    if (age > kDropAge) return std::nullopt;
    // A log spanning 20 s disappears once the working window is over, one spanning 30 s stays. An
    // unknown start skips this test.
    if (startedAt && lastActivity - *startedAt < kMinActiveSpan) return std::nullopt;
    return SessionTier::detached;
}

namespace {

std::string resolvedPath(const std::string& path) {
    return resolvedRealPath(path).value_or(path);
}

LivenessFacts codexFacts(const HookSession& session, const std::set<std::string>& attachedPaths,
                         const std::function<bool(const HookSession&)>& approvalPending,
                         const std::set<std::string>& endedPaths) {
    LivenessFacts facts;
    facts.lastActivity = session.lastActivity;
    if (session.transcriptSnapshot) facts.startedAt = session.transcriptSnapshot->firstTimestamp;
    facts.phasePriority = LivenessFacts::priority(session.phase);
    // The empty-set test comes first, so no path is resolved when nothing could match.
    facts.attached = session.transcriptPath && !attachedPaths.empty() &&
                     attachedPaths.count(resolvedPath(*session.transcriptPath)) > 0;
    // An empty callback means no approval is pending; calling it would throw.
    facts.approvalPending = approvalPending && approvalPending(session);
    // Reads `attached`, so it must be set after it: a log still held open by a process never
    // counts as ended.
    facts.agentEnded = session.transcriptPath && !endedPaths.empty() && !facts.attached &&
                       endedPaths.count(resolvedPath(*session.transcriptPath)) > 0;
    return facts;
}

}  // namespace

std::pair<std::vector<HookSession>, std::vector<HookSession>> partitionCodexSessions(
    const std::map<std::string, HookSession>& sessions, const std::set<std::string>& attachedPaths,
    const std::function<bool(const HookSession&)>& approvalPending, LivenessFacts::Time now,
    const std::set<std::string>& endedPaths) {
    std::vector<SessionGrouping::GroupingItem<HookSession>> items;
    // The map is walked in key order, and the stable sorts keep that order for sessions that tie.
    for (const auto& [key, session] : sessions) {
        const auto facts = codexFacts(session, attachedPaths, approvalPending, endedPaths);
        const auto tier = facts.tier(now);
        if (!tier) continue;
        items.push_back({session, facts, *tier});
    }
    return SessionGrouping::group(std::move(items));
}

}  // namespace kh
