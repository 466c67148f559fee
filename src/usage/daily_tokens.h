#pragma once
// Stored form of the per-agent, per-day token totals built from cumulative session counts.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kh {

struct DailyTokenTotals {
    // agent key ("claude", "codex") -> day "yyyy-MM-dd" -> tokens added that day
    std::map<std::string, std::map<std::string, std::int64_t>> buckets;
    // "<agent key>|<session key>" -> last cumulative count seen
    std::map<std::string, std::int64_t> last;

    bool operator==(const DailyTokenTotals&) const = default;
};

nlohmann::json toJson(const DailyTokenTotals& totals);
// Both keys required, every count an integer; otherwise nothing.
std::optional<DailyTokenTotals> dailyTokenTotalsFromJson(const nlohmann::json& value);

}  // namespace kh
