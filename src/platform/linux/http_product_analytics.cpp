// Product analytics over HTTP: events POSTed one by one to the PostHog-style capture endpoint.

#include "base/debug_log.h"
#include "base/ids_time.h"
#include "platform/linux/http_delivery_queue.h"
#include "platform/linux/http_reporting.h"

#include <QUrl>

#include <chrono>

namespace kh {
namespace {

using namespace std::chrono_literals;

// Builds one request per event and hands it to the queue. Two separate switches gate capture(): a
// non-empty endpoint_ means configured, and optedOut_ holds the user's choice.
class HttpProductAnalytics final : public ProductAnalytics {
public:
    explicit HttpProductAnalytics(std::shared_ptr<HttpClient> http) : queue_(std::move(http)) {}

    void configure(const ProductAnalyticsConfig& config) override {
        config_ = config;
        // Cleared first, so each early return below leaves the client unconfigured. The opt-out
        // state is taken from the config even then, replacing an earlier optIn() or optOut().
        endpoint_.clear();
        optedOut_ = config.optOut;
        if (config.projectKey.empty()) return;
        std::string_view host = config.host;
        // Stripping the slashes keeps the joined path from doubling them: a host ending in "//"
        // still yields a single "/capture/".
        while (!host.empty() && host.back() == '/')
            host.remove_suffix(1);
        const std::string url = std::string(host) + "/capture/";
        // Parsed only as a check; the joined string itself is what gets stored and used.
        const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
        if (!parsed.isValid() || parsed.host().isEmpty() ||
            (parsed.scheme() != QLatin1String("https") && parsed.scheme() != QLatin1String("http"))) {
            debugLog("[Analytics] ingestion host is not an http(s) address; events are dropped");
            return;
        }
        endpoint_ = url;
    }
    bool isConfigured() const override { return !endpoint_.empty(); }

    // Affects later events only, as queued ones already carry their id. An empty id returns to the
    // anonymous one.
    void identify(const std::string& distinctId) override { distinctId_ = distinctId; }

    void capture(const std::string& event, const AnalyticsProperties& properties) override {
        if (!isConfigured() || optedOut_) return;
        const bool identified = !distinctId_.empty();
        AnalyticsProperties props = properties;
        // Written after the caller's properties are copied, so it overrides a value they set under
        // the same key. With identifiedOnly, an event before identify() gets false, while one
        // after it is left as the caller gave it.
        if (config_.personProfiles == PersonProfiles::never ||
            (config_.personProfiles == PersonProfiles::identifiedOnly && !identified))
            props["$process_person_profile"] = false;
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["api_key"] = config_.projectKey;
        body["event"] = event;
        body["distinct_id"] = identified ? distinctId_ : anonymousId();
        body["properties"] = std::move(props);
        // Taken at capture, so an event that waits in the queue or is retried still tells when it
        // happened.
        body["timestamp"] = iso8601Millis(std::chrono::system_clock::now());
        HttpRequest request;
        request.method = "POST";
        request.url = endpoint_;
        request.headers = {{"Content-Type", "application/json"}};
        // Invalid UTF-8 is replaced here, because the default handler would throw out of
        // capture().
        request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        boundDocumentExchange(request, 30s);
        request.maxResponseBytes = 64 * 1024;
        queue_.post(std::move(request));
    }

    void optIn() override { optedOut_ = false; }
    void optOut() override {
        optedOut_ = true;
        queue_.clear();  // nothing captured earlier leaves after the user opted out
    }
    bool isOptedOut() const override { return optedOut_; }

private:
    // A random identifier for events before any identify (one per process).
    const std::string& anonymousId() {
        // Made on first use and then kept, so all unidentified events from this object share one
        // id, even across a new configure().
        if (anonymousId_.empty()) anonymousId_ = makeUuid();
        return anonymousId_;
    }

    ProductAnalyticsConfig config_;
    std::string endpoint_;
    std::string distinctId_;
    std::string anonymousId_;
    bool optedOut_ = false;
    // Requests in it are complete, so a later configure() does not redirect or change them.
    HttpDeliveryQueue queue_;
};

}  // namespace

std::unique_ptr<ProductAnalytics> makeHttpProductAnalytics(std::shared_ptr<HttpClient> http) {
    return std::make_unique<HttpProductAnalytics>(std::move(http));
}

// Uses the platform's HTTP client; makeHttpProductAnalytics() lets the caller supply one.
std::unique_ptr<ProductAnalytics> makeProductAnalytics() {
    return makeHttpProductAnalytics(makeHttpClient());
}

}  // namespace kh
