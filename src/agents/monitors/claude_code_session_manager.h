#pragma once
// The running Claude Code processes, found without the hook channel: every Claude Code process
// keeps a JSON file about itself in ~/.claude/sessions. The manager polls that folder every 10 s
// on a worker thread, keeps the files whose process is alive, adds the terminal, the hosting
// desktop application and the resumed parent from the process table, folds background agents into
// the sessions that started them, and publishes the list on the main thread, newest first. Each
// poll also removes the PTY wrapper's leftovers of exited processes.

#include "agents/monitors/background_task_info.h"
#include "agents/monitors/process_probes.h"
#include "base/clock.h"

#include <nlohmann/json.hpp>

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThreadPool;

namespace kh {

struct ClaudeCodeSession {
    std::string id;
    std::int64_t pid = 0;
    std::string cwd;
    std::optional<std::string> name;
    std::string entrypoint = "unknown";
    std::chrono::system_clock::time_point startedAt{};
    std::optional<std::string> tty;
    std::optional<std::string> hostApp;
    bool isAlive = true;
    std::string kind = "interactive";  // "bg" marks a background session
    std::optional<std::string> jobId;
    std::optional<std::string> parentSessionId;
    std::vector<BackgroundTaskInfo> backgroundTasks;
    bool isBackgroundOrphan = false;

    // One session per id, whatever the other fields hold.
    friend bool operator==(const ClaudeCodeSession& a, const ClaudeCodeSession& b) { return a.id == b.id; }
};

// The process facts a refresh asks for; the live /proc probes unless a test replaces one.
struct ClaudeProcessProbes {
    std::function<bool(std::int64_t pid)> alive;
    std::function<std::map<std::int64_t, std::string>(const std::vector<std::int64_t>& pids)> terminals;
    std::function<ProcessTree()> processTree;
    std::function<std::optional<std::string>(std::int64_t pid)> parentFromArgv;
    // Fills every empty member with the live probe.
    static ClaudeProcessProbes live(ClaudeProcessProbes overrides = {});
};

class ClaudeCodeSessionManager : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kPollInterval{10};

    struct Options {
        Clock* clock = nullptr;             // Clock::instance() when null
        std::filesystem::path sessionsDir;  // ~/.claude/sessions when empty
        std::filesystem::path sidecarDir;   // the socket folder (/tmp) when empty
        ClaudeProcessProbes probes;         // live probes for empty members
    };

    using HostAppCache = std::map<std::int64_t, std::string>;
    struct RefreshResult {
        std::vector<ClaudeCodeSession> sessions;
        HostAppCache hostAppCache;
    };

    ClaudeCodeSessionManager();
    explicit ClaudeCodeSessionManager(Options options, QObject* parent = nullptr);
    ~ClaudeCodeSessionManager() override;  // waits for running refreshes; their results are dropped

    // Refreshes at once, then every 10 s (replacing any earlier timer).
    void startPolling();
    // One refresh on a worker thread; its result is published on this object's thread.
    void refreshAsync();

    const std::vector<ClaudeCodeSession>& sessions() const { return sessions_; }
    const std::filesystem::path& sessionsDir() const { return options_.sessionsDir; }
    const HostAppCache& hostAppCache() const { return hostAppCache_; }

    // The refresh itself (any thread, no shared state).
    static RefreshResult doRefresh(const std::filesystem::path& sessionsDir,
                                   const std::filesystem::path& sidecarDir, HostAppCache cache,
                                   const ClaudeProcessProbes& probes);
    static bool isUnstartedBackgroundSession(const nlohmann::json& file);
    static std::vector<ClaudeCodeSession> foldBackgroundSessions(
        std::vector<ClaudeCodeSession> sessions,
        const std::function<std::optional<std::string>(std::int64_t)>& parentFromArgv);
    // "name pid=N", or "folder (App) pid=N" / "folder (entrypoint) pid=N" without a name.
    static std::string label(const ClaudeCodeSession& session);

signals:
    // After every refresh, also when nothing changed.
    void sessionsChanged();

private:
    void apply(std::uint64_t sequence, RefreshResult result);

    Options options_;
    Clock* clock_;
    std::vector<ClaudeCodeSession> sessions_;
    HostAppCache hostAppCache_;
    std::optional<TimerId> timer_;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t appliedSequence_ = 0;
    std::unique_ptr<QThreadPool> pool_;
};

}  // namespace kh
