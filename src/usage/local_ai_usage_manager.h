#pragma once
// Owns the current local AI usage snapshot: shows the cached one at start, refreshes every 300 s
// and at most once a minute without force, and writes every new snapshot back to the cache.

#include <QObject>

#include <QCoro/QCoroTask>

#include "base/clock.h"
#include "usage/local_ai_usage_service.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kh {

class LocalAIUsageManager : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { failed, idle, loading, available, empty };
        Kind kind = Kind::idle;
        std::string message;  // failed only
        bool operator==(const State& o) const {
            return kind == o.kind && (kind != Kind::failed || message == o.message);
        }
    };
    using Fetch = std::function<QCoro::Task<LocalAIUsageFetch>(int days, WallTime now)>;

    static constexpr const char* kCacheFileName = "local-ai-usage-v2.json";
    // Beside the cache file: what the history files contributed so far (see UsageLedger).
    static constexpr const char* kStateFileName = "local-ai-usage-state-v1.json";
    static constexpr std::chrono::seconds kPollInterval{300};
    static constexpr std::chrono::seconds kFreshFor{60};

    // `fetch` empty: a LocalAIUsageService reading the agents' history files, its state kept in
    // kStateFileName beside the cache file. Loads the cache file.
    LocalAIUsageManager(Clock& clock, std::filesystem::path cacheFile, Fetch fetch = {},
                        QObject* parent = nullptr);
    ~LocalAIUsageManager() override;

    static std::filesystem::path defaultCacheFile();

    const std::optional<LocalAIUsageSnapshot>& snapshot() const { return snapshot_; }
    const State& state() const { return state_; }
    bool isRefreshing() const { return isRefreshing_; }

    // The catalogue the figures are priced from (the built-in prices until set); asked on the main
    // thread at every refresh. Only with the built-in service.
    void setPriceCatalog(std::function<PricingCatalog()> catalog);

    void startPolling();
    QCoro::Task<void> refresh(bool force);

signals:
    void changed();

private:
    void publish(LocalAIUsageSnapshot snapshot);
    void saveCache() const;

    Clock& clock_;
    std::filesystem::path cacheFile_;
    Fetch fetch_;
    std::shared_ptr<LocalAIUsageService> service_;  // when fetch_ is the built-in one
    std::optional<LocalAIUsageSnapshot> snapshot_;
    State state_;
    bool cacheWritable_ = true;  // false while the cache file could not be used
    bool isRefreshing_ = false;
    std::optional<TimerId> timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kh
