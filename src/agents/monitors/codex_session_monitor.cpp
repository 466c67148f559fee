#include "agents/monitors/codex_session_monitor.h"

#include "agents/monitors/api_endpoint_classifier.h"
#include "agents/monitors/process_probes.h"
#include "agents/monitors/pty_wrapper_sidecars.h"
#include "agents/monitors/session_liveness.h"
#include "base/app_paths.h"
#include "base/debug_log.h"
#include "base/serial_queue.h"
#include "platform/process_table.h"
#include "usage/billing_mode.h"

#include <QPointer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace kh {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kAuthFileLimit = 1u << 20;

std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

bool isRolloutName(std::string_view name) {
    return name.starts_with("rollout-") && name.ends_with(".jsonl");
}

std::string joined(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

// Keeps one session per key: the one of the more recently active log (on a tie the later one).
void retainNewest(CodexSessionMonitor::SessionMap& map, HookSession session) {
    const auto it = map.find(session.id);
    if (it != map.end() && it->second.lastActivity > session.lastActivity) return;
    map.insert_or_assign(session.id, std::move(session));
}

}  // namespace

CodexSessionMonitor::CodexSessionMonitor() : CodexSessionMonitor(Options{}) {}

CodexSessionMonitor::CodexSessionMonitor(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &Clock::instance()),
      dataDir_(options_.dataDir.empty() ? dataDir() : options_.dataDir),
      titles_(dataDir_ / "session_index.jsonl") {
    if (options_.sidecarDir.empty()) options_.sidecarDir = AppPaths::socketDir();
    if (options_.usageFolder.empty()) options_.usageFolder = AppPaths::dataDir();
    if (!options_.attachedProbe)
        options_.attachedProbe = [] {
            auto table = makeProcessTable();
            return CodexFdProbe::attachedRolloutPaths(*table);
        };
    CodexRateLimitStore::Options store;
    store.folder = options_.usageFolder;
    store.codexHome = dataDir_;
    store.isSubscription = [dir = dataDir_](const std::optional<std::string>& plan) {
        return billingModeIn(dir, plan).kind == AgentBillingMode::Kind::subscription;
    };
    rateLimits_ = std::make_unique<CodexRateLimitStore>(*clock_, std::move(store));
}

CodexSessionMonitor::~CodexSessionMonitor() {
    if (timer_) clock_->cancel(*timer_);
    eventMonitor_.reset();  // stops its worker before the rest goes
}

fs::path CodexSessionMonitor::dataDir() {
    if (const char* env = std::getenv("CODEX_HOME"); env && *env) {
        const std::string value = env;
        if (value.front() == '~') return fs::path(AppPaths::home().string() + value.substr(1));
        return value;
    }
    return AppPaths::home() / ".codex";
}

bool CodexSessionMonitor::isInstalled() {
    std::error_code ec;
    return fs::is_directory(dataDir(), ec);
}

APIEndpointClassification CodexSessionMonitor::apiEndpointClassification() {
    return APIEndpointClassifier::codexClassification(dataDir() / "config.toml");
}

AgentBillingMode CodexSessionMonitor::billingMode(const std::optional<std::string>& planType) {
    return billingModeIn(dataDir(), planType);
}

AgentBillingMode CodexSessionMonitor::billingModeIn(const fs::path& dir,
                                                    const std::optional<std::string>& planType) {
    std::optional<std::string> auth;
    if (std::ifstream in(dir / "auth.json", std::ios::binary); in) {
        std::string text(kAuthFileLimit, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (!in.bad()) auth = std::move(text);
    }
    return AgentBillingModeDetector::codex(auth, planType,
                                           APIEndpointClassifier::codexClassification(dir / "config.toml"));
}

AgentBillingMode CodexSessionMonitor::currentBillingMode() const {
    const auto& latest = latestRateLimits();
    return billingModeIn(dataDir_, latest ? latest->planType : std::nullopt);
}

const std::optional<CodexRateLimits>& CodexSessionMonitor::latestRateLimits() const {
    return rateLimits_->latestRateLimits();
}

std::array<std::optional<double>, 7> CodexSessionMonitor::last7DayPeaks() const {
    return rateLimits_->last7DayPeaks();
}

void CodexSessionMonitor::start() {
    if (options_.dataDir.empty() ? !isInstalled() : !fs::is_directory(dataDir_)) {
        DebugLog::log("[CodexMonitor] codex not installed — monitor idle");
        return;
    }
    if (timer_ || eventMonitor_) return;
    rateLimits_->loadUsageSnapshot();
    rateLimits_->loadDailyPeaks();
    scan(true);
    QPointer<CodexSessionMonitor> self(this);
    if (options_.watchFiles) {
        std::error_code ec;
        const fs::path root = fs::is_directory(sessionsRoot(), ec) ? sessionsRoot() : dataDir_;
        auto handler = [self](const CodexRolloutEventMonitor::ChangeBatch&) {
            postTo(self.data(), [self] {
                if (self) self->scan(false);
            });
        };
        eventMonitor_ = std::make_unique<CodexRolloutEventMonitor>(
            root.string(), (dataDir_ / "session_index.jsonl").string(), kDebounce, std::move(handler),
            options_.watcherFactory ? options_.watcherFactory
                                    : CodexRolloutEventMonitor::WatcherFactory(makeFileWatcher));
        eventMonitor_->start();
        eventMonitor_->updateRolloutPaths(eventWatchedPaths_);
    }
    timer_ = clock_->repeating(std::chrono::duration_cast<Millis>(kTimerInterval), [self] {
        if (self) self->scan(true);
    });
    DebugLog::log("[CodexMonitor] codex monitor started, root=" + sessionsRoot().string());
}

void CodexSessionMonitor::noteUserPrompt(const std::string& sessionId,
                                         const std::optional<std::string>& transcriptPath) {
    promptActivity_.note(sessionId, transcriptPath, clock_->now());
    scan(false);
}

namespace {

// Visits every "rollout-*.jsonl" regular file below `dir` (hidden entries skipped, links never
// followed) with its modification time and size. Folders are told apart by the directory entry's
// type, so only the logs themselves are stat'ed: thousands of dated session folders cost one
// listing each.
template <typename Visit>
void walkRollouts(int parentFd, const char* name, const std::string& path, int depth, Visit& visit) {
    if (depth > 32) return;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view entry = e->d_name;
        if (entry.empty() || entry.front() == '.') continue;
        unsigned char type = e->d_type;
        struct stat st {};
        const bool rollout = isRolloutName(entry);
        if (type == DT_UNKNOWN || rollout) {
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            walkRollouts(fd, e->d_name, path + "/" + e->d_name, depth + 1, visit);
        } else if (type == DT_REG && rollout) {
            const auto mtime = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            visit(path + "/" + e->d_name, mtime, static_cast<std::uint64_t>(st.st_size));
        }
    }
    ::closedir(dir);
}

}  // namespace

std::vector<CodexSessionMonitor::Candidate> CodexSessionMonitor::candidates(
    Time cutoff, const std::set<std::string>& hot) const {
    std::vector<Candidate> out;
    const bool anyHeld = !hot.empty() || !attachedPaths_.empty();
    auto visit = [&](std::string path, Time mtime, std::uint64_t size) {
        bool keep = mtime >= cutoff;
        if (!keep && anyHeld) {
            const auto real = resolved(path);
            keep = hot.count(real) > 0 || attachedPaths_.count(real) > 0;
        }
        if (keep) out.push_back(Candidate{std::move(path), mtime, size});
    };
    // The root itself may be a link (a linked CODEX_HOME); nothing below it is followed.
    const std::string root = sessionsRoot().string();
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return out;
    walkRollouts(rootFd, ".", root, 0, visit);
    ::close(rootFd);
    return out;
}

void CodexSessionMonitor::overlay(HookSession& s, const std::string& uuid, const std::string& path,
                                  Time activity, Time now) {
    if (const auto h = promptActivity_.latest(uuid, path); h && *h > activity && now - *h <= kPromptWindow) {
        s.phase = SessionPhase::processing();
        s.modelInferring = true;
    }
    if (approvals_ && approvals_->pendingEntry)
        if (auto context = approvals_->pendingEntry(s.id, path))
            s.phase = SessionPhase::waitingForApproval(*context);
}

void CodexSessionMonitor::scan(bool refreshLiveness) {
    const Time now = clock_->now();
    const Time cutoff = now - kScanWindow;
    promptActivity_.prune(cutoff);
    if (refreshLiveness) attachedPaths_ = options_.attachedProbe();
    std::set<std::string> hot;
    if (approvals_ && approvals_->pendingTranscriptPaths) hot = approvals_->pendingTranscriptPaths();
    for (const auto& [path, at] : promptActivity_.byPath())
        hot.insert(path);

    const auto found = candidates(cutoff, hot);
    const auto& titles = titles_.titles();
    const auto titleOf = [&](const std::string& uuid) -> std::optional<std::string> {
        const auto it = titles.find(uuid);
        return it == titles.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    SessionMap fresh;
    std::optional<CodexRateLimits> best;
    for (const auto& c : found) {
        const auto gate = scanGate_.find(c.path);
        if (gate != scanGate_.end() && gate->second.mtime == c.mtime && gate->second.size == c.size) {
            if (const auto meta = reader_.rolloutMeta(c.path)) {
                if (const auto pub = sessions_.find(meta->sessionKey); pub != sessions_.end()) {
                    HookSession s = pub->second;
                    s.name = titleOf(meta->uuid);
                    s.phase = gate->second.rawPhase;
                    const Time before = s.lastActivity;
                    if (const auto h = promptActivity_.latest(meta->uuid, c.path); h && *h > before)
                        s.lastActivity = *h;
                    overlay(s, meta->uuid, c.path, before, now);
                    retainNewest(fresh, std::move(s));
                    continue;
                }
            }
        }
        const auto meta = reader_.rolloutMeta(c.path);
        if (!meta) continue;
        const auto tail = reader_.parseTail(c.path, now);
        scanGate_[c.path] = Gate{c.mtime, c.size, tail.phase};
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
        const auto h = promptActivity_.latest(meta->uuid, c.path);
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
        overlay(s, meta->uuid, c.path, activity, now);
        retainNewest(fresh, std::move(s));
        if (tail.rateLimits && tail.rateLimits->hasUsageWindow() &&
            (!best || best->capturedAt < tail.rateLimits->capturedAt))
            best = tail.rateLimits;
    }

    std::set<std::string> paths;
    for (const auto& c : found)
        paths.insert(c.path);
    std::erase_if(scanGate_, [&](const auto& e) { return !paths.count(e.first); });
    reader_.retain(paths);

    // Followed logs: every hot or attached one, then the newest up to 64 in all.
    std::set<std::string> watched;
    if (!hot.empty() || !attachedPaths_.empty())
        for (const auto& c : found) {
            const auto real = resolved(c.path);
            if (hot.count(real) || attachedPaths_.count(real)) watched.insert(c.path);
        }
    std::vector<const Candidate*> byAge;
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

    PtyWrapperSidecars::assignSidecarPids(fresh, PtyWrapperSidecars::readCodexSidecars(options_.sidecarDir));
    if (!PtyWrapperSidecars::dictEqual(fresh, sessions_)) {
        sessions_.swap(fresh);
        recordScanDiagnostic(found.size(), sessions_);
        emit sessionsChanged();
    } else {
        recordScanDiagnostic(found.size(), fresh);
    }
    if (rateLimits_->updateLatestRateLimits(best, now)) emit rateLimitsChanged();
}

std::function<bool(const HookSession&)> CodexSessionMonitor::approvalPendingTest() const {
    std::function<bool(const HookSession&)> pending;
    if (approvals_ && approvals_->pendingKey) {
        const auto keys = approvals_->pendingKeys ? approvals_->pendingKeys() : std::vector<std::string>{};
        pending = [this, keys](const HookSession& s) {
            const auto key = approvals_->pendingKey(s.id, s.transcriptPath);
            return key && std::find(keys.begin(), keys.end(), *key) != keys.end();
        };
    }
    return pending;
}

std::pair<std::vector<HookSession>, std::vector<HookSession>> CodexSessionMonitor::partitioned() const {
    return partitionCodexSessions(sessions_, attachedPaths_, approvalPendingTest(), clock_->now());
}

void CodexSessionMonitor::recordScanDiagnostic(std::size_t candidateCount, const SessionMap& parsed) {
    std::vector<std::string> pending, matched, keys;
    if (approvals_) {
        if (approvals_->pendingKeys) pending = approvals_->pendingKeys();
        if (approvals_->pendingKey)
            for (const auto& [key, s] : parsed)
                if (auto k = approvals_->pendingKey(s.id, s.transcriptPath)) matched.push_back(*k);
    }
    for (const auto& [key, s] : parsed)
        keys.push_back(key);
    const std::string line =
        "root=" + sessionsRoot().string() + " candidates=" + std::to_string(candidateCount) +
        " parsed=" + std::to_string(parsed.size()) + " active=" +
        std::to_string(
            countActiveCodexSessions(sessions_, attachedPaths_, approvalPendingTest(), clock_->now())) +
        " attached=" + std::to_string(attachedPaths_.size()) + " pending=" + joined(pending) +
        " matched=" + joined(matched) + " keys=" + joined(keys);
    if (line == lastScanDiagnostic_) return;
    lastScanDiagnostic_ = line;
    DebugLog::log("[CodexMonitor] " + line);
}

}  // namespace kh
