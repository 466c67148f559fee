#pragma once
// Claude Code's usage figures from its status-line captures: the 5-hour and 7-day quota windows,
// context and cost, the daily peak of the 5-hour window for the last month, the quota alert with
// its throttled notification, and the billing mode. Main thread only; reading the capture folder
// and the billing detection run on worker threads.

#include <QObject>

#include "base/clock.h"
#include "usage/agent_usage.h"
#include "usage/claude_usage_stats.h"
#include "usage/usage_alert.h"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kh {

class Notifier;
class SerialQueue;

class ClaudeUsageManager : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kPollInterval{10};
    static constexpr std::chrono::seconds kBillingRefreshInterval{60};
    static constexpr const char* kSnapshotFileName = "usage-snapshot.json";
    static constexpr const char* kHistoryFileName = "usage-history.json";

    struct Options {
        Clock* clock = nullptr;               // Clock::instance() when null
        Notifier* notifier = nullptr;         // no notifications when null
        std::filesystem::path captureFolder;  // status_line_capture::defaultFolder() when empty
        std::filesystem::path dataFolder;     // AppPaths::dataDir() when empty
        // One blocking billing detection; ClaudeBillingProbe::detect over the user's environment
        // with the plain endpoint badge when empty.
        std::function<AgentBillingMode()> detectBillingMode;
    };

    explicit ClaudeUsageManager(Options options, QObject* parent = nullptr);
    ~ClaudeUsageManager() override;

    // Reads the captures once, runs one billing detection, then both every 10 s. Called once.
    void startPolling();
    // One read of the capture folder; the reading is applied on the main thread when it arrives.
    void refresh();
    // Starts a billing detection unless one started less than 60 s ago (or one is still running).
    void refreshBillingMode(bool force);

    const std::optional<ClaudeUsageStats>& stats() const { return stats_; }
    const std::optional<UsageAlert>& alert() const { return alert_; }
    bool awaitingFirstData() const { return awaitingFirstData_; }
    const AgentBillingMode& billingMode() const { return billingMode_; }
    const std::map<std::string, double>& dailyPeaks() const { return dailyPeaks_; }

    // Peaks of the last seven local days, oldest first, today last.
    std::array<std::optional<double>, 7> last7DayPeaks() const;
    // Context percentage of one session from its own capture; cached by modification time.
    std::optional<std::int64_t> contextUsedPercent(const std::string& sessionId);

    // Applies one reading as a poll does (main thread); public for the poll's hand-over and tests.
    void applyReading(std::optional<ClaudeUsageStats> reading);
    // Publishes a detection result (main thread).
    void applyBillingMode(AgentBillingMode mode);
    // For tests: waits until queued reads and detections have run and their results are applied.
    void waitForIdle();

    // Whether Claude Code is present for the current user; the status tab lists its card only then.
    static bool isClaudeCodeInstalled();

signals:
    void statsChanged();
    void alertChanged();
    void awaitingFirstDataChanged();
    void billingModeChanged();
    void dailyPeaksChanged();

private:
    std::filesystem::path snapshotFile() const;
    std::filesystem::path historyFile() const;
    std::string dayKey(int daysFromToday) const;
    void loadDailyPeaks();
    void loadSnapshot();
    void saveSnapshot(const ClaudeUsageStats& stats) const;
    void recordDailyPeak(std::optional<double> percent);
    void checkThresholds(const ClaudeUsageStats& stats);
    void startBillingDetection();

    Options options_;
    Clock& clock_;
    UsageAlertNotifier notifications_;
    std::optional<ClaudeUsageStats> stats_;
    std::optional<UsageAlert> alert_;
    bool awaitingFirstData_ = true;
    AgentBillingMode billingMode_;
    std::map<std::string, double> dailyPeaks_;
    bool historyWritable_ = true;   // false while usage-history.json could not be used
    bool snapshotWritable_ = true;  // false while usage-snapshot.json could not be used
    std::optional<TimerId> timer_;
    std::optional<WallTime> lastBillingModeRefresh_;
    bool detectionRunning_ = false;
    std::map<std::string, std::pair<WallTime, std::int64_t>> perSessionCtxCache_;
    std::unique_ptr<SerialQueue> readQueue_;     // capture reads, one after the other
    std::unique_ptr<SerialQueue> billingQueue_;  // billing detections
};

}  // namespace kh
