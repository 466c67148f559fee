#pragma once
// Refreshes the model price catalogue from the vendor's pricing pages (documentation page first,
// marketing page second) over the HTTP port; keeps the last good prices when every page fails.

#include "base/clock.h"
#include "usage/pricing.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kh {

class HttpClient;

struct PricingError {
    enum class Kind { httpStatus, parse };
    Kind kind = Kind::parse;
    int status = 0;       // httpStatus
    std::string message;  // parse
    std::string description() const;
};

class PricingFetchCycle {
public:
    static constexpr std::size_t kMinimumModels = 3;

    PricingFetchCycle(HttpClient& http, Clock& clock, std::filesystem::path cacheFile,
                      std::vector<std::string> sources, PricingCatalog catalog);

    // One whole cycle; a call while one runs returns at once.
    QCoro::Task<void> performFetch();
    QCoro::Task<std::variant<PricingCatalog, PricingError>> fetchRemote();

    const PricingCatalog& catalog() const { return catalog_; }
    bool isFetching() const { return isFetching_; }
    const std::optional<std::string>& lastFetchError() const { return lastFetchError_; }
    int consecutiveFailureDays() const { return consecutiveFailureDays_; }

private:
    HttpClient& http_;
    Clock& clock_;
    std::filesystem::path cacheFile_;
    std::vector<std::string> sources_;
    PricingCatalog catalog_;
    bool isFetching_ = false;
    std::optional<std::string> lastFetchError_;
    int consecutiveFailureDays_ = 0;
};

}  // namespace kh
