/*
 * Two independent recorders, each gated by its stored configuration: analytics events need a
 * project key and no opt-out, error reports need a started client. Both gates are checked on
 * arrival, and what they turn away is lost, not held back.
 */
#pragma once
// Recording doubles of the analytics and crash-report clients. Like the real ones, they record
// nothing without a key.

#include <vector>

#include "platform/crash_reporter.h"
#include "platform/product_analytics.h"

namespace kh {

class FakeProductAnalytics final : public ProductAnalytics {
public:
    struct Event {
        std::string distinctId;
        std::string name;
        nlohmann::json properties;
    };
    ProductAnalyticsConfig config;
    std::string distinctId;
    std::vector<Event> events;
    bool optedOut = false;

    // Leaves optedOut as it is; here only optIn(), optOut() or the test changes it.
    void configure(const ProductAnalyticsConfig& c) override { config = c; }
    bool isConfigured() const override { return !config.projectKey.empty(); }
    // Accepted before configuration too, and applies only to events captured afterwards.
    void identify(const std::string& id) override { distinctId = id; }
    void capture(const std::string& event, const nlohmann::json& properties) override {
        if (isConfigured() && !optedOut) events.push_back({distinctId, event, properties});
    }
    void optIn() override { optedOut = false; }
    void optOut() override { optedOut = true; }
    bool isOptedOut() const override { return optedOut; }
};

class FakeCrashReporter final : public CrashReporter {
public:
    CrashReporterConfig config;
    bool started = false;
    std::vector<ErrorReport> reports;

    void start(const CrashReporterConfig& c) override {
        config = c;
        // Starting again with an empty dsn switches recording off, while reports already taken
        // stay.
        started = !c.dsn.empty();
    }
    bool isStarted() const override { return started; }
    void captureError(const ErrorReport& report) override {
        if (started) reports.push_back(report);
    }
};

}  // namespace kh
