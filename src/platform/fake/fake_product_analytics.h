/*
 * Keeps the configuration, the current identity and the opt-out flag, and consults all three at
 * the moment of capture. An event that arrives while capture is off is dropped, not queued for
 * later.
 */
#pragma once
// Recording double of the analytics client. Like the real one, it records nothing without a key
// and nothing while opted out.

#include <vector>

#include "platform/product_analytics.h"

namespace kh {

class FakeProductAnalytics final : public ProductAnalytics {
public:
    struct Event {
        std::string distinctId;
        std::string name;
        AnalyticsProperties properties;
    };
    ProductAnalyticsConfig config;
    int configureCalls = 0;
    std::string distinctId;
    std::vector<std::string> identifyCalls;
    std::vector<Event> events;
    bool optedOut = false;

    void configure(const ProductAnalyticsConfig& c) override {
        config = c;
        // Configuring overrides any earlier optIn() or optOut() with the choice in the config.
        optedOut = c.optOut;
        ++configureCalls;
    }
    bool isConfigured() const override { return !config.projectKey.empty(); }
    void identify(const std::string& id) override {
        distinctId = id;
        identifyCalls.push_back(id);
    }
    void capture(const std::string& event, const AnalyticsProperties& properties) override {
        // The identity is copied into the event, so a later identify() leaves recorded events
        // under the old one.
        if (isConfigured() && !optedOut) events.push_back({distinctId, event, properties});
    }
    void optIn() override { optedOut = false; }
    void optOut() override { optedOut = true; }
    bool isOptedOut() const override { return optedOut; }
};

}  // namespace kh
