/*
 * Turns the running token counts of sessions into totals per agent and local day, kept in one JSON
 * file. record adds the rise since a session's last count to today's bucket and saves; todayTokens
 * reads that bucket. If the file may not be written, the totals live in memory only. No lock is
 * taken, so calls must not overlap across threads.
 */
#include "usage/daily_token_accumulator.h"

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/json_util.h"
#include "base/owned_file.h"

#include <QDateTime>

#include <limits>
#include <memory>

namespace kh {

DailyTokenAccumulator::DailyTokenAccumulator(std::filesystem::path file, const Clock& clock)
    : file_(std::move(file)), clock_(clock) {
    OwnedFile owned(file_, 16u << 20, "[DailyTokens]");
    const auto bytes = owned.load();
    if (bytes) {
        const auto decoded = json::decodeObject(*bytes);
        auto totals = decoded.value ? dailyTokenTotalsFromJson(*decoded.value) : std::nullopt;
        if (totals)
            totals_ = std::move(*totals);
        else
            owned.reject(decoded.value ? "not the daily token totals" : decoded.error);
    }
    // Asked last, so that it covers a rejection above; after one, the totals start empty.
    mayWrite_ = owned.mayWrite();
}

DailyTokenAccumulator& DailyTokenAccumulator::shared() {
    // The accumulator keeps a reference to the clock. Statics are destroyed in reverse order, so
    // creating the clock first makes it outlive the accumulator.
    static const std::unique_ptr<Clock> clock = makeSystemClock();
    static DailyTokenAccumulator instance(AppPaths::dataDir() / kFileName, *clock);
    return instance;
}

std::string DailyTokenAccumulator::dayString(int daysFromToday) const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    QDateTime day = now.addDays(daysFromToday);
    if (!day.isValid()) day = now;
    return day.date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

void DailyTokenAccumulator::record(const std::string& agentKey, const std::string& sessionKey,
                                   std::int64_t cumulativeTokens) {
    const std::string key = agentKey + "|" + sessionKey;
    // A session's first count is only a baseline: 5000 adds nothing and 5600 then adds 600. A drop
    // to 300 sets a new baseline, from which 700 adds 400.
    std::int64_t increase = 0;
    if (const auto it = totals_.last.find(key); it != totals_.last.end()) {
        if (it->second == cumulativeTokens) return;
        // The subtraction happens inside this condition and fills increase even when nothing
        // overflows.
        if (cumulativeTokens > it->second && __builtin_sub_overflow(cumulativeTokens, it->second, &increase))
            increase = std::numeric_limits<std::int64_t>::max();
    }
    totals_.last[key] = cumulativeTokens;
    if (increase > 0) {
        auto& days = totals_.buckets[agentKey];
        auto& today = days[dayString(0)];
        if (__builtin_add_overflow(today, increase, &today)) today = std::numeric_limits<std::int64_t>::max();
        const std::string cutoff = dayString(-30);
        // Works because the keys sort by date; only this agent's days are trimmed.
        days.erase(days.begin(), days.lower_bound(cutoff));
    }
    // Saved even without an increase, since the new baseline must survive a restart for the next
    // difference to be right.
    save();
}

std::int64_t DailyTokenAccumulator::todayTokens(const std::string& agentKey) const {
    const auto agent = totals_.buckets.find(agentKey);
    if (agent == totals_.buckets.end()) return 0;
    const auto day = agent->second.find(dayString(0));
    return day == agent->second.end() ? 0 : day->second;
}

void DailyTokenAccumulator::save() const {
    // Written whole and atomically: a crash mid-write never leaves a file that loads as empty.
    if (!mayWrite_) return;
    if (const auto text = json::encode(toJson(totals_))) writePrivateFileAtomically(file_, *text);
}

}  // namespace kh
