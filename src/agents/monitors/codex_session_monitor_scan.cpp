// The Codex session monitor's scan. When the candidate logs are exactly those of the last scan,
// with the same status, the published sessions are only checked against what would be rebuilt
// from them (titles, raw phases, prompt and approval overlays, wrapper pids); the full rebuild,
// with its copies and comparison, runs only when something differs.

#include "agents/monitors/codex_session_monitor.h"

#include "agents/monitors/session_liveness.h"
#include "base/debug_log.h"
#include "base/path_ops.h"

#include <algorithm>

namespace kh {

namespace {

// Keeps one session per key: the one of the more recently active log (on a tie the later one).
// True when the key was there already.
bool retainNewest(CodexSessionMonitor::SessionMap& map, HookSession session) {
    const auto it = map.lower_bound(session.id);
    if (it == map.end() || it->first != session.id) {
        map.emplace_hint(it, session.id, std::move(session));
        return false;
    }
    if (it->second.lastActivity <= session.lastActivity) it->second = std::move(session);
    return true;
}

std::string joined(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

bool samePaths(const std::vector<CodexLogFile>& a, const std::vector<CodexLogFile>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.path == y.path; });
}

}  // namespace

const std::string& CodexSessionMonitor::resolvedLog(const std::string& path) {
    // Nothing below the root is a link (the enumeration never follows one), so a log's resolved
    // path is the resolved root followed by the rest of its path.
    if (!rootResolved_) {
        rootResolved_ = true;
        resolvedRoot_ = resolvedRealPath(sessionsRootText_);
        if (resolvedRoot_ && *resolvedRoot_ == "/") resolvedRoot_->clear();
    }
    const std::string& root = sessionsRootText_;
    if (resolvedRoot_ && path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
        resolvedScratch_.assign(*resolvedRoot_).append(path, root.size());
        return resolvedScratch_;
    }
    resolvedScratch_ = resolvedRealPath(path).value_or(path);
    return resolvedScratch_;
}

std::vector<CodexSessionMonitor::Candidate> CodexSessionMonitor::candidates(Time cutoff,
                                                                            const std::set<std::string>& hot,
                                                                            bool sweep) {
    auto logs = logIndex_.logs(sessionsRootText_, sweep);
    const bool anyHeld = !hot.empty() || !attachedPaths_.empty();
    std::erase_if(logs, [&](const Candidate& c) {
        if (c.mtime >= cutoff) return false;
        if (!anyHeld) return true;
        const auto& real = resolvedLog(c.path);
        return !hot.count(real) && !attachedPaths_.count(real);
    });
    return logs;
}

std::optional<CodexSessionMonitor::Time> CodexSessionMonitor::latestPrompt(const std::string& uuid,
                                                                           const std::string& path) {
    std::optional<Time> a, b;
    const auto& byUUID = promptActivity_.byUUID();
    if (!byUUID.empty())
        if (const auto it = byUUID.find(uuid); it != byUUID.end()) a = it->second;
    const auto& byPath = promptActivity_.byPath();
    if (!byPath.empty())
        if (const auto it = byPath.find(resolvedLog(path)); it != byPath.end()) b = it->second;
    if (a && b) return std::max(*a, *b);
    return a ? a : b;
}

void CodexSessionMonitor::overlay(HookSession& s, std::optional<Time> prompt, const std::string& path,
                                  Time activity, Time now) {
    if (prompt && *prompt > activity && now - *prompt <= kPromptWindow) {
        s.phase = SessionPhase::processing();
        s.modelInferring = true;
    }
    if (approvals_ && approvals_->pendingEntry)
        if (auto context = approvals_->pendingEntry(s.id, path))
            s.phase = SessionPhase::waitingForApproval(*context);
}

bool CodexSessionMonitor::unusedThreadShown(const std::string& key, const std::string& uuid,
                                            const std::string& path, Time now) {
    if (const auto prompt = latestPrompt(uuid, path); prompt && now - *prompt <= kPromptWindow) return true;
    return approvals_ && approvals_->pendingEntry && approvals_->pendingEntry(key, path).has_value();
}

bool CodexSessionMonitor::publishedStillHolds(const std::vector<Candidate>& found, const ScanInputs& in) {
    if (keysRepeat_) return false;
    PtyWrapperSidecars::SidecarMatcher matcher(in.sidecars);
    std::size_t reused = 0;
    for (const auto& c : found) {
        const auto gate = scanGate_.find(c.path);
        if (gate == scanGate_.end()) {
            // A log without identity stays without one, or it brings a new session.
            if (reader_.rolloutMeta(c.path)) return false;
            continue;
        }
        if (!gate->second.matches(c)) return false;
        const auto pub = sessions_.find(gate->second.sessionKey);
        if (!gate->second.used &&
            !unusedThreadShown(gate->second.sessionKey, gate->second.uuid, c.path, in.now)) {
            // Still unused and unasked: no session, and none may stay published.
            if (pub != sessions_.end() && pub->second.transcriptPath == c.path) return false;
            continue;
        }
        if (pub == sessions_.end()) return false;
        ++reused;
        const HookSession& p = pub->second;
        const auto title = in.titles->find(gate->second.uuid);
        if (title == in.titles->end() ? p.name.has_value() : p.name != title->second) return false;
        // What the rebuild would make of the published entry, field by compared field.
        SessionPhase phase = gate->second.rawPhase;
        bool inferring = p.modelInferring;
        Time activity = p.lastActivity;
        const auto prompt = latestPrompt(gate->second.uuid, c.path);
        if (prompt && *prompt > p.lastActivity) {
            activity = *prompt;
            if (in.now - *prompt <= kPromptWindow) {
                phase = SessionPhase::processing();
                inferring = true;
            }
        }
        if (approvals_ && approvals_->pendingEntry)
            if (auto context = approvals_->pendingEntry(p.id, c.path))
                phase = SessionPhase::waitingForApproval(*context);
        if (!(phase == p.phase) || activity != p.lastActivity || inferring != p.modelInferring) return false;
        if (!in.sidecars.empty()) {
            const auto started = p.transcriptSnapshot ? p.transcriptSnapshot->firstTimestamp : std::nullopt;
            if (const auto pid = matcher.pidFor(p.id, p.cwd, started.value_or(activity)); pid && pid != p.pid)
                return false;
        }
    }
    return reused == sessions_.size();
}

CodexSessionMonitor::SessionMap CodexSessionMonitor::rebuild(const std::vector<Candidate>& found,
                                                             const ScanInputs& in,
                                                             std::optional<CodexRateLimits>& best) {
    const auto titleOf = [&](const std::string& uuid) -> std::optional<std::string> {
        const auto it = in.titles->find(uuid);
        return it == in.titles->end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    SessionMap fresh;
    bool repeat = false;
    for (const auto& c : found) {
        const auto gate = scanGate_.find(c.path);
        if (gate != scanGate_.end() && gate->second.matches(c) &&
            (gate->second.used ||
             unusedThreadShown(gate->second.sessionKey, gate->second.uuid, c.path, in.now))) {
            if (const auto pub = sessions_.find(gate->second.sessionKey); pub != sessions_.end()) {
                HookSession s = pub->second;
                s.name = titleOf(gate->second.uuid);
                s.phase = gate->second.rawPhase;
                const Time before = s.lastActivity;
                const auto h = latestPrompt(gate->second.uuid, c.path);
                if (h && *h > before) s.lastActivity = *h;
                overlay(s, h, c.path, before, in.now);
                repeat = retainNewest(fresh, std::move(s)) || repeat;
                continue;
            }
        }
        const auto meta = reader_.rolloutMeta(c.path);
        if (!meta) continue;
        const auto tail = reader_.parseTail(c.path, in.now);
        // A thread the agent opened and never used (only its "session_meta" line) is no session: it
        // would show as working forever and count as active. A prompt or a held request makes it one.
        scanGate_[c.path] =
            Gate{c.mtime, c.size, c.inode, tail.phase, meta->sessionKey, meta->uuid, tail.used, meta->isExec};
        if (!tail.used && !unusedThreadShown(meta->sessionKey, meta->uuid, c.path, in.now)) continue;
        TranscriptSnapshot snap;
        snap.model = tail.model;
        snap.contextPromptTokens = tail.contextTokens;
        snap.contextLimitTokens = tail.contextWindow;
        snap.gitBranch = meta->gitBranch;
        snap.cliVersion = meta->cliVersion;
        snap.firstTimestamp = meta->startedAt;
        snap.lastTimestamp = tail.lastTimestamp;
        snap.transcriptMtime = c.mtime;
        snap.turnCount = tail.turnCountInWindow;
        snap.totalInputTokens = tail.totalInput;
        snap.totalCacheReadTokens = tail.totalCachedInput;
        snap.totalOutputTokens = tail.totalOutput;
        const Time activity = std::max(tail.lastTimestamp.value_or(Time::min()), c.mtime);
        const auto h = latestPrompt(meta->uuid, c.path);
        HookSession s;
        s.id = meta->sessionKey;
        s.cwd = meta->cwd;
        s.phase = tail.phase;
        s.lastTool = tail.lastTool;
        s.lastActivity = h ? std::max(activity, *h) : activity;
        s.name = titleOf(meta->uuid);
        s.transcriptPath = c.path;
        s.transcriptSnapshot = std::move(snap);
        s.modelInferring = tail.modelInferring;
        overlay(s, h, c.path, activity, in.now);
        repeat = retainNewest(fresh, std::move(s)) || repeat;
        if (tail.rateLimits && tail.rateLimits->hasUsageWindow() &&
            (!best || best->capturedAt < tail.rateLimits->capturedAt))
            best = tail.rateLimits;
    }
    keysRepeat_ = repeat;

    // The caches follow the candidates; with the same paths as last time there is nothing to drop.
    if (!samePaths(found, lastFound_)) {
        std::set<std::string> paths;
        for (const auto& c : found)
            paths.insert(c.path);
        std::erase_if(scanGate_, [&](const auto& e) { return !paths.count(e.first); });
        reader_.retain(paths);
    }

    PtyWrapperSidecars::assignSidecarPids(fresh, in.sidecars);
    return fresh;
}

void CodexSessionMonitor::followLogs(const std::vector<Candidate>& found, const std::set<std::string>& hot,
                                     bool logsChanged) {
    if (!logsChanged && hot == lastFollowHot_ && attachedPaths_ == lastFollowAttached_) return;
    lastFollowHot_ = hot;
    lastFollowAttached_ = attachedPaths_;
    // Every hot or attached one, then the newest up to 64 in all.
    std::set<std::string> watched;
    if (!hot.empty() || !attachedPaths_.empty())
        for (const auto& c : found) {
            const auto& real = resolvedLog(c.path);
            if (hot.count(real) || attachedPaths_.count(real)) watched.insert(c.path);
        }
    std::vector<const Candidate*> byAge;
    byAge.reserve(found.size());
    for (const auto& c : found)
        byAge.push_back(&c);
    std::stable_sort(byAge.begin(), byAge.end(),
                     [](const auto* a, const auto* b) { return a->mtime > b->mtime; });
    for (const auto* c : byAge) {
        if (watched.size() >= kFollowedLogs) break;
        watched.insert(c->path);
    }
    if (watched != eventWatchedPaths_) {
        eventWatchedPaths_ = std::move(watched);
        if (eventMonitor_) eventMonitor_->updateRolloutPaths(eventWatchedPaths_);
    }
}

void CodexSessionMonitor::scan(bool refreshLiveness) {
    rootResolved_ = false;
    ScanInputs in;
    in.now = clock_->now();
    const Time cutoff = in.now - kScanWindow;
    promptActivity_.prune(cutoff);
    bool livenessChanged = false;
    if (refreshLiveness) {
        auto holders = options_.holdersProbe();
        std::set<std::string> ended;
        // Ended only once its TUI was seen and is gone: a TUI this probe cannot match to its
        // session (one that changed folder inside) must not end a session it is still running.
        for (auto& path : holders.ended)
            if (seenAttached_.count(path)) ended.insert(std::move(path));
        // A `codex exec` run holds its own log open from its first line to its end: a log of one,
        // listed before this probe, that nothing holds open any more has no agent.
        for (const auto& [path, gate] : scanGate_) {
            if (!gate.execRun) continue;
            const std::string& real = resolvedLog(path);
            if (!holders.attached.count(real)) ended.insert(real);
        }
        // Only the published sessions count: the probe also sees the logs of other Codex folders.
        for (const auto& [key, session] : sessions_) {
            if (!session.transcriptPath || livenessChanged) continue;
            const std::string& real = resolvedLog(*session.transcriptPath);
            livenessChanged = attachedPaths_.count(real) != holders.attached.count(real) ||
                              endedPaths_.count(real) != ended.count(real);
        }
        attachedPaths_ = std::move(holders.attached);
        endedPaths_ = std::move(ended);
        seenAttached_ = endedPaths_;
        seenAttached_.insert(attachedPaths_.begin(), attachedPaths_.end());
    }
    std::set<std::string> hot;
    if (approvals_ && approvals_->pendingTranscriptPaths) hot = approvals_->pendingTranscriptPaths();
    for (const auto& [path, at] : promptActivity_.byPath())
        hot.insert(path);

    // The timer's scans also re-stat a share of the logs whatever the folder watches said.
    auto found = candidates(cutoff, hot, refreshLiveness);
    in.titles = &titles_.titles();
    in.sidecars = PtyWrapperSidecars::readCodexSidecars(options_.sidecarDir);
    std::optional<CodexRateLimits> best;
    const bool sameLogs = found == lastFound_;
    std::optional<SessionMap> fresh;
    if (!sameLogs || !publishedStillHolds(found, in)) fresh = rebuild(found, in, best);
    followLogs(found, hot, !sameLogs);
    lastFound_ = std::move(found);
    const std::size_t count = lastFound_.size();
    if (fresh && !PtyWrapperSidecars::dictEqual(*fresh, sessions_)) {
        sessions_.swap(*fresh);
        std::vector<std::string> keys;
        keys.reserve(sessions_.size());
        for (const auto& [key, s] : sessions_)
            keys.push_back(key);
        keysText_ = joined(std::move(keys));
        recordScanDiagnostic(count, sessions_);
        emit sessionsChanged();
    } else {
        recordScanDiagnostic(count, fresh ? *fresh : sessions_);
        // The same sessions, but which of them an agent still runs changed (a TUI or a run quit):
        // the active and inactive lists are read again.
        if (livenessChanged) emit sessionsChanged();
    }
    if (rateLimits_->updateLatestRateLimits(best, in.now)) emit rateLimitsChanged();
}

void CodexSessionMonitor::recordScanDiagnostic(std::size_t candidateCount, const SessionMap& parsed) {
    std::vector<std::string> pending, matched;
    if (approvals_) {
        if (approvals_->pendingKeys) pending = approvals_->pendingKeys();
        if (approvals_->pendingKey)
            for (const auto& [key, s] : parsed)
                if (auto k = approvals_->pendingKey(s.id, s.transcriptPath)) matched.push_back(*k);
    }
    // The active count of `partitioned`, with each log's resolved path derived from the root's.
    const auto pendingTest = approvalPendingTest();
    const Time now = clock_->now();
    std::size_t active = 0;
    for (const auto& [key, s] : sessions_) {
        LivenessFacts facts;
        facts.lastActivity = s.lastActivity;
        if (s.transcriptSnapshot) facts.startedAt = s.transcriptSnapshot->firstTimestamp;
        facts.phasePriority = LivenessFacts::priority(s.phase);
        facts.attached = s.transcriptPath && !attachedPaths_.empty() &&
                         attachedPaths_.count(resolvedLog(*s.transcriptPath)) > 0;
        facts.approvalPending = pendingTest && pendingTest(s);
        facts.agentEnded = s.transcriptPath && !endedPaths_.empty() && !facts.attached &&
                           endedPaths_.count(resolvedLog(*s.transcriptPath)) > 0;
        const auto tier = facts.tier(now);
        active += tier && *tier != SessionTier::detached;
    }
    std::string line = "root=" + sessionsRootText_ + " candidates=" + std::to_string(candidateCount) +
                       " parsed=" + std::to_string(parsed.size()) + " active=" + std::to_string(active) +
                       " attached=" + std::to_string(attachedPaths_.size()) + " pending=" + joined(pending) +
                       " matched=" + joined(matched) + " keys=";
    line += keysText_;
    if (line == lastScanDiagnostic_) return;
    lastScanDiagnostic_ = std::move(line);
    DebugLog::log("[CodexMonitor] " + *lastScanDiagnostic_);
}

}  // namespace kh
