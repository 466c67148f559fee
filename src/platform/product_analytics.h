#pragma once
// The outside product-analytics service (events with properties). Without a project key the
// client is off: nothing is queued or sent. The client queues and delivers captured events by
// itself and sends nothing while opted out.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace kh {

// Event properties keep the order in which they were added.
using AnalyticsProperties = nlohmann::ordered_json;

enum class PersonProfiles { always, identifiedOnly, never };

struct ProductAnalyticsConfig {
    std::string projectKey;  // empty = off
    std::string host;        // ingestion host, e.g. "https://eu.i.example.com"
    bool captureApplicationLifecycleEvents = false;
    bool captureScreenViews = false;
    PersonProfiles personProfiles = PersonProfiles::identifiedOnly;
    bool optOut = false;  // the opt-out flag the client starts with
};

class ProductAnalytics {
public:
    virtual ~ProductAnalytics() = default;
    virtual void configure(const ProductAnalyticsConfig& config) = 0;
    virtual bool isConfigured() const = 0;
    virtual void identify(const std::string& distinctId) = 0;
    virtual void capture(const std::string& event, const AnalyticsProperties& properties) = 0;
    virtual void optIn() = 0;
    virtual void optOut() = 0;
    virtual bool isOptedOut() const = 0;
};

std::unique_ptr<ProductAnalytics> makeProductAnalytics();  // linux/ adapter

}  // namespace kh
