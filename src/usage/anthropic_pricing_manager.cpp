/*
 * Wraps a PricingFetchCycle, which holds the catalogue and does the fetching, and turns its
 * notifications into Qt signals. Construction prepares the cache folder and the starting prices
 * first, then attaches the observer, and only then sets up the refresh and the timer.
 */
#include "usage/anthropic_pricing_manager.h"

#include "base/app_paths.h"

#include <QPointer>

#include <system_error>

namespace kh {

AnthropicPricingManager::AnthropicPricingManager(HttpClient& http, Options options, QObject* parent)
    : QObject(parent) {
    Clock& clock = options.clock ? *options.clock : Clock::instance();
    const std::filesystem::path folder =
        options.dataFolder.empty() ? AppPaths::dataDir() : options.dataFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a failure shows later as a missing cache
    cacheFile_ = folder / kCacheFileName;
    std::vector<std::string> sources = options.sources;
    if (sources.empty()) sources = {kPrimaryURL, kFallbackURL};
    cycle_ = std::make_unique<PricingFetchCycle>(http, clock, cacheFile_, std::move(sources),
                                                 PricingFetchCycle::startingCatalog(cacheFile_));
    // QPointer turns null once the manager is destroyed, so a late callback returns instead of
    // touching a dead object.
    QPointer<AnthropicPricingManager> self(this);
    cycle_->setObserver([self](bool catalogChanged) {
        if (!self) return;
        if (catalogChanged) emit self->catalogChanged();
        emit self->fetchStateChanged();
    });
    // Without refreshAtStart the manager keeps its starting prices until someone calls
    // refreshIfStale.
    if (!options.refreshAtStart) return;
    // The start-up refresh runs as its own task on the main thread; construction does not wait.
    clock.singleShot(Millis(0), [self] {
        if (self) self->cycle_->refreshIfStale();
    });
    cycle_->scheduleTimer();
}

AnthropicPricingManager::~AnthropicPricingManager() = default;

}  // namespace kh
