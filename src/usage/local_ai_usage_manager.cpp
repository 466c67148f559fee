/*
 * Runs the refresh cycle around one snapshot. The constructor fills it from the cache file; after
 * that refresh awaits fetch_, publishes the result and saves it, emitting changed when a run
 * starts and when it ends. isRefreshing_ keeps a second run from starting while one waits, and
 * alive_ tells a resumed run whether the manager still exists. A failed fetch leaves an earlier
 * snapshot in place.
 */
#include "usage/local_ai_usage_manager.h"

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/json_util.h"
#include "base/owned_file.h"

#include <QPointer>

namespace kh {

namespace {
using Kind = LocalAIUsageManager::State::Kind;

LocalAIUsageManager::State stateOf(const LocalAIUsageSnapshot& s) {
    return {s.hasTokens() ? Kind::available : Kind::empty, {}};
}
}  // namespace

LocalAIUsageManager::LocalAIUsageManager(Clock& clock, std::filesystem::path cacheFile, Fetch fetch,
                                         QObject* parent)
    : QObject(parent), clock_(clock), cacheFile_(std::move(cacheFile)), fetch_(std::move(fetch)) {
    if (!fetch_) {
        LocalAIUsageService::Options options;
        options.stateFile = cacheFile_.parent_path() / kStateFileName;
        service_ = std::make_shared<LocalAIUsageService>(std::move(options));
        // The lambda shares ownership of the service. With a caller's own fetch, service_ stays
        // null and setPriceCatalog does nothing.
        fetch_ = [service = service_](int days, WallTime now) { return service->fetch(days, now); };
    }
    // A cache that cannot be used is moved aside (or left, and then not written in this run).
    OwnedFile cache(cacheFile_, 16u << 20, "[LocalAIUsage]");
    const auto bytes = cache.load();
    cacheWritable_ = cache.mayWrite();
    if (!bytes) return;
    const auto decoded = json::decodeObject(*bytes);
    const auto cached = decoded.value ? localAIUsageSnapshotFromJson(*decoded.value) : std::nullopt;
    if (!cached) {
        cache.reject(decoded.value ? "not a usage snapshot" : decoded.error);
        cacheWritable_ = cache.mayWrite();
        return;
    }
    snapshot_ = cached->limited({"claude", "codex"});
    state_ = stateOf(*snapshot_);
}

LocalAIUsageManager::~LocalAIUsageManager() {
    *alive_ = false;
    if (timer_) clock_.cancel(*timer_);
}

std::filesystem::path LocalAIUsageManager::defaultCacheFile() {
    return AppPaths::dataDir() / kCacheFileName;
}

void LocalAIUsageManager::setPriceCatalog(std::function<PricingCatalog()> catalog) {
    if (service_) service_->setPrices(std::move(catalog));
}

void LocalAIUsageManager::startPolling() {
    if (timer_) return;
    QPointer<LocalAIUsageManager> self(this);
    timer_ = clock_.repeating(std::chrono::duration_cast<Millis>(kPollInterval), [self] {
        if (self) self->refresh(false);
    });
    refresh(false);
}

QCoro::Task<void> LocalAIUsageManager::refresh(bool force) {
    if (isRefreshing_) co_return;
    if (!force && snapshot_) {
        // A negative age, as after the clock was set back, counts as stale; otherwise refreshes
        // would stop until the clock caught up. A snapshot 59 s old is kept, one 60 s old is
        // replaced.
        const auto age = clock_.now() - snapshot_->capturedAt;
        if (age >= std::chrono::seconds(0) && age < kFreshFor) co_return;
    }
    isRefreshing_ = true;
    if (!snapshot_) state_ = {Kind::loading, {}};
    emit changed();
    // Taken before the wait because `this` may dangle afterwards; no member may be touched until
    // the check below has passed.
    const std::weak_ptr<bool> alive = alive_;
    const LocalAIUsageFetch result = co_await fetch_(30, clock_.now());
    if (alive.expired() || !*alive.lock()) co_return;  // the manager is gone
    if (result.snapshot) {
        publish(*result.snapshot);
        saveCache();
    } else if (!snapshot_) {
        // Reached only with nothing to show; when an older snapshot exists, the failure changes
        // neither it nor state_.
        state_ = {Kind::failed, result.error ? result.error->message() : std::string()};
    }
    isRefreshing_ = false;
    emit changed();
}

void LocalAIUsageManager::publish(LocalAIUsageSnapshot snapshot) {
    // Must come first, as the next line moves from snapshot.
    state_ = stateOf(snapshot);
    snapshot_ = std::move(snapshot);
}

// Needs snapshot_ to be set, which holds because refresh calls this right after publish. Errors
// are only logged; the snapshot in memory stays usable.
void LocalAIUsageManager::saveCache() const {
    if (!cacheWritable_) return;
    std::error_code ec;
    std::filesystem::create_directories(cacheFile_.parent_path(), ec);
    std::string error = ec ? ec.message() : std::string();
    if (!ec) {
        if (const auto text = json::encode(toJson(*snapshot_))) {
            const auto written = writePrivateFileAtomically(cacheFile_, *text);
            if (!written.ok) error = written.error;
        } else {
            error = "encoding failed";
        }
    }
    if (!error.empty()) DebugLog::log("[LocalAIUsage] cache write failed: " + error);
}

}  // namespace kh
