#pragma once
// Refreshes the model price catalogue from the vendor's pricing pages (documentation page first,
// marketing page second) over the HTTP port; keeps the last good prices when every page fails.

#include "base/cancel.h"
#include "base/clock.h"
#include "base/transport_failure.h"
#include "usage/pricing.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kh {

class HttpClient;

struct PricingError {
    enum class Kind { httpStatus, parse, transport };
    Kind kind = Kind::parse;
    int status = 0;              // httpStatus
    std::string message;         // parse
    TransportFailure transport;  // transport: no answer at all
    // For the user: a status or transport failure by the shared rule, "解析失败：%@" for parse.
    std::string description() const;
    // For the log: "HTTP 404", the transport's own words, or the parse description.
    std::string logText() const;
};

class PricingFetchCycle {
public:
    static constexpr std::size_t kMinimumModels = 3;

    PricingFetchCycle(HttpClient& http, Clock& clock, std::filesystem::path cacheFile,
                      std::vector<std::string> sources, PricingCatalog catalog);

    static constexpr std::chrono::seconds kRefreshInterval{86'400};
    // The longest one page's whole transfer may take, on the cycle's clock.
    static constexpr std::chrono::seconds kTransferLimit{10};
    ~PricingFetchCycle();

    // The cache file's catalogue marked `disk`, or nothing (missing, unreadable, not decodable).
    static std::optional<PricingCatalog> loadFromDisk(const std::filesystem::path& file);
    // The cached catalogue, else the built-in defaults.
    static PricingCatalog startingCatalog(const std::filesystem::path& file);

    // Runs a cycle unless the catalogue came from disk or remote less than a day ago.
    QCoro::Task<void> refreshIfStale();
    // A daily refreshIfStale on the clock.
    void scheduleTimer();

    // One whole cycle; a call while one runs returns at once.
    QCoro::Task<void> performFetch();
    QCoro::Task<std::variant<PricingCatalog, PricingError>> fetchRemote();

    // Called after every change of the published state; `catalogChanged` when a new catalogue
    // was assigned.
    void setObserver(std::function<void(bool catalogChanged)> observer) { observer_ = std::move(observer); }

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
    std::optional<TimerId> timer_;
    std::function<void(bool)> observer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    CancelToken attempt_;  // the running request's: cancelled at its transfer limit or with the cycle
    std::optional<TimerId> deadline_;  // the running request's transfer limit
};

}  // namespace kh
