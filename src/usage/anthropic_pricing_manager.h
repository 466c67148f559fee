#pragma once
// The application's model price catalogue: the cached or built-in prices at once, a refresh from
// the vendor's pricing pages shortly after start-up when they are a day old, and a daily check.
// Observers hear every new catalogue through catalogChanged. Main thread only.

#include <QObject>

#include "base/clock.h"
#include "usage/pricing_fetch.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kh {

class HttpClient;

class AnthropicPricingManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kCacheFileName = "pricing-cache.json";
    // The vendor's documentation pricing page, then its marketing pricing page.
    static constexpr const char* kPrimaryURL = "https://platform.claude.com/docs/en/about-claude/pricing";
    static constexpr const char* kFallbackURL = "https://www.anthropic.com/pricing";

    struct Options {
        Clock* clock = nullptr;            // Clock::instance() when null
        std::filesystem::path dataFolder;  // AppPaths::dataDir() when empty
        std::vector<std::string> sources;  // kPrimaryURL, kFallbackURL when empty
        bool refreshAtStart = true;        // the start-up refresh and the daily timer
    };

    // Loads the cache (else the built-in prices), starts the start-up refresh without waiting for
    // it and installs the daily timer.
    AnthropicPricingManager(HttpClient& http, Options options, QObject* parent = nullptr);
    ~AnthropicPricingManager() override;

    const PricingCatalog& catalog() const { return cycle_->catalog(); }
    bool isFetching() const { return cycle_->isFetching(); }
    const std::optional<std::string>& lastFetchError() const { return cycle_->lastFetchError(); }
    int consecutiveFailureDays() const { return cycle_->consecutiveFailureDays(); }
    const std::filesystem::path& cacheFile() const { return cacheFile_; }

    QCoro::Task<void> refreshIfStale() { return cycle_->refreshIfStale(); }

signals:
    void catalogChanged();
    // isFetching, lastFetchError or consecutiveFailureDays changed.
    void fetchStateChanged();

private:
    std::filesystem::path cacheFile_;
    std::unique_ptr<PricingFetchCycle> cycle_;
};

}  // namespace kh
