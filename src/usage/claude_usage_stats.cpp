/*
 * Turns status-line captures into usage readings and converts readings to and from their stored
 * JSON form. readLatest walks the capture folder, has parseFile load and parse each candidate, and
 * dates the reading by the file's modification time. Reports are read leniently, with 0 for
 * missing figures as long as "rate_limits" is there, while a stored reading is refused whole if
 * one required value is missing. Nothing is kept between calls, so the functions can run on a
 * worker thread.
 */
#include "usage/claude_usage_stats.h"

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/dir_listing.h"
#include "base/file_read.h"
#include "base/json_util.h"

#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace kh {

namespace {

using Json = nlohmann::json;
using Time = ClaudeUsageStats::Time;

constexpr double kReferenceEpoch = 978'307'200.0;  // 2001-01-01 00:00:00 UTC in Unix seconds
// Seconds a system_clock time point can hold either side of 1970 (with room to spare).
constexpr double kTimeRange = 9.0e9;

std::optional<Time> fromUnixSeconds(double seconds) {
    // Converting NaN or an oversized value to integer clock ticks would be undefined. A 64-bit
    // count of nanoseconds ends near 9.22e9 seconds, so the limit fits; a time given in
    // milliseconds, such as 1.7e12, is refused.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kTimeRange) return std::nullopt;
    return Time(std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(seconds)));
}

double toUnixSeconds(Time t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// A member object of `obj`, or null (also when `obj` is null).
const Json* member(const Json* obj, std::string_view key) {
    return obj ? json::getObject(*obj, key) : nullptr;
}

double numberOr0(const Json* obj, std::string_view key) {
    if (!obj) return 0;
    const auto v = json::getNumber(*obj, key);
    // Infinities and NaN become 0 as well, so later comparisons and sums get finite numbers.
    return v && std::isfinite(*v) ? *v : 0;
}

std::int64_t integerOr0(const Json* obj, std::string_view key) {
    if (!obj) return 0;
    return json::getInt(*obj, key).value_or(0);
}

// A missing, non-numeric or out-of-range time gives none, and the manager then never treats that
// window as expired.
std::optional<Time> resetTime(const Json* window) {
    if (!window) return std::nullopt;
    const auto v = json::getNumber(*window, "resets_at");
    return v ? fromUnixSeconds(*v) : std::nullopt;
}

void putDate(Json& out, const char* key, const std::optional<Time>& t) {
    // One minute past the reference date, Unix second 978307260, is stored as 60. An absent time
    // writes no key at all, because readDate fails on a key that holds no number.
    if (t) out[key] = toUnixSeconds(*t) - kReferenceEpoch;
}

// Absent key: nothing; present key that is not a number in range: failure.
bool readDate(const Json& in, const char* key, std::optional<Time>& out) {
    if (!in.contains(key)) return true;
    const auto v = json::getNumber(in, key);
    if (!v) return false;
    out = fromUnixSeconds(*v + kReferenceEpoch);
    return out.has_value();
}

std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
    return readWholeFile(file, status_line_capture::kMaxCaptureBytes);
}

}  // namespace

// The keys must match those in claudeUsageStatsFromJson: one renamed only here would make the next
// load refuse the snapshot.
Json toJson(const ClaudeUsageStats& s) {
    Json out = Json::object();
    out["sessionUsedPercent"] = s.sessionUsedPercent;
    putDate(out, "sessionResetsAt", s.sessionResetsAt);
    out["weekUsedPercent"] = s.weekUsedPercent;
    putDate(out, "weekResetsAt", s.weekResetsAt);
    putDate(out, "lastUpdated", s.lastUpdated);
    out["contextUsedPercent"] = s.contextUsedPercent;
    out["contextRemainingPercent"] = s.contextRemainingPercent;
    out["inputTokens"] = s.inputTokens;
    out["outputTokens"] = s.outputTokens;
    out["totalCostUSD"] = s.totalCostUSD;
    out["linesAdded"] = s.linesAdded;
    out["linesRemoved"] = s.linesRemoved;
    putDate(out, "costUpdatedAt", s.costUpdatedAt);
    return out;
}

std::optional<ClaudeUsageStats> claudeUsageStatsFromJson(const Json& in) {
    if (!in.is_object()) return std::nullopt;
    ClaudeUsageStats s;
    // Both helpers report whether the key held a usable value, so the chain below stops at the
    // first gap and no half-filled reading gets out.
    const auto number = [&](const char* key, double& out) {
        const auto v = json::getNumber(in, key);
        if (v) out = *v;
        return v.has_value();
    };
    const auto integer = [&](const char* key, std::int64_t& out) {
        const auto v = json::getInt(in, key);
        if (v) out = *v;
        return v.has_value();
    };
    if (!number("sessionUsedPercent", s.sessionUsedPercent) ||
        !number("weekUsedPercent", s.weekUsedPercent) ||
        !number("contextUsedPercent", s.contextUsedPercent) ||
        !number("contextRemainingPercent", s.contextRemainingPercent) ||
        !integer("inputTokens", s.inputTokens) || !integer("outputTokens", s.outputTokens) ||
        !number("totalCostUSD", s.totalCostUSD) || !integer("linesAdded", s.linesAdded) ||
        !integer("linesRemoved", s.linesRemoved))
        return std::nullopt;
    if (!readDate(in, "sessionResetsAt", s.sessionResetsAt) ||
        !readDate(in, "weekResetsAt", s.weekResetsAt) || !readDate(in, "lastUpdated", s.lastUpdated) ||
        !readDate(in, "costUpdatedAt", s.costUpdatedAt))
        return std::nullopt;
    return s;
}

namespace status_line_capture {

std::filesystem::path defaultFolder() {
    return AppPaths::claudeDir() / ".kestreliahost" / "statusline";
}

std::optional<ClaudeUsageStats> parseReport(std::string_view bytes) {
    const auto decoded = json::decodeObject(bytes, kMaxCaptureBytes);
    if (!decoded.value) return std::nullopt;
    const Json& report = *decoded.value;
    const Json* limits = json::getObject(report, "rate_limits");
    if (!limits) return std::nullopt;
    // An empty "rate_limits" object is enough and gives zeros with no reset times. The two update
    // times stay unset, since the report's bytes alone do not supply them.
    ClaudeUsageStats s;
    // These pointers lead into decoded, which has to live until the last field is read.
    const Json* fiveHour = member(limits, "five_hour");
    const Json* sevenDay = member(limits, "seven_day");
    s.sessionUsedPercent = numberOr0(fiveHour, "used_percentage");
    s.sessionResetsAt = resetTime(fiveHour);
    s.weekUsedPercent = numberOr0(sevenDay, "used_percentage");
    s.weekResetsAt = resetTime(sevenDay);
    const Json* context = json::getObject(report, "context_window");
    s.contextUsedPercent = numberOr0(context, "used_percentage");
    s.contextRemainingPercent = numberOr0(context, "remaining_percentage");
    const Json* current = member(context, "current_usage");
    // Cached tokens count as input: 200 new, 1000 written to the cache and 30000 read from it give
    // 31200.
    s.inputTokens = saturatingAdd(saturatingAdd(integerOr0(current, "input_tokens"),
                                                integerOr0(current, "cache_creation_input_tokens")),
                                  integerOr0(current, "cache_read_input_tokens"));
    s.outputTokens = integerOr0(current, "output_tokens");
    const Json* cost = json::getObject(report, "cost");
    s.totalCostUSD = numberOr0(cost, "total_cost_usd");
    s.linesAdded = integerOr0(cost, "total_lines_added");
    s.linesRemoved = integerOr0(cost, "total_lines_removed");
    return s;
}

std::optional<ClaudeUsageStats> parseFile(const std::filesystem::path& file) {
    const auto bytes = readSmallFile(file);
    return bytes ? parseReport(*bytes) : std::nullopt;
}

std::optional<Time> plainFileModificationTime(const std::filesystem::path& path) {
    // Symbolic links are refused too, so a session's capture cannot stand for a file elsewhere.
    const auto identity = regularFileIdentity(path, LinkPolicy::refuse);
    if (!identity) return std::nullopt;
    return identity->modifiedAt;
}

std::optional<ClaudeUsageStats> readLatest(const std::filesystem::path& folder, Time now) {
    std::error_code ec;
    // A folder that is missing or cannot be opened gives no reading.
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    const Time cutoff = now - kMaxAge;
    std::optional<std::pair<ClaudeUsageStats, Time>> best;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // An error part-way ends the walk, but the best capture found so far is still returned.
        if (ec) break;
        const std::filesystem::path path = it->path();
        // Links are not followed, so the age is that of the link itself, and removing an old link
        // leaves its target alone.
        const auto status = statPath(path.string(), /*followLinks=*/false);
        if (!status) continue;
        const Time mtime = status->modifiedAt;
        // This comes before the name check, so stale entries of other names go too. An entry
        // exactly seven days old stays, and a removal that fails, as for a folder with content, is
        // passed over.
        if (mtime < cutoff) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            continue;
        }
        const std::string name = path.filename().string();
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        // Directory order is unspecified, hence the comparison. Doing it before parsing saves
        // reading older files; on equal times the first one found stays.
        if (best && mtime <= best->second) continue;
        // Only plain files are read: a FIFO or device would block the reader, a folder has no report.
        if (status->kind != FileKind::regular) continue;
        auto reading = parseFile(path);
        // A newer capture that does not parse leaves the older good one in place.
        if (!reading) continue;
        reading->lastUpdated = mtime;
        reading->costUpdatedAt = mtime;
        best.emplace(std::move(*reading), mtime);
    }
    if (!best) return std::nullopt;
    return std::move(best->first);
}

std::optional<std::int64_t> contextPercent(std::string_view bytes) {
    const auto decoded = json::decodeObject(bytes, kMaxCaptureBytes);
    if (!decoded.value) return std::nullopt;
    const Json* context = json::getObject(*decoded.value, "context_window");
    if (!context) return std::nullopt;
    const auto it = context->find("used_percentage");
    // Here a missing percentage stays distinct from 0, unlike in parseReport.
    if (it == context->end()) return std::nullopt;
    if (it->is_number_float()) {
        // Cut toward zero: 42.9 gives 42. The range check must precede the cast, which is
        // undefined outside 64 bits; the upper bound is exclusive because it is 2 to the power of
        // 63, one more than the largest integer.
        const double whole = std::trunc(it->get<double>());
        // The representable doubles strictly inside the 64-bit range.
        if (!std::isfinite(whole) || whole < -9.223372036854775808e18 || whole >= 9.223372036854775808e18)
            return std::nullopt;
        return static_cast<std::int64_t>(whole);
    }
    // Integers skip the detour through double, which would lose digits above 2 to the power of 53.
    return json::getInt(*context, "used_percentage");
}

}  // namespace status_line_capture
}  // namespace kh
