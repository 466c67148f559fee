/*
 * Adds up counts in the settings store under one stored hour and hands that hour over on request.
 * The first add fixes the bucket, and later adds go to the same counters until take or clear
 * removes them. add does not compare hours, so a caller has to check isDue and take the old hour
 * before counting in a new one. The object keeps only a reference to the store, which must outlive
 * it.
 */
#include "analytics/hourly_stats.h"

#include "base/settings.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace kh {

namespace {

const QTimeZone& bucketZone() {
    // Looked up once. With the fixed zone, a change of the system's zone does not rename the
    // current hour: 00:30 UTC falls in hour 08 of the same day.
    static const QTimeZone zone = [] {
        QTimeZone shanghai(QByteArrayLiteral("Asia/Shanghai"));
        return shanghai.isValid() ? shanghai : QTimeZone::systemTimeZone();
    }();
    return zone;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which end
    // was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

const std::array<std::string, 9>& HourlyStats::counterNames() {
    static const std::array<std::string, 9> names = {
        "ble_connect_success_count",
        "ble_connect_failure_count",
        "recording_total_count",
        "recording_failure_count",
        "asr_total_count",
        "asr_failure_count",
        "asr_text_units",
        "injection_total_count",
        "injection_failure_count",
    };
    return names;
}

bool HourlyStats::isCounter(std::string_view key) {
    const auto& names = counterNames();
    return std::find(names.begin(), names.end(), key) != names.end();
}

std::string HourlyStats::hourBucket(WallTime t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, bucketZone());
    const QDate d = local.date();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d", d.year(), d.month(), d.day(), local.time().hour());
    return buf;
}

bool HourlyStats::Hour::anyAboveZero() const {
    return std::any_of(counters.begin(), counters.end(), [](const auto& c) { return c.second > 0; });
}

HourlyStats::HourlyStats(SettingsStore& settings) : settings_(settings) {}

std::string HourlyStats::keyOf(std::string_view name) {
    return std::string(prefix) + std::string(name);
}

std::optional<std::string> HourlyStats::storedBucket() const {
    return settings_.optionalString(keyOf("bucket"));
}

bool HourlyStats::isDue(WallTime now) const {
    const auto bucket = storedBucket();
    // Tests for a different hour, not a later one, so a clock set back also makes the bucket due.
    return bucket && *bucket != hourBucket(now);
}

void HourlyStats::add(std::string_view key, std::int64_t delta, WallTime now) {
    if (!isCounter(key)) return;
    if (!storedBucket()) settings_.set(keyOf("bucket"), hourBucket(now));
    const std::string counterKey = keyOf(key);
    settings_.set(counterKey, saturatingAdd(settings_.intValue(counterKey, 0), delta));
}

std::optional<HourlyStats::Hour> HourlyStats::take() {
    auto bucket = storedBucket();
    if (!bucket) return std::nullopt;
    Hour hour;
    hour.bucket = std::move(*bucket);
    for (const std::string& name : counterNames())
        hour.counters.emplace_back(name, settings_.intValue(keyOf(name), 0));
    // Runs after the counters are copied; a second take then finds no bucket and returns nullopt.
    clear();
    return hour;
}

void HourlyStats::clear() {
    settings_.remove(keyOf("bucket"));
    for (const std::string& name : counterNames())
        settings_.remove(keyOf(name));
}

}  // namespace kh
