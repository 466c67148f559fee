#pragma once
// The day-by-day token and cost history of the two coding agents (Claude Code and Codex), computed
// in-process from their own history files with the counting rules of the pinned report tools
// (ccusage 18.0.11 and @ccusage/codex 18.0.11, kept in tools/ccusage as the reference for tests and
// the benchmark). The files are read incrementally on a worker thread: a fetch reads only what was
// appended since the one before; the state survives restarts in a state file.

#include "usage/local_ai_usage_snapshot.h"
#include "usage/pricing.h"
#include "usage/usage_day_row.h"
#include "usage/usage_ledger.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kh {

class SerialQueue;

struct LocalAIUsageError {
    enum class Kind { helperFailed, helperMissing, helperTimedOut, invalidOutput };
    Kind kind = Kind::invalidOutput;
    std::string detail;  // helperFailed only

    bool operator==(const LocalAIUsageError&) const = default;
    // The user-facing, translated message.
    std::string message() const;
};

struct LocalAIUsageFetch {
    std::optional<LocalAIUsageSnapshot> snapshot;
    std::optional<LocalAIUsageError> error;  // set exactly when snapshot is absent
};

class LocalAIUsageService {
public:
    using Time = std::chrono::system_clock::time_point;

    struct Options {
        // Where the incremental state is kept between runs; empty: memory only.
        std::filesystem::path stateFile;
        // The history folders; absent: read from the environment at every fetch.
        std::optional<UsageLedger::Roots> roots;
        // The IANA time zone of the calendar days; empty: the system's at every fetch.
        std::string timeZoneId;
        // The application's price catalogue, asked on the calling thread at every fetch; empty:
        // the built-in prices.
        std::function<PricingCatalog()> prices;
        UsageLedger::Limits limits;
    };

    explicit LocalAIUsageService(Options options = {});
    ~LocalAIUsageService();
    LocalAIUsageService(const LocalAIUsageService&) = delete;
    LocalAIUsageService& operator=(const LocalAIUsageService&) = delete;

    void setPrices(std::function<PricingCatalog()> prices) { options_.prices = std::move(prices); }

    // History of today and the `days` − 1 days before it; capturedAt = now. Never fails: files that
    // cannot be read are left out (and logged).
    QCoro::Task<LocalAIUsageFetch> fetch(int days, Time now);

    // Start date written yyyyMMdd in the local time zone: now plus 1 − max(days, 1) days.
    static std::string sinceDate(int days, Time now);
    static std::string localTimeZoneId();

    // The snapshot of daily rows, (agent id, rows) in order, with the rules the report tools'
    // output is read with (cost, counts, unpriced models); agents other than "claude" and "codex"
    // are skipped.
    static LocalAIUsageSnapshot snapshotFromRows(
        const std::vector<std::pair<std::string, std::vector<UsageDayRow>>>& sources, Time capturedAt);
    // For tests (the reports' reader and merger, without running the tools): the rows of one report
    // of the tools ({"daily": [...]}); absent when it does not read (a required key missing, a
    // value of the wrong type anywhere).
    static std::optional<std::vector<UsageDayRow>> parseReport(std::string_view json);
    // For tests: both reports merged, as snapshotFromRows; any unreadable report fails the whole
    // with invalidOutput.
    static LocalAIUsageFetch parse(const std::vector<std::pair<std::string, std::string>>& sources,
                                   Time capturedAt);

private:
    struct Worker;
    Options options_;
    std::shared_ptr<Worker> worker_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace kh
