/*
 * Decides which usage events reach the analytics client and adds the common properties to them.
 * configure must run first: it sets up the client, applies the stored switch and sends an hour
 * left over from an earlier run. After that, counters collect in the hourly store until the hour
 * changes, while snapshots are compared with the signature and time kept in the settings. The
 * debug probe takes its own path and posts directly over HTTP.
 */
#include "analytics/analytics_client.h"

#include "analytics/analytics_debug_probe.h"
#include "analytics/analytics_support.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/json_util.h"
#include "base/settings.h"

#include <QSysInfo>

#include <cstdlib>

namespace kh {

namespace {

constexpr const char* kEnabledKey = "analyticsEnabled";
constexpr const char* kInstallIdKey = "analyticsInstallId";
constexpr double kSnapshotInterval = 86'400.0;

// The event name is part of the key, so each kind of snapshot has its own signature and time.
std::string snapshotKey(const std::string& event, const char* field) {
    return "analyticsSnapshot." + event + "." + field;
}

double secondsSince1970(WallTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Adds `own` over `base`: an event's own value wins over a common one under the same key.
AnalyticsProperties merged(AnalyticsProperties base, const AnalyticsProperties& own) {
    for (const auto& [key, value] : own.items())
        base[key] = value;
    return base;
}

// A missing or non-numeric part reads as 0: "14.5" gives 14 and 5, "11" gives 11 and 0.
int versionPart(const QStringList& parts, qsizetype index) {
    return index < parts.size() ? parts[index].toInt() : 0;
}

}  // namespace

AnalyticsAppInfo AnalyticsAppInfo::current(std::string appVersion, std::string build) {
    AnalyticsAppInfo info;
    info.appVersion = std::move(appVersion);
    info.build = std::move(build);
    const QStringList parts = QSysInfo::productVersion().split(QLatin1Char('.'));
    info.osMajor = versionPart(parts, 0);
    info.osMinor = versionPart(parts, 1);
    info.arch = QSysInfo::currentCpuArchitecture().toStdString();
    return info;
}

bool AnalyticsClient::debugProbeRequested() {
    const char* value = std::getenv(debugProbeVariable);
    return value && std::string_view(value) == "1";
}

// The settings, client and clock are held by reference and must outlive this object; the hourly
// store works on the same settings.
AnalyticsClient::AnalyticsClient(SettingsStore& settings, ProductAnalytics& client, Clock& clock,
                                 Options options)
    : settings_(settings), client_(client), clock_(clock), options_(std::move(options)), hourly_(settings) {}

void AnalyticsClient::configure() {
    if (configured_) return;
    // Set before the work starts, so a repeated call returns at once.
    configured_ = true;
    ProductAnalyticsConfig config;
    config.projectKey = options_.projectKey;
    config.host = options_.host;
    config.captureApplicationLifecycleEvents = false;
    config.captureScreenViews = false;
    config.personProfiles = PersonProfiles::identifiedOnly;
    // Hands over the stored choice with the configuration, so the client does not have to wait for
    // setEnabled below to learn of an opt-out.
    config.optOut = !isEnabled();
    client_.configure(config);
    // Runs after the client is configured because it opts in and identifies through it. It also
    // writes the switch back, so an absent setting is stored as on from here.
    setEnabled(isEnabled());
    flushHourlyStatsIfNeeded(clock_.now());
    if (options_.debugProbe) runDebugProbe();
}

bool AnalyticsClient::isEnabled() const {
    const auto stored = settings_.raw(kEnabledKey);
    // Only a stored Boolean false turns analytics off; a text or a number under the key reads as
    // on.
    return !(stored && stored->is_boolean()) || stored->get<bool>();
}

bool AnalyticsClient::active() const {
    return !options_.projectKey.empty() && isEnabled();
}

void AnalyticsClient::setEnabled(bool enabled) {
    settings_.set(kEnabledKey, enabled);
    if (!enabled) {
        // Counts gathered so far are discarded, not sent, when the user switches off.
        hourly_.clear();
        client_.optOut();
        return;
    }
    client_.optIn();
    // Without a project key nothing is identified: no identifier is created for a service that
    // is never reached.
    if (options_.projectKey.empty()) return;
    // Must be read before installationHash, which creates the identifier; afterwards every start
    // would look like a repeated one and "app_install" would never be sent.
    const bool existed = settings_.optionalString(kInstallIdKey).has_value();
    client_.identify(installationHash());
    if (!existed && isEnabled()) capture("app_install", {});
}

// An empty stored text counts as missing. A new identifier is stored before it is hashed, so later
// calls return the same hash.
std::string AnalyticsClient::installationHash() {
    auto id = settings_.optionalString(kInstallIdKey);
    if (!id || id->empty()) {
        id = makeUuid();
        settings_.set(kInstallIdKey, *id);
    }
    return AnalyticsSupport::sha256Hex(*id);
}

void AnalyticsClient::recordHourlyStat(std::string_view key, std::int64_t delta) {
    recordHourlyStat(key, delta, clock_.now());
}

void AnalyticsClient::recordHourlyStat(std::string_view key, std::int64_t delta, WallTime now) {
    if (!active() || !HourlyStats::isCounter(key)) return;
    // The old hour goes out before the new count is added. With counts stored for 14:00, a call at
    // 15:02 first sends those and then starts the 15:00 hour with `delta`.
    flushHourlyStatsIfNeeded(now);
    hourly_.add(key, delta, now);
}

void AnalyticsClient::flushHourlyStatsIfNeeded(WallTime now) {
    if (hourly_.isDue(now)) flush();
}

void AnalyticsClient::flush() {
    // Checked before the stored hour is taken, so nothing is taken while analytics is off.
    if (!active()) return;
    const auto hour = hourly_.take();
    // An hour without a count above zero produces no event.
    if (!hour || !hour->anyAboveZero() || !active()) return;
    AnalyticsProperties properties = AnalyticsProperties::object();
    properties["hour_bucket"] = hour->bucket;
    for (const auto& [name, count] : hour->counters)
        properties[name] = count;
    capture("app_hourly_stats", properties);
}

// A changed signature is sent at once, whatever the time. An unchanged one waits: last sent at
// 1000 s, it is skipped at 87400 s (86400 elapsed) and sent at 87401 s. A missing or non-numeric
// time also leads to sending.
void AnalyticsClient::captureSnapshot(const std::string& event, const std::string& signature,
                                      const AnalyticsProperties& properties) {
    if (!active()) return;
    const auto lastAt = settings_.raw(snapshotKey(event, "lastAt"));
    const auto lastSignature = settings_.optionalString(snapshotKey(event, "signature"));
    const double now = secondsSince1970(clock_.now());
    if (lastSignature && *lastSignature == signature && lastAt && lastAt->is_number()) {
        const double elapsed = now - lastAt->get<double>();
        if (elapsed <= kSnapshotInterval) return;  // a clock set back (negative) skips too
    }
    capture(event, properties);
    // Time and signature are stored together after each send, as the next call needs both to skip.
    settings_.set(snapshotKey(event, "lastAt"), now);
    settings_.set(snapshotKey(event, "signature"), signature);
}

AnalyticsProperties AnalyticsClient::commonProperties() const {
    AnalyticsProperties p = AnalyticsProperties::object();
    // Taken when the event is built, not when the client transmits it.
    p["uploaded_at_utc"] = iso8601Millis(clock_.now());
    p["app_version"] = options_.app.appVersion;
    p["build"] = options_.app.build;
    p["channel"] = "website_dmg";
    p["macos_major"] = options_.app.osMajor;
    p["macos_minor"] = options_.app.osMinor;
    p["arch"] = options_.app.arch;
    return p;
}

void AnalyticsClient::capture(const std::string& event, const AnalyticsProperties& properties) {
    client_.capture(event, merged(commonProperties(), properties));
}

void AnalyticsClient::runDebugProbe() {
    // Asked for by whoever started the process, so it runs with analytics on or off; it posts
    // straight to the ingestion host, not through the client, and creates the identifier it needs.
    if (!options_.probeHttp) return;
    const auto url = analytics_probe::endpoint(options_.host);
    if (!url) return;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["api_key"] = options_.projectKey;
    body["distinct_id"] = installationHash();
    body["event"] = "app_debug_probe";
    AnalyticsProperties source = AnalyticsProperties::object();
    source["source"] = "kestreliahost_debug";
    body["properties"] = merged(commonProperties(), source);
    std::string text;
    try {
        // Strict handling throws on text that is not valid UTF-8; the probe is then dropped before
        // its first log line.
        text = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    analytics_probe::appendLog(options_.probeLog, "start endpoint=" + *url);
    // The returned task is not awaited. QCoro starts a coroutine at once and lets it run on after
    // its task object is gone.
    [[maybe_unused]] auto task =
        analytics_probe::post(options_.probeHttp, *url, std::move(text), options_.probeLog);
}

}  // namespace kh
