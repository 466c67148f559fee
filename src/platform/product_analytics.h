#pragma once
// The outside product-analytics service (events with properties). Without a project key the
// client is off: nothing is queued or sent.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace kh {

struct ProductAnalyticsConfig {
    std::string projectKey;  // empty = off
    std::string host;        // ingestion host, e.g. "https://eu.i.example.com"
};

class ProductAnalytics {
public:
    virtual ~ProductAnalytics() = default;
    virtual void configure(const ProductAnalyticsConfig& config) = 0;
    virtual bool isConfigured() const = 0;
    virtual void identify(const std::string& distinctId) = 0;
    virtual void capture(const std::string& event, const nlohmann::json& properties) = 0;
    virtual void optIn() = 0;
    virtual void optOut() = 0;
    virtual bool isOptedOut() const = 0;
};

std::unique_ptr<ProductAnalytics> makeProductAnalytics();  // linux/ adapter

}  // namespace kh
