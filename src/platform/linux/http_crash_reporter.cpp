// Crash and error reports over HTTP: each captured error is POSTed as one Sentry-style event to
// the store endpoint named by the DSN. Only the report's own fields are sent.

#include "base/debug_log.h"
#include "base/ids_time.h"
#include "platform/linux/http_delivery_queue.h"
#include "platform/linux/http_reporting.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace kh {

using namespace std::chrono_literals;

// Accepts only http(s) DSNs with a host, an alphanumeric key and an all-digit project id; anything
// else gives nullopt. The store address is rebuilt from chosen parts, so a password, query or
// fragment in the DSN is not carried over.
std::optional<CrashReportDsn> CrashReportDsn::parse(std::string_view dsn) {
    const QUrl url(QString::fromUtf8(dsn.data(), static_cast<qsizetype>(dsn.size())), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return std::nullopt;
    const std::string key = url.userName().toStdString();
    if (key.empty() || !std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c); }))
        return std::nullopt;
    std::string path = url.path().toStdString();
    // Trailing slashes go first, so "/42/" still ends in its project id; a path of only slashes
    // becomes empty and is refused below.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    // The last segment is the project and what precedes it is kept as a prefix: "/sub/42" splits
    // at index 4 into "/sub" and "42", giving "/sub/api/42/store/". A plain "/42" has an empty
    // prefix and gives "/api/42/store/".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string project = path.substr(slash + 1);
    if (project.empty() ||
        !std::all_of(project.begin(), project.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    QUrl base;
    base.setScheme(url.scheme());
    base.setHost(url.host());
    // port() is -1 when the DSN names none, and setting -1 leaves the port out again.
    base.setPort(url.port());
    base.setPath(QString::fromStdString(path.substr(0, slash) + "/api/" + project + "/store/"));
    return CrashReportDsn{key, base.toString().toStdString()};
}

namespace {

// A 32-digit lower-case event id.
std::string eventId() {
    std::string id;
    for (char c : makeUuid())
        if (c != '-') id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return id;
}

// Turns each report into a finished request and leaves sending to the queue. A present dsn_ is the
// one sign of being started; without it captureError() drops reports.
class HttpCrashReporter final : public CrashReporter {
public:
    explicit HttpCrashReporter(std::shared_ptr<HttpClient> http) : queue_(std::move(http)) {}

    void start(const CrashReporterConfig& config) override {
        config_ = config;
        // Reset before parsing, so a restart with an empty or unusable DSN switches reporting off
        // instead of keeping the old target. Requests already queued keep the address they were
        // built with.
        dsn_.reset();
        if (config.dsn.empty()) return;
        dsn_ = CrashReportDsn::parse(config.dsn);
        if (!dsn_) debugLog("[Crash] the crash-report DSN is not usable; reports are dropped");
    }
    bool isStarted() const override { return dsn_.has_value(); }

    void captureError(const ErrorReport& report) override {
        if (!dsn_) return;
        nlohmann::ordered_json exception = nlohmann::ordered_json::object();
        exception["type"] = report.domain;
        exception["value"] = report.message + " (Code: " + std::to_string(report.code) + ")";
        exception["mechanism"] = {{"type", "generic"}, {"handled", true}};
        nlohmann::ordered_json event = nlohmann::ordered_json::object();
        // The id is fixed when the body is built, so a retry by the queue repeats the same event
        // id.
        event["event_id"] = eventId();
        event["timestamp"] = iso8601Millis(std::chrono::system_clock::now());
        event["platform"] = "native";
        event["level"] = "error";
        if (!config_.environment.empty()) event["environment"] = config_.environment;
        event["exception"] = {{"values", nlohmann::ordered_json::array({exception})}};
        event["contexts"] = {{"error",
                              {{"domain", report.domain},
                               {"code", report.code},
                               {"description", report.message},
                               {"error_type", report.errorType}}}};
        event["tags"] = report.tags;
        // Anything but an object, null included, is sent as an empty object, so "extra" has one
        // shape.
        event["extra"] = report.extra.is_object() ? nlohmann::ordered_json(report.extra)
                                                  : nlohmann::ordered_json::object();
        HttpRequest request;
        request.method = "POST";
        request.url = dsn_->storeUrl;
        request.headers = {
            {"Content-Type", "application/json"},
            {"X-Sentry-Auth",
             "Sentry sentry_version=7, sentry_client=kestreliahost/1.0, sentry_key=" + dsn_->publicKey}};
        // Invalid UTF-8 in a message is replaced; the default error handler would throw from
        // dump() instead.
        request.body = event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        boundDocumentExchange(request, 30s);
        // The queue looks only at the error and status, so the reply needs little room. One that
        // exceeds the limit counts as a final failure, not a transient one.
        request.maxResponseBytes = 64 * 1024;
        queue_.post(std::move(request));
    }

private:
    CrashReporterConfig config_;
    std::optional<CrashReportDsn> dsn_;
    HttpDeliveryQueue queue_;
};

}  // namespace

std::unique_ptr<CrashReporter> makeHttpCrashReporter(std::shared_ptr<HttpClient> http) {
    return std::make_unique<HttpCrashReporter>(std::move(http));
}

// Uses the platform's HTTP client; makeHttpCrashReporter() takes one from the caller instead.
std::unique_ptr<CrashReporter> makeCrashReporter() {
    return makeHttpCrashReporter(makeHttpClient());
}

}  // namespace kh
