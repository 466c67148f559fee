/*
 * Keeps a price catalogue current by downloading pricing pages and storing the result in a cache
 * file. A cycle tries the sources in order until one yields enough plausible models, merges those
 * prices over the current catalogue, then replaces it in memory and saves it; if all sources fail,
 * the old catalogue stays and an error text is published. The observer is told at the start and
 * end of a cycle. Requests and timers can outlive the object, so code that resumes later checks
 * the shared alive flag before touching any member.
 */
#include "usage/pricing_fetch.h"

#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/json_util.h"
#include "base/owned_file.h"
#include "base/text_utf8.h"
#include "l10n/app_l10n.h"
#include "l10n/transport_error_text.h"
#include "platform/http_client.h"
#include "usage/pricing_page.h"

namespace kh {

std::string PricingError::description() const {
    if (kind == Kind::httpStatus) return transportErrorText({TransportFailureKind::httpStatus, status, {}});
    if (kind == Kind::transport) return transportErrorText(transport);
    return AppL10n::tr("解析失败：%@", message);
}

std::string PricingError::logText() const {
    if (kind == Kind::httpStatus) return "HTTP " + std::to_string(status);
    // A failure without detail still gives the log something to show, in the form of a status
    // line.
    if (kind == Kind::transport) return transport.detail.empty() ? std::string("HTTP 0") : transport.detail;
    return description();
}

PricingFetchCycle::PricingFetchCycle(HttpClient& http, Clock& clock, std::filesystem::path cacheFile,
                                     std::vector<std::string> sources, PricingCatalog catalog)
    : http_(http),
      clock_(clock),
      cacheFile_(std::move(cacheFile)),
      sources_(std::move(sources)),
      catalog_(std::move(catalog)) {}

// The flag turns false before anything is cancelled: a coroutine resumed by the cancel must
// already see a dead cycle, although alive_ itself still exists at that moment.
PricingFetchCycle::~PricingFetchCycle() {
    *alive_ = false;
    attempt_.cancel();  // a request still running is dropped; its coroutine ends touching nothing
    if (timer_) clock_.cancel(*timer_);
    if (deadline_) clock_.cancel(*deadline_);
}

namespace {

constexpr std::size_t kMaxCacheBytes = 16u << 20;

// The cache's catalogue; a file that does not decode is moved aside (see OwnedFile).
std::optional<PricingCatalog> readCache(OwnedFile& file) {
    const auto bytes = file.load();
    if (!bytes) {
        // A load that yields nothing and records no problem stays out of the log.
        if (file.problem()) DebugLog::log("pricing: failed to decode disk cache: " + file.problem()->detail);
        return std::nullopt;
    }
    const auto decoded = json::decodeObject(*bytes);
    auto catalog = decoded.value ? pricingCatalogFromJson(*decoded.value) : std::nullopt;
    if (!catalog) {
        const std::string why = decoded.value ? std::string("unexpected cache contents") : decoded.error;
        DebugLog::log("pricing: failed to decode disk cache: " + why);
        file.reject(why);
    }
    return catalog;
}

}  // namespace

std::optional<PricingCatalog> PricingFetchCycle::loadFromDisk(const std::filesystem::path& file) {
    OwnedFile cache(file, kMaxCacheBytes, "[Pricing]");
    auto catalog = readCache(cache);
    // The file holds the source under which the catalogue was saved, `remote` after a fetch, so it
    // is overwritten here.
    if (catalog) catalog->source = PricingCatalogSource::disk;
    return catalog;
}

PricingCatalog PricingFetchCycle::startingCatalog(const std::filesystem::path& file) {
    if (auto cached = loadFromDisk(file)) {
        DebugLog::log("pricing: loaded from disk cache (fetchedAt=" + dateDescription(cached->fetchedAt) +
                      ")");
        return *cached;
    }
    DebugLog::log("pricing: using bundled defaults (no disk cache)");
    return PricingCatalog::bundledDefaults();
}

QCoro::Task<void> PricingFetchCycle::refreshIfStale() {
    // Bundled prices always lead to a fetch, whatever their date. For others the limit is
    // exclusive: an age of 86,399 seconds is fresh, 86,400 is stale.
    if (catalog_.source != PricingCatalogSource::bundled &&
        clock_.now() - catalog_.fetchedAt < kRefreshInterval)
        co_return;
    co_await performFetch();
}

void PricingFetchCycle::scheduleTimer() {
    // Replaces an earlier timer, so repeated calls do not leave several running.
    if (timer_) clock_.cancel(*timer_);
    const std::weak_ptr<bool> alive = alive_;
    timer_ = clock_.repeating(std::chrono::duration_cast<Millis>(kRefreshInterval), [this, alive] {
        if (!alive.expired() && *alive.lock()) refreshIfStale();
    });
}

QCoro::Task<std::variant<PricingCatalog, PricingError>> PricingFetchCycle::fetchRemote() {
    // Overwritten by each failing source, so the caller sees the error of the last one tried; this
    // text survives only when the source list is empty.
    PricingError last{PricingError::Kind::parse, 0, "no source tried"};
    const std::weak_ptr<bool> alive = alive_;
    const std::vector<std::string> sources = sources_;
    for (const auto& url : sources) {
        HttpRequest request;
        request.url = url;
        request.headers = {{"User-Agent", "Mozilla/5.0 (Macintosh) KestreliaHost"}};
        request.timeout = kTransferLimit;
        request.maxResponseBytes = 16u << 20;
        // The limit covers the whole transfer, not only quiet periods: a server that trickles
        // its page a few bytes at a time is cut off when it has passed.
        attempt_ = CancelToken();
        request.cancel = attempt_;
        // Shared with the timer callback, which therefore needs neither the cycle nor this
        // coroutine's frame to be alive.
        auto timedOut = std::make_shared<bool>(false);
        deadline_ = clock_.singleShot(std::chrono::duration_cast<Millis>(kTransferLimit),
                                      [attempt = attempt_, timedOut] {
                                          *timedOut = true;
                                          attempt.cancel();
                                      });
        const HttpResponse response = co_await http_.send(std::move(request));
        // Both tests are needed: during destruction the flag still exists but is false, afterwards
        // it is gone.
        if (alive.expired() || !*alive.lock()) co_return last;  // the cycle is gone: touch nothing of it
        clock_.cancel(*deadline_);
        deadline_.reset();
        // Only a cancelled request counts as timed out; if a response was completed just as the
        // limit passed, it is judged like any other.
        if (*timedOut && response.error == HttpError::cancelled) {
            last = {PricingError::Kind::transport,
                    0,
                    {},
                    {TransportFailureKind::timedOut, 0,
                     "transfer not complete after " + std::to_string(kTransferLimit.count()) + " s"}};
            continue;
        }
        if (response.error != HttpError::none) {  // no answer at all
            last = {PricingError::Kind::transport, 0, {}, transportFailure(response)};
            continue;
        }
        if (response.status < 200 || response.status > 299) {
            last = {PricingError::Kind::httpStatus, response.status, {}};
            continue;
        }
        if (!utf8::isValid(response.body)) {
            last = {PricingError::Kind::parse, 0, "non-utf8 response"};
            continue;
        }
        const auto prices = pricing_page::parsePricingHTML(response.body);
        // Too few models suggests a page that was not understood, so the next source is tried
        // instead of merging a fragment.
        if (prices.size() < kMinimumModels) {
            last = {PricingError::Kind::parse, 0,
                    "only " + std::to_string(prices.size()) + " models parsed — below minimum"};
            continue;
        }
        // Starts from the current catalogue, so models absent from the page keep their old prices
        // and the display names carry over. Three parsed prices for known ids in a catalogue of
        // twelve update three and leave nine.
        PricingCatalog next = catalog_;
        for (const auto& [id, p] : prices)
            next.models[id] = p;
        // Cut to whole seconds, the precision of the cache file, so that the saved time equals the
        // one in memory.
        next.fetchedAt = std::chrono::time_point_cast<std::chrono::seconds>(clock_.now());
        next.source = PricingCatalogSource::remote;
        co_return next;
    }
    co_return last;
}

QCoro::Task<void> PricingFetchCycle::performFetch() {
    // No suspension lies between this test and the assignment below, so a second call on the same
    // thread cannot slip in.
    if (isFetching_) co_return;
    isFetching_ = true;
    const auto notify = [this](bool catalogChanged) {
        if (observer_) observer_(catalogChanged);
    };
    notify(false);
    const std::weak_ptr<bool> alive = alive_;
    auto result = co_await fetchRemote();
    if (alive.expired() || !*alive.lock()) co_return;  // the cycle's owner is gone
    if (auto* next = std::get_if<PricingCatalog>(&result)) {
        // Memory is updated before the file, so new prices take effect even if they cannot be
        // encoded or saved.
        catalog_ = std::move(*next);
        lastFetchError_.reset();
        consecutiveFailureDays_ = 0;
        // A cache that cannot be read now is not written over; one that does not decode is moved
        // aside first.
        OwnedFile cache(cacheFile_, kMaxCacheBytes, "[Pricing]");
        // Called for its effect on `cache` only: loading and rejecting settle what mayWrite
        // answers below. The old contents are not used.
        readCache(cache);
        if (const auto text = json::encode(toJson(catalog_), 2); text && cache.mayWrite())
            writePrivateFileAtomically(cacheFile_, *text);
        DebugLog::log("pricing: remote fetch OK — " + std::to_string(catalog_.models.size()) + " models");
        // Cleared before the notification, so an observer sees the finished state and may start
        // another cycle.
        isFetching_ = false;
        notify(true);
        co_return;
    } else {
        const PricingError& error = std::get<PricingError>(result);
        const std::string message = error.description();
        if (clock_.now() - catalog_.fetchedAt > std::chrono::seconds(86'400)) ++consecutiveFailureDays_;
        std::string shown = message;
        // The hint appears from a count of 7 on; at 6 the user sees the plain error. A successful
        // fetch sets the count back to 0.
        if (consecutiveFailureDays_ >= 7)
            shown += AppL10n::tr(" — 已连续 %@ 天失败，请检查 Anthropic 官网页面结构或手动更新",
                                 std::to_string(consecutiveFailureDays_));
        lastFetchError_ = shown;
        DebugLog::log("pricing: remote fetch failed — " + error.logText());
    }
    isFetching_ = false;
    notify(false);
}

}  // namespace kh
