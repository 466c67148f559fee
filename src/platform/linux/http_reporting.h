#pragma once
// The analytics and crash-report clients over the HTTP port (see docs/LINUX.md):
//   analytics: each event is POSTed as JSON to "<host>/capture/" (the PostHog capture API);
//   errors:    each report is POSTed as a JSON event to "<dsn host>/api/<project>/store/" with the
//              DSN's public key in the "X-Sentry-Auth" header (the Sentry store API).
// Both send exactly the fields the caller gave (no host name, user, address or device facts of
// their own), deliver in order with a few retries, and are off without a key or DSN.

#include "platform/crash_reporter.h"
#include "platform/http_client.h"
#include "platform/product_analytics.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

std::unique_ptr<ProductAnalytics> makeHttpProductAnalytics(std::shared_ptr<HttpClient> http);
std::unique_ptr<CrashReporter> makeHttpCrashReporter(std::shared_ptr<HttpClient> http);

// The parts of a DSN "<scheme>://<public key>@<host>[:port][/<path>]/<project id>".
struct CrashReportDsn {
    std::string publicKey;
    std::string storeUrl;  // "<scheme>://<host>[:port][/<path>]/api/<project id>/store/"
    static std::optional<CrashReportDsn> parse(std::string_view dsn);
};

}  // namespace kh
