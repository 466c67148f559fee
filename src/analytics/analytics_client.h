#pragma once
// The one place that talks to the product-analytics service: configures it at start-up, keeps the
// user's switch ("analyticsEnabled"), identifies the installation by the SHA-256 of a random
// identifier ("analyticsInstallId", which never leaves the machine), reports the first start of an
// installation, sends the state snapshots at most once a day unless they change, and aggregates
// the nine usage counters per clock hour into one "app_hourly_stats" event.
//
// Without a project key analytics is off whatever the switch says: no identifier is created,
// nothing is counted, queued or sent. Events carry counts, flags, labels, versions and the hashed
// identifier only. Main thread only.

#include "analytics/hourly_stats.h"
#include "base/clock.h"
#include "platform/product_analytics.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kh {

class HttpClient;
class SettingsStore;

// The facts of the common properties.
struct AnalyticsAppInfo {
    std::string appVersion;
    std::string build;
    int osMajor = 0;
    int osMinor = 0;
    std::string arch;
    // This application and system, with the given version texts.
    static AnalyticsAppInfo current(std::string appVersion, std::string build);
};

class AnalyticsClient {
public:
    struct Options {
        std::string projectKey;  // empty: analytics off
        std::string host;        // the ingestion host
        AnalyticsAppInfo app;
        // The developer probe: asked for at start-up (the environment variable below set to
        // exactly "1"), sent with `probeHttp`, answered into `probeLog`.
        bool debugProbe = false;
        std::shared_ptr<HttpClient> probeHttp;
        std::filesystem::path probeLog = "/tmp/klh-analytics-debug.log";
    };
    static constexpr const char* debugProbeVariable = "KLH_ANALYTICS_DEBUG_PROBE";
    static bool debugProbeRequested();  // the variable holds exactly "1"

    AnalyticsClient(SettingsStore& settings, ProductAnalytics& client, Clock& clock, Options options);

    // Once per process; later calls do nothing.
    void configure();
    bool isConfigured() const { return configured_; }

    // The user's switch: absent or not a Boolean reads as on.
    bool isEnabled() const;
    void setEnabled(bool enabled);

    // Adds `delta` to one of the nine counters of the current hour. Nothing while analytics is off
    // or for another name.
    void recordHourlyStat(std::string_view key, std::int64_t delta = 1);
    void recordHourlyStat(std::string_view key, std::int64_t delta, WallTime now);
    // Sends the stored hour when `now` lies in another hour (called by the hourly tick too).
    void flushHourlyStatsIfNeeded(WallTime now);

    // Sends a state snapshot unless the same signature was sent at most 24 hours ago.
    void captureSnapshot(const std::string& event, const std::string& signature,
                         const AnalyticsProperties& properties);

    // The seven properties every event carries.
    AnalyticsProperties commonProperties() const;
    // The SHA-256 hex of the installation identifier, which is created when missing.
    std::string installationHash();

private:
    // The switch is on and a project key is configured.
    bool active() const;
    void flush();
    void capture(const std::string& event, const AnalyticsProperties& properties);
    void runDebugProbe();

    SettingsStore& settings_;
    ProductAnalytics& client_;
    Clock& clock_;
    Options options_;
    HourlyStats hourly_;
    bool configured_ = false;
};

}  // namespace kh
