// Product analytics on Linux: no transport is built, so nothing is ever sent.

#include "base/debug_log.h"
#include "platform/product_analytics.h"

namespace kh {
namespace {

// No analytics transport is built: with or without a key nothing is sent.
class OffProductAnalytics final : public ProductAnalytics {
public:
    void configure(const ProductAnalyticsConfig& config) override {
        if (!config.projectKey.empty())
            debugLog("[Analytics] no analytics transport on this platform; events are dropped");
    }
    bool isConfigured() const override { return false; }
    void identify(const std::string&) override {}
    void capture(const std::string&, const nlohmann::json&) override {}
    void optIn() override { optedOut_ = false; }
    void optOut() override { optedOut_ = true; }
    bool isOptedOut() const override { return optedOut_; }

private:
    bool optedOut_ = false;
};

}  // namespace

std::unique_ptr<ProductAnalytics> makeProductAnalytics() {
    return std::make_unique<OffProductAnalytics>();
}

}  // namespace kh
