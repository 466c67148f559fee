/*
 * Finds running Claude Code sessions by reading the JSON files in the sessions folder and probing
 * the processes they name. A refresh takes a sequence number on the manager's thread, does its
 * reading and probing on a small pool with copies of the settings and the host-application cache,
 * and posts its result back. There the cache entries are merged, a result older than the published
 * one is dropped, and the rest replaces the session list. Background sessions are folded into
 * their parents before publication.
 */
#include "agents/monitors/claude_code_session_manager.h"

#include "agents/hooks/hook_session.h"
#include "agents/monitors/pty_wrapper_sidecars.h"
#include "base/app_paths.h"
#include "base/debug_log.h"
#include "base/json_util.h"
#include "base/path_ops.h"
#include "base/serial_queue.h"
#include "platform/process_table.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <unordered_map>

namespace kh {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::size_t kSessionFileLimit = 1u << 20;

std::optional<std::string> readSmall(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kSessionFileLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The buffer is one byte larger than the limit of 1,048,576, so a file that fills it is known
    // to be too big and is refused, not cut.
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > kSessionFileLimit) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::optional<std::vector<std::string>> listNames(const fs::path& dir) {
    return listDirectoryNames(dir);
}

// A JSON number as it is, or a string holding a floating-point number.
std::optional<double> timestampMilliseconds(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (!it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole string must be a number: "1700" is accepted, "1700ms" is not.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

ClaudeCodeSession sessionFromFile(const Json& obj, std::int64_t pid, std::string id) {
    ClaudeCodeSession s;
    s.id = std::move(id);
    s.pid = pid;
    s.cwd = json::getString(obj, "cwd").value_or("");
    s.name = json::getString(obj, "name");
    s.entrypoint = json::getString(obj, "entrypoint").value_or("unknown");
    // The file holds milliseconds since the epoch: 1500 becomes 1.5 seconds. A non-finite value is
    // left out because it cannot be converted to the clock's integer ticks.
    if (const auto ms = json::getNumber(obj, "startedAt"); ms && std::isfinite(*ms))
        s.startedAt = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(*ms / 1000.0)));
    s.kind = json::getString(obj, "kind").value_or("interactive");
    s.jobId = json::getString(obj, "jobId");
    s.parentSessionId = json::getString(obj, "parentSessionId");
    return s;
}

}  // namespace

// Fills only the probes the caller left empty, so a test can replace one and keep the others real.
// Afterwards each of the four can be called without a check.
ClaudeProcessProbes ClaudeProcessProbes::live(ClaudeProcessProbes p) {
    if (!p.alive) p.alive = PtyWrapperSidecars::processAlive;
    if (!p.terminals)
        p.terminals = [](const std::vector<std::int64_t>& pids) { return ProcessProbes::terminals(pids); };
    if (!p.processTree)
        p.processTree = [] {
            auto table = makeProcessTable();
            return ProcessProbes::buildProcessTree(*table);
        };
    if (!p.parentFromArgv)
        p.parentFromArgv = [](std::int64_t pid) {
            auto table = makeProcessTable();
            return ProcessProbes::parseParentFromArgv(pid, *table);
        };
    return p;
}

ClaudeCodeSessionManager::ClaudeCodeSessionManager() : ClaudeCodeSessionManager(Options{}) {}

// Empty paths and a missing clock take the application's defaults here, so the later code uses
// them without checking.
ClaudeCodeSessionManager::ClaudeCodeSessionManager(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), pool_(std::make_unique<QThreadPool>()) {
    clock_ = options_.clock ? options_.clock : &Clock::instance();
    if (options_.sessionsDir.empty()) options_.sessionsDir = AppPaths::claudeDir() / "sessions";
    if (options_.sidecarDir.empty()) options_.sidecarDir = AppPaths::socketDir();
    options_.probes = ClaudeProcessProbes::live(std::move(options_.probes));
    // Two workers let a second refresh start while a slow one is still running, which is why
    // results carry sequence numbers.
    pool_->setMaxThreadCount(2);
}

ClaudeCodeSessionManager::~ClaudeCodeSessionManager() {
    if (timer_) clock_->cancel(*timer_);
    // Workers still refer to this object when they post their result, so they must finish before
    // the QObject base is torn down.
    pool_->waitForDone();
}

// Refreshes at once instead of waiting a full interval. Calling it again replaces the timer, so
// two never run side by side.
void ClaudeCodeSessionManager::startPolling() {
    refreshAsync();
    if (timer_) clock_->cancel(*timer_);
    QPointer<ClaudeCodeSessionManager> self(this);
    timer_ = clock_->repeating(std::chrono::duration_cast<Millis>(kPollInterval), [self] {
        if (self) self->refreshAsync();
    });
}

void ClaudeCodeSessionManager::refreshAsync() {
    // Numbered when started, not when finished, so apply() can tell which of two overlapping
    // results is newer.
    const std::uint64_t sequence = ++nextSequence_;
    QPointer<ClaudeCodeSessionManager> self(this);
    // The job works on copies taken here on the manager's thread; the worker reads no member that
    // apply() might be changing.
    pool_->start([self, sequence, dir = options_.sessionsDir, sidecars = options_.sidecarDir,
                  cache = hostAppCache_, probes = options_.probes]() mutable {
        auto result = doRefresh(dir, sidecars, std::move(cache), probes);
        // Delivered on the manager's thread, and dropped when the manager is gone by then.
        postTo(self.data(), [self, sequence, result = std::move(result)]() mutable {
            if (self) self->apply(sequence, std::move(result));
        });
    });
}

// Say refresh 5 is published before refresh 4 arrives: the host applications found by 4 are still
// merged, but its session list is dropped. Emplace keeps an entry that is already known.
void ClaudeCodeSessionManager::apply(std::uint64_t sequence, RefreshResult result) {
    // Host applications only accumulate, whichever refresh found them.
    for (auto& [pid, app] : result.hostAppCache)
        hostAppCache_.emplace(pid, std::move(app));
    // Two refreshes may overlap; the result of one started before the last published is stale.
    if (sequence < appliedSequence_) return;
    appliedSequence_ = sequence;
    std::vector<std::string> before, after;
    for (const auto& s : sessions_)
        before.push_back(s.id);
    for (const auto& s : result.sessions)
        after.push_back(s.id);
    // Sorted so that a mere change of order is not logged as a change of sessions.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    if (before != after) {
        std::string line = "[refreshAsync] Sessions changed: [";
        for (std::size_t i = 0; i < result.sessions.size(); ++i)
            line += (i ? ", \"" : "\"") + label(result.sessions[i]) + "\"";
        DebugLog::log(line + "]");
    }
    sessions_ = std::move(result.sessions);
    // Emitted for each accepted result, even with the same ids, since names, terminals or
    // background tasks may differ.
    emit sessionsChanged();
}

// Text for the log. An unnamed session in "/work/app" with entrypoint "cli", no known host
// application and pid 42 reads "app (cli) pid=42".
std::string ClaudeCodeSessionManager::label(const ClaudeCodeSession& s) {
    std::string text;
    if (s.name) {
        text = *s.name;
    } else {
        text = lastPathComponent(s.cwd) + " (" +
               (s.hostApp ? ProcessProbes::hostAppDisplayName(*s.hostApp) : s.entrypoint) + ")";
    }
    return text + " pid=" + std::to_string(s.pid);
}

bool ClaudeCodeSessionManager::isUnstartedBackgroundSession(const Json& obj) {
    if (json::getString(obj, "kind") != "bg" || json::getString(obj, "agent") != "claude" ||
        json::getString(obj, "status") != "idle")
        return false;
    const auto started = timestampMilliseconds(obj, "startedAt");
    const auto updated = timestampMilliseconds(obj, "statusUpdatedAt");
    // Equal times mean the status has not moved since the start. If either time is missing or
    // unreadable, the session stays visible.
    return started && updated && *started == *updated;
}

// Attaches each background session to its foreground parent as a task and marks those without one
// as orphans. Only foreground sessions are candidates, so a background session whose parent is
// itself in the background becomes an orphan too.
std::vector<ClaudeCodeSession> ClaudeCodeSessionManager::foldBackgroundSessions(
    std::vector<ClaudeCodeSession> sessions,
    const std::function<std::optional<std::string>(std::int64_t)>& parentFromArgv) {
    const auto isBg = [](const ClaudeCodeSession& s) { return s.kind == "bg"; };
    // With nothing to fold, the list goes back untouched and no process arguments are read.
    if (std::none_of(sessions.begin(), sessions.end(), isBg)) return sessions;
    std::vector<ClaudeCodeSession> foreground, background;
    for (auto& s : sessions)
        (isBg(s) ? background : foreground).push_back(std::move(s));
    std::unordered_map<std::string, std::size_t> byId;
    for (std::size_t i = 0; i < foreground.size(); ++i)
        byId[foreground[i].id] = i;  // a later duplicate wins
    std::vector<ClaudeCodeSession> orphans;
    for (auto& bg : background) {
        auto parent = bg.parentSessionId;
        // The parent named in the file comes first; the process's arguments are consulted only
        // when there is none.
        if (!parent && parentFromArgv) parent = parentFromArgv(bg.pid);
        const auto it = parent ? byId.find(*parent) : byId.end();
        if (it != byId.end()) {
            // The session id stands in for a missing job id, and no status is passed on.
            foreground[it->second].backgroundTasks.push_back(
                BackgroundTaskInfo{bg.jobId.value_or(bg.id), bg.name, std::nullopt});
        } else {
            bg.isBackgroundOrphan = true;
            orphans.push_back(std::move(bg));
        }
    }
    for (auto& o : orphans)
        foreground.push_back(std::move(o));
    return foreground;
}

// Runs on a pool thread and is given all it needs as arguments. The order matters: terminals and
// host applications are looked up by pid first, then sessions are folded, then sorted, so orphans
// carry those details as well.
ClaudeCodeSessionManager::RefreshResult ClaudeCodeSessionManager::doRefresh(
    const fs::path& sessionsDir, const fs::path& sidecarDir, HostAppCache cache,
    const ClaudeProcessProbes& probes) {
    PtyWrapperSidecars::reapDeadMoorptySidecars(sidecarDir, probes.alive);
    RefreshResult result;
    const auto names = listNames(sessionsDir);
    if (!names) {
        DebugLog::log("[doRefresh] Cannot list directory: " + sessionsDir.string());
        result.hostAppCache = std::move(cache);
        // A folder that cannot be listed gives an empty list, which apply() publishes like any
        // other result.
        return result;
    }
    std::vector<ClaudeCodeSession> entries;
    for (const auto& name : *names) {
        if (!name.ends_with(".json")) continue;
        const auto text = readSmall(sessionsDir / name);
        // A file that is unreadable, too large or not a JSON object is skipped alone; the other
        // sessions still appear.
        if (!text) continue;
        const auto decoded = json::decodeObject(*text, kSessionFileLimit);
        if (!decoded.value) continue;
        const Json& obj = *decoded.value;
        const auto pid = json::getInt(obj, "pid");
        const auto id = json::getString(obj, "sessionId");
        // Pids below 1 would make the signal-0 probe address a process group.
        if (!pid || !id || *pid < 1 || *pid > INT32_MAX) continue;
        // Session files can outlast their process, so a file counts only while its pid is alive.
        if (!probes.alive(*pid)) continue;
        if (isUnstartedBackgroundSession(obj)) {
            DebugLog::log("[doRefresh] hide unstarted bg session pid=" + std::to_string(*pid) +
                          " file=" + name);
            continue;
        }
        entries.push_back(sessionFromFile(obj, *pid, *id));
    }
    if (entries.empty()) {
        result.hostAppCache = std::move(cache);
        return result;
    }
    std::vector<std::int64_t> pids;
    for (const auto& e : entries)
        pids.push_back(e.pid);
    // Asked once for all pids together, not once per session.
    const auto ttys = probes.terminals(pids);
    std::vector<std::int64_t> uncached;
    for (auto pid : pids)
        if (!cache.count(pid)) uncached.push_back(pid);
    if (!uncached.empty()) {
        // The process tree is built at most once per refresh, and only when some pid has no cached
        // host application.
        const auto tree = probes.processTree();
        for (auto pid : uncached) {
            // Two files may name the same pid; the second finds the answer the first one stored.
            if (cache.count(pid)) continue;
            // A pid without a recognised host application is not cached, so the next refresh tries
            // it again.
            if (auto app = ProcessProbes::resolveHostApp(pid, tree)) {
                DebugLog::log("[doRefresh] pid=" + std::to_string(pid) + " hostApp=" + *app);
                cache.emplace(pid, std::move(*app));
            }
        }
    }
    for (auto& e : entries) {
        if (const auto t = ttys.find(e.pid); t != ttys.end()) e.tty = t->second;
        if (const auto h = cache.find(e.pid); h != cache.end()) e.hostApp = h->second;
    }
    auto folded = foldBackgroundSessions(std::move(entries), probes.parentFromArgv);
    // Newest first. The stable sort keeps the folded order for equal start times, with foreground
    // sessions ahead of orphans.
    std::stable_sort(
        folded.begin(), folded.end(),
        [](const ClaudeCodeSession& a, const ClaudeCodeSession& b) { return a.startedAt > b.startedAt; });
    result.sessions = std::move(folded);
    result.hostAppCache = std::move(cache);
    return result;
}

}  // namespace kh
