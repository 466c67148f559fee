#pragma once
// The Codex sessions, found from the rollout logs Codex writes (command line, desktop app and
// editor extension), published as the same session records the Claude Code hook store uses, with
// the newest quota figures. A scan enumerates the recent logs, rebuilds one session per log from
// its first line and tail, overlays pending approvals and prompts reported by the Codex hook, gives
// command-line sessions the pid of their PTY wrapper and publishes the map only when it changed.
// Scans run at start, every 10 s (with a fresh open-file probe), 0.1 s after file events, after a
// prompt note and after a change of the pending approvals. Everything runs on the main thread.
//
// A scan where nothing changed stays cheap with thousands of logs: the log folders are watched
// (CodexRolloutLogIndex), an unchanged log is neither opened nor parsed, and when every log is
// unchanged the published sessions are only checked against the overlays, never copied.

#include "agents/hooks/hook_session.h"
#include "agents/monitors/codex_rate_limits.h"
#include "agents/monitors/codex_rollout_event_monitor.h"
#include "agents/monitors/codex_rollout_record.h"
#include "agents/monitors/codex_session_monitor_logs.h"
#include "agents/monitors/codex_title_index.h"
#include "agents/monitors/process_probes.h"
#include "agents/monitors/pty_wrapper_sidecars.h"
#include "base/clock.h"
#include "usage/agent_usage.h"
#include "usage/api_endpoint_classification.h"

#include <QObject>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace kh {

// What the monitor asks of the Codex approval server; set while the server exists.
struct CodexApprovalView {
    std::function<std::set<std::string>()> pendingTranscriptPaths;  // links resolved
    std::function<std::optional<PermissionContext>(const std::string& sessionId,
                                                   const std::optional<std::string>& transcriptPath)>
        pendingEntry;
    std::function<std::optional<std::string>(const std::string& sessionId,
                                             const std::optional<std::string>& transcriptPath)>
        pendingKey;
    std::function<std::vector<std::string>()> pendingKeys;
};

class CodexSessionMonitor : public QObject {
    Q_OBJECT
public:
    using SessionMap = std::map<std::string, HookSession>;
    using Time = std::chrono::system_clock::time_point;

    static constexpr std::chrono::seconds kScanWindow{86'400};
    static constexpr std::chrono::seconds kPromptWindow{90};
    static constexpr std::size_t kFollowedLogs = 64;
    static constexpr std::chrono::seconds kTimerInterval{10};
    static constexpr std::chrono::milliseconds kDebounce{100};

    struct Options {
        Clock* clock = nullptr;                                // Clock::instance() when null
        std::filesystem::path dataDir;                         // dataDir() when empty
        std::filesystem::path sidecarDir;                      // the socket folder (/tmp) when empty
        std::filesystem::path usageFolder;                     // the application's data folder when empty
        std::function<std::set<std::string>()> attachedProbe;  // /proc open-file probe when empty
        // Attached logs and logs whose TUI has quit; used instead of attachedProbe when set, and
        // the /proc probe when neither is.
        std::function<CodexFdProbe::RolloutHolders()> holdersProbe;
        bool watchFiles = true;  // false: no event monitor (tests, benchmarks)
        CodexRolloutEventMonitor::WatcherFactory watcherFactory;  // inotify when empty
    };

    CodexSessionMonitor();
    explicit CodexSessionMonitor(Options options, QObject* parent = nullptr);
    ~CodexSessionMonitor() override;

    // $CODEX_HOME (a leading "~" expanded) when set and non-empty, else ~/.codex.
    static std::filesystem::path dataDir();
    static bool isInstalled();
    // The billing mode from Codex's "auth.json" and the latest report's plan type.
    static AgentBillingMode billingMode(const std::optional<std::string>& planType);
    // The same for the Codex data folder `dir`.
    static AgentBillingMode billingModeIn(const std::filesystem::path& dir,
                                          const std::optional<std::string>& planType);

    // Starts monitoring once; stays idle (and says so) when Codex is not installed.
    void start();
    void scan(bool refreshLiveness);
    void noteUserPrompt(const std::string& sessionId, const std::optional<std::string>& transcriptPath);
    void setApprovalView(std::optional<CodexApprovalView> view) { approvals_ = std::move(view); }

    const SessionMap& sessions() const { return sessions_; }
    const std::optional<CodexRateLimits>& latestRateLimits() const;
    std::array<std::optional<double>, 7> last7DayPeaks() const;
    // Active (working and attached) and inactive (detached, at most 50) sessions, now.
    std::pair<std::vector<HookSession>, std::vector<HookSession>> partitioned() const;

    // The billing mode of this monitor's Codex folder for the latest report's plan type.
    AgentBillingMode currentBillingMode() const;
    Clock& clock() const { return *clock_; }

    bool isStarted() const { return timer_.has_value(); }
    const std::set<std::string>& attachedPaths() const { return attachedPaths_; }
    // Terminal sessions' logs kept open by a background server after the TUI they were seen
    // attached to has quit, and the logs of `codex exec` runs that have ended.
    const std::set<std::string>& endedPaths() const { return endedPaths_; }
    const std::set<std::string>& eventWatchedPaths() const { return eventWatchedPaths_; }
    const std::filesystem::path& root() const { return dataDir_; }
    std::size_t gateSize() const { return scanGate_.size(); }

signals:
    void sessionsChanged();
    void rateLimitsChanged();

private:
    using Candidate = CodexLogFile;
    struct Gate {
        Time mtime;
        std::uint64_t size = 0;
        std::uint64_t inode = 0;
        SessionPhase rawPhase;
        std::string sessionKey;  // of the log's identity
        std::string uuid;
        bool used = true;      // false for a thread never used: no session unless prompted or held
        bool execRun = false;  // written by a `codex exec` run
        bool matches(const Candidate& c) const {
            return mtime == c.mtime && size == c.size && inode == c.inode;
        }
    };
    // What one scan works with besides the candidates.
    struct ScanInputs {
        Time now;
        const CodexTitleIndex::Titles* titles = nullptr;
        std::vector<MoorptySidecar> sidecars;
    };

    std::vector<Candidate> candidates(Time cutoff, const std::set<std::string>& hot, bool sweep);
    bool publishedStillHolds(const std::vector<Candidate>& found, const ScanInputs& in);
    SessionMap rebuild(const std::vector<Candidate>& found, const ScanInputs& in,
                       std::optional<CodexRateLimits>& best);
    void followLogs(const std::vector<Candidate>& found, const std::set<std::string>& hot, bool logsChanged);
    std::optional<Time> latestPrompt(const std::string& uuid, const std::string& path);
    void overlay(HookSession& session, std::optional<Time> prompt, const std::string& path, Time activity,
                 Time now);
    // An unused thread is shown only while a prompt of it is fresh or a request of it is held.
    bool unusedThreadShown(const std::string& key, const std::string& uuid, const std::string& path,
                           Time now);
    // The path of a listed log with links resolved, derived from the resolved root.
    const std::string& resolvedLog(const std::string& path);
    void recordScanDiagnostic(std::size_t candidateCount, const SessionMap& parsed);
    std::function<bool(const HookSession&)> approvalPendingTest() const;
    std::filesystem::path sessionsRoot() const { return dataDir_ / "sessions"; }

    Options options_;
    Clock* clock_;
    std::filesystem::path dataDir_;
    SessionMap sessions_;
    std::optional<CodexApprovalView> approvals_;
    std::optional<TimerId> timer_;
    CodexRolloutReader reader_;
    std::unique_ptr<CodexRolloutEventMonitor> eventMonitor_;
    std::set<std::string> eventWatchedPaths_;
    std::unordered_map<std::string, Gate> scanGate_;
    CodexRolloutLogIndex logIndex_;
    std::vector<Candidate> lastFound_;     // the candidates of the last scan
    bool keysRepeat_ = false;              // two of them gave the same session key
    std::set<std::string> lastFollowHot_;  // hot and attached logs when the followed logs were chosen
    std::set<std::string> lastFollowAttached_;
    std::string sessionsRootText_;             // sessionsRoot() as text
    std::optional<std::string> resolvedRoot_;  // for this scan, once asked
    bool rootResolved_ = false;
    std::string resolvedScratch_;
    std::string keysText_;  // the published keys, joined, for the diagnostic line
    CodexTitleIndex titles_;
    std::optional<std::string> lastScanDiagnostic_;
    CodexPromptActivity promptActivity_;
    std::unique_ptr<CodexRateLimitStore> rateLimits_;
    std::set<std::string> attachedPaths_;
    std::set<std::string> endedPaths_;
    std::set<std::string> seenAttached_;  // logs attached at some refresh, while still held
};

}  // namespace kh
