/*
 * Converts DailyTokenTotals to and from a JSON object with two members: "buckets", nested by agent
 * and then day, and "last", keyed by session. Reading is all or nothing, so one bad count discards
 * the whole document and the caller never gets partial totals.
 */
#include "usage/daily_tokens.h"

namespace kh {

namespace {

using Json = nlohmann::json;

bool readCount(const Json& v, std::int64_t& out) {
    if (!v.is_number_integer()) return false;
    // A larger unsigned value would turn negative in the signed read below: 9223372036854775807
    // passes, 9223372036854775808 is refused.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return false;
    out = v.get<std::int64_t>();
    return true;
}

}  // namespace

Json toJson(const DailyTokenTotals& t) {
    Json buckets = Json::object();
    for (const auto& [agent, days] : t.buckets) {
        Json perDay = Json::object();
        for (const auto& [day, count] : days)
            perDay[day] = count;
        buckets[agent] = perDay;
    }
    Json last = Json::object();
    for (const auto& [key, count] : t.last)
        last[key] = count;
    return Json{{"buckets", buckets}, {"last", last}};
}

std::optional<DailyTokenTotals> dailyTokenTotalsFromJson(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto buckets = v.find("buckets");
    const auto last = v.find("last");
    if (buckets == v.end() || !buckets->is_object() || last == v.end() || !last->is_object())
        return std::nullopt;
    DailyTokenTotals t;
    for (const auto& [agent, days] : buckets->items()) {
        if (!days.is_object()) return std::nullopt;
        // Created before its days are read, so an agent with an empty object keeps its entry
        // through a round trip.
        auto& perDay = t.buckets[agent];
        for (const auto& [day, count] : days.items()) {
            std::int64_t n = 0;
            if (!readCount(count, n)) return std::nullopt;
            perDay[day] = n;
        }
    }
    for (const auto& [key, count] : last->items()) {
        std::int64_t n = 0;
        if (!readCount(count, n)) return std::nullopt;
        t.last[key] = n;
    }
    return t;
}

}  // namespace kh
