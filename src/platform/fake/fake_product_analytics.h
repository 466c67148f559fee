#pragma once
// Recording double of the analytics client. Like the real one, it records nothing without a key.

#include <vector>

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

    void configure(const ProductAnalyticsConfig& c) override { config = c; }
    bool isConfigured() const override { return !config.projectKey.empty(); }
    void identify(const std::string& id) override { distinctId = id; }
    void capture(const std::string& event, const nlohmann::json& properties) override {
        if (isConfigured() && !optedOut) events.push_back({distinctId, event, properties});
    }
    void optIn() override { optedOut = false; }
    void optOut() override { optedOut = true; }
    bool isOptedOut() const override { return optedOut; }
};

}  // namespace kh
