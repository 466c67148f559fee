#pragma once
// Codex quota figures of one report (up to two rolling windows), how a report is read from a
// rollout "token_count" event, and the store that keeps the newest report with its account, saves
// it, forgets it when the account changes, and keeps the per-day peak history.

#include "base/clock.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kh {

struct CodexRateLimits {
    using Time = std::chrono::system_clock::time_point;

    struct Window {
        double usedPercent = 0;  // as reported, not clamped
        std::optional<std::int64_t> windowMinutes;
        std::optional<Time> resetsAt;
        bool operator==(const Window&) const = default;
    };

    std::optional<Window> primary;
    std::optional<Window> secondary;
    std::optional<std::string> planType;
    Time capturedAt{};
    std::optional<std::string> accountId;

    bool operator==(const CodexRateLimits&) const = default;

    bool hasUsageWindow() const { return primary || secondary; }
    // First window longer than one day.
    std::optional<Window> longWindow() const {
        for (const auto* w : {&primary, &secondary})
            if (*w && (*w)->windowMinutes && *(*w)->windowMinutes > 1440) return **w;
        return std::nullopt;
    }
    // First window of at most one day, or of unknown length.
    std::optional<Window> shortWindow() const {
        for (const auto* w : {&primary, &secondary})
            if (*w && (!(*w)->windowMinutes || *(*w)->windowMinutes <= 1440)) return **w;
        return std::nullopt;
    }
};

// Reads the "rate_limits" object of a rollout "token_count" event; never fails (missing or
// mistyped members leave their fields absent). `capturedAt` is the record's time.
CodexRateLimits parseCodexRateLimits(const nlohmann::json& rateLimits, CodexRateLimits::Time capturedAt);

// The snapshot file's JSON form (dates in seconds since 2001-01-01 UTC) and back; decoding needs
// "capturedAt" and each present window's "usedPercent".
nlohmann::json encodeCodexRateLimits(const CodexRateLimits& limits);
std::optional<CodexRateLimits> decodeCodexRateLimits(const nlohmann::json& value);

// The current Codex account from "auth.json" in `codexHome`: "tokens"."account_id", else
// "apikey:" + the hex SHA-256 of "OPENAI_API_KEY" (the key itself is never kept or logged).
std::optional<std::string> codexCurrentAccountId(const std::filesystem::path& codexHome);

// "yyyy-MM-dd" of `t` in the local time zone.
// For tests: the day key of a time.
std::string codexDayKey(std::chrono::system_clock::time_point t);

// The newest quota report, its files and the daily peaks. Main thread only.
class CodexRateLimitStore {
public:
    struct Options {
        std::filesystem::path folder;     // holds the snapshot and history files (the app's data folder)
        std::filesystem::path codexHome;  // holds "auth.json"
        // Whether Codex is billed by subscription for a plan type; peaks are recorded only then.
        std::function<bool(const std::optional<std::string>& planType)> isSubscription;
    };
    static constexpr const char* kSnapshotFile = "codex-usage-snapshot.json";
    static constexpr const char* kHistoryFile = "codex-usage-history.json";

    CodexRateLimitStore(Clock& clock, Options options);

    const std::optional<CodexRateLimits>& latestRateLimits() const { return latest_; }
    const std::map<std::string, double>& dailyPeaks() const { return dailyPeaks_; }

    void loadUsageSnapshot();
    void loadDailyPeaks();
    void saveUsageSnapshot(const CodexRateLimits& limits);
    void recordDailyPeak(std::optional<double> percent);
    // Peaks of the last seven days, oldest first; entry 6 is today.
    std::array<std::optional<double>, 7> last7DayPeaks() const;
    // The rate-limit step at the end of a scan; true when `latestRateLimits` changed.
    bool updateLatestRateLimits(const std::optional<CodexRateLimits>& newest, CodexRateLimits::Time now);

private:
    std::filesystem::path snapshotPath() const { return options_.folder / kSnapshotFile; }
    std::filesystem::path historyPath() const { return options_.folder / kHistoryFile; }
    void writeHistory();

    Clock& clock_;
    Options options_;
    std::optional<CodexRateLimits> latest_;
    std::map<std::string, double> dailyPeaks_;
    bool snapshotWritable_ = true;  // false while the snapshot file could not be used
    bool historyWritable_ = true;   // false while the history file could not be used
};

}  // namespace kh
