#pragma once
// Turns repeated readings of each agent session's cumulative token count into per-agent totals
// per local calendar day, kept in a small JSON file across restarts.

#include "usage/daily_tokens.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kh {

class Clock;

class DailyTokenAccumulator {
public:
    static constexpr const char* kFileName = "usage-daily-tokens.json";

    // Loads `file` (missing: empty totals; one that cannot be used starts empty too, see OwnedFile:
    // moved aside, or left as it is and then never written in this run). Main thread only; no lock.
    DailyTokenAccumulator(std::filesystem::path file, const Clock& clock);

    // The process-wide instance over AppPaths::dataDir()/usage-daily-tokens.json.
    static DailyTokenAccumulator& shared();

    // A session's first reading only sets its baseline; later increases are added to today.
    void record(const std::string& agentKey, const std::string& sessionKey, std::int64_t cumulativeTokens);
    std::int64_t todayTokens(const std::string& agentKey) const;

    const DailyTokenTotals& totals() const { return totals_; }

private:
    std::string dayString(int daysFromToday) const;
    void save() const;

    std::filesystem::path file_;
    const Clock& clock_;
    DailyTokenTotals totals_;
    bool mayWrite_ = true;
};

}  // namespace kh
