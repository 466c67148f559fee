#pragma once
// The developer probe of the analytics client: one "app_debug_probe" event posted straight to the
// ingestion endpoint, with the answer written to a probe log. The log is opened without following
// a link, created private (0600) and only appended to when it is a regular file of this user, so
// a name planted in the shared temporary folder cannot redirect or read the lines.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

class HttpClient;

namespace analytics_probe {

// "<host without leading and trailing '/'>/capture/", absent when that is no http(s) URL.
std::optional<std::string> endpoint(std::string_view host);
// Appends "[KLH analytics debug] <UTC ISO 8601> <message>\n"; failures are ignored.
void appendLog(const std::filesystem::path& log, std::string_view message);
// Posts `body` (JSON) to `url` and logs "status=<code> error=<error> body=<text>". The client is
// kept alive until the answer is in.
QCoro::Task<void> post(std::shared_ptr<HttpClient> http, std::string url, std::string body,
                       std::filesystem::path log);

}  // namespace analytics_probe
}  // namespace kh
