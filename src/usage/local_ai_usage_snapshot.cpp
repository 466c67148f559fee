/*
 * Answers questions about a snapshot of daily usage, such as one agent's totals or a trend, and
 * converts it to and from JSON. The queries turn the given time into the start of its local day
 * and step from there by calendar date. Integer token sums stop at INT64_MAX instead of wrapping.
 * A cost is given only when no entry behind it names an unpriced model, so callers must handle its
 * absence.
 */
#include "usage/local_ai_usage_snapshot.h"

#include <QDateTime>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kh {

namespace {

using Time = LocalAIUsageSnapshot::Time;
using Json = nlohmann::json;

constexpr double kReferenceEpoch = 978'307'200.0;  // 2001-01-01 00:00:00 UTC in Unix seconds

QDateTime local(Time t) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(), Qt::LocalTime);
}
Time fromQt(const QDateTime& d) {
    return Time(std::chrono::milliseconds(d.toMSecsSinceEpoch()));
}

Time startOfDay(Time t) {
    return fromQt(local(t).date().startOfDay(Qt::LocalTime));
}

// Steps by calendar date rather than by 24 hours, so the result is still the start of a local day
// across a clock change, where a day lasts 23 or 25 hours.
std::optional<Time> addDays(Time dayStart, int days) {
    const QDateTime d = local(dayStart).date().addDays(days).startOfDay(Qt::LocalTime);
    if (!d.isValid()) return std::nullopt;
    return fromQt(d);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

struct Window {
    Time start, end;
    // Both ends are included because end is the start of the last day, not its close. Times are
    // compared as given, so a day's date has to be its local midnight to match.
    bool contains(Time t) const { return t >= start && t <= end; }
};

// Seven days run from addDays(end, -6) to end, which makes seven day starts. A count below 1 is
// treated as 1, and a start that cannot be computed shrinks the window to the last day.
Window windowOf(Time endingAt, int days) {
    const Time end = startOfDay(endingAt);
    return {addDays(end, 1 - std::max(days, 1)).value_or(end), end};
}

std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? INT64_MAX : out;
}

double toReference(Time t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count() - kReferenceEpoch;
}
std::optional<Time> fromReference(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    const double unix = v.get<double>() + kReferenceEpoch;
    if (!std::isfinite(unix) || std::fabs(unix) > 1e12) return std::nullopt;
    return Time(std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(unix)));
}

bool readInt(const Json& obj, const char* key, std::int64_t& out) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return false;
    // An unsigned value above INT64_MAX would turn negative in the signed read, so it is refused.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return false;
    out = it->get<std::int64_t>();
    return true;
}

}  // namespace

// One unpriced model makes the day's cost unknown, since a partial sum would pass for the full
// price. A day with no agents costs 0.
std::optional<double> LocalAIUsageSnapshot::Day::estimatedCost() const {
    double sum = 0;
    for (const auto& a : agents) {
        if (!a.unpricedModels.empty()) return std::nullopt;
        sum += a.estimatedCost;
    }
    return sum;
}

std::optional<LocalAIUsageSnapshot::Day> LocalAIUsageSnapshot::day(Time at) const {
    // Both sides are reduced to the start of their day, so a time of 15:30 finds the entry dated
    // midnight.
    const Time start = startOfDay(at);
    for (const auto& d : days)
        if (startOfDay(d.date) == start) return d;
    return std::nullopt;
}

// Adds up one agent over the window, ignoring ASCII letter case in the id. Tokens are summed
// whether or not prices are known; the cost is set only if no matching entry names an unpriced
// model. An agent without entries gets a cost of 0, not an absent one.
LocalAIUsageSnapshot::AgentTotals LocalAIUsageSnapshot::totals(const std::string& agentId, Time endingAt,
                                                               int dayCount) const {
    const Window w = windowOf(endingAt, dayCount);
    const std::string id = lower(agentId);
    AgentTotals t;
    std::set<std::string> unpriced;
    double cost = 0;
    for (const auto& d : days) {
        if (!w.contains(d.date)) continue;
        for (const auto& a : d.agents) {
            if (lower(a.id) != id) continue;
            t.inputTokens = add(t.inputTokens, a.inputTokens);
            t.outputTokens = add(t.outputTokens, a.outputTokens);
            t.cacheCreationTokens = add(t.cacheCreationTokens, a.cacheCreationTokens);
            t.cacheReadTokens = add(t.cacheReadTokens, a.cacheReadTokens);
            unpriced.insert(a.unpricedModels.begin(), a.unpricedModels.end());
            cost += a.estimatedCost;
        }
    }
    t.unpricedModels.assign(unpriced.begin(), unpriced.end());
    if (unpriced.empty()) t.estimatedCost = cost;
    return t;
}

// Covers all agents and judges cost by whole days. With days costing 1.5, unknown and 2.0, the
// cost stays unset rather than 3.5, while tokens still include all three days.
LocalAIUsageSnapshot::Total LocalAIUsageSnapshot::total(Time endingAt, int dayCount) const {
    const Window w = windowOf(endingAt, dayCount);
    Total t;
    double cost = 0;
    bool costKnown = true;
    for (const auto& d : days) {
        if (!w.contains(d.date)) continue;
        for (const auto& a : d.agents)
            t.tokens = add(t.tokens, a.tokens);
        if (const auto c = d.estimatedCost())
            cost += *c;
        else
            costKnown = false;
    }
    if (costKnown) t.cost = cost;
    return t;
}

// Returns one value per day, oldest first, and at least two. For n = 7 the offsets i - (n - 1) run
// from -6 to 0. A day without an entry gives 0, so positions stay aligned with dates.
std::vector<double> LocalAIUsageSnapshot::tokenTrend(Time endingAt, int dayCount) const {
    const int n = std::max(dayCount, 2);
    const Time end = startOfDay(endingAt);
    std::vector<double> out;
    out.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        double value = 0;
        if (const auto date = addDays(end, i - (n - 1)))
            if (const auto d = day(*date))
                for (const auto& a : d->agents)
                    value += double(a.tokens);
        out.push_back(value);
    }
    return out;
}

// Filters agents but keeps every day, even one left with no agents.
LocalAIUsageSnapshot LocalAIUsageSnapshot::limited(const std::set<std::string>& agentIds) const {
    std::set<std::string> ids;
    for (const auto& id : agentIds)
        ids.insert(lower(id));
    LocalAIUsageSnapshot out;
    out.capturedAt = capturedAt;
    for (const auto& d : days) {
        Day kept{d.date, {}};
        for (const auto& a : d.agents)
            if (ids.count(lower(a.id))) kept.agents.push_back(a);
        out.days.push_back(std::move(kept));
    }
    return out;
}

// Stops at the first day whose sum is not zero. A snapshot that has days but only zero counts is
// therefore shown by the manager as empty.
bool LocalAIUsageSnapshot::hasTokens() const {
    for (const auto& d : days) {
        std::int64_t sum = 0;
        for (const auto& a : d.agents)
            sum = add(sum, a.tokens);
        if (sum != 0) return true;
    }
    return false;
}

Json toJson(const LocalAIUsageSnapshot& s) {
    Json days = Json::array();
    for (const auto& d : s.days) {
        Json agents = Json::array();
        for (const auto& a : d.agents)
            agents.push_back(Json{{"id", a.id},
                                  {"tokens", a.tokens},
                                  {"estimatedCost", a.estimatedCost},
                                  {"unpricedModels", a.unpricedModels},
                                  {"inputTokens", a.inputTokens},
                                  {"outputTokens", a.outputTokens},
                                  {"cacheCreationTokens", a.cacheCreationTokens},
                                  {"cacheReadTokens", a.cacheReadTokens}});
        days.push_back(Json{{"date", toReference(d.date)}, {"agents", agents}});
    }
    return Json{{"days", days}, {"capturedAt", toReference(s.capturedAt)}};
}

// Accepts a snapshot whole or not at all: a missing field, a wrong type or an unusable date gives
// nothing, and the manager then rejects the cache file. Empty arrays are accepted, and members not
// read here are ignored.
std::optional<LocalAIUsageSnapshot> localAIUsageSnapshotFromJson(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto days = v.find("days");
    const auto captured = v.find("capturedAt");
    if (days == v.end() || !days->is_array() || captured == v.end()) return std::nullopt;
    LocalAIUsageSnapshot s;
    const auto capturedAt = fromReference(*captured);
    if (!capturedAt) return std::nullopt;
    s.capturedAt = *capturedAt;
    for (const auto& d : *days) {
        if (!d.is_object() || !d.contains("date") || !d.contains("agents") || !d["agents"].is_array())
            return std::nullopt;
        const auto date = fromReference(d["date"]);
        if (!date) return std::nullopt;
        LocalAIUsageSnapshot::Day day{*date, {}};
        for (const auto& a : d["agents"]) {
            LocalAIUsageSnapshot::Agent agent;
            if (!a.is_object() || !a.contains("id") || !a["id"].is_string() || !a.contains("estimatedCost") ||
                !a["estimatedCost"].is_number() || !a.contains("unpricedModels") ||
                !a["unpricedModels"].is_array())
                return std::nullopt;
            agent.id = a["id"].get<std::string>();
            agent.estimatedCost = a["estimatedCost"].get<double>();
            for (const auto& m : a["unpricedModels"]) {
                if (!m.is_string()) return std::nullopt;
                agent.unpricedModels.push_back(m.get<std::string>());
            }
            if (!readInt(a, "tokens", agent.tokens) || !readInt(a, "inputTokens", agent.inputTokens) ||
                !readInt(a, "outputTokens", agent.outputTokens) ||
                !readInt(a, "cacheCreationTokens", agent.cacheCreationTokens) ||
                !readInt(a, "cacheReadTokens", agent.cacheReadTokens))
                return std::nullopt;
            day.agents.push_back(std::move(agent));
        }
        s.days.push_back(std::move(day));
    }
    return s;
}

}  // namespace kh
