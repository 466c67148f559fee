/*
 * Builds the capture address, posts one JSON body to it and records the outcome as a line in a log
 * file. Callers get the address from endpoint first and pass it to post, which suspends until the
 * answer or a failure arrives and then appends the result.
 */
#include "analytics/analytics_debug_probe.h"

#include "base/fd_io.h"
#include "base/file_read.h"
#include "base/ids_time.h"
#include "base/path_ops.h"
#include "base/text_utf8.h"
#include "platform/http_client.h"

#include <QUrl>

#include <chrono>

namespace kh::analytics_probe {

using namespace std::chrono_literals;

// Slashes are trimmed on both ends so that exactly one stands before "capture". An empty host, or
// one without a scheme, leaves the parsed URL without a host and gives none.
std::optional<std::string> endpoint(std::string_view host) {
    while (!host.empty() && host.front() == '/')
        host.remove_prefix(1);
    while (!host.empty() && host.back() == '/')
        host.remove_suffix(1);
    std::string url = std::string(host) + "/capture/";
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
    if (parsed.scheme() != QLatin1String("https") && parsed.scheme() != QLatin1String("http"))
        return std::nullopt;
    return url;
}

void appendLog(const std::filesystem::path& log, std::string_view message) {
    const std::string line = "[KLH analytics debug] " + iso8601(std::chrono::system_clock::now()) + " " +
                             std::string(message) + "\n";
    // Never through a link, never a FIFO, and only a file of this user (the folder is shared).
    const OpenedFile file = openRegularFileForAppend(log, true, 0600);
    // The owner is judged on the file already opened, so the check and the write concern the same
    // file.
    if (!file.ok() || file.identity.uid != currentUserId()) return;
    writeAll(file.fd.get(), line);
}

// The parameters are taken by value because the coroutine outlives the call; references could
// dangle once it resumes after the wait.
QCoro::Task<void> post(std::shared_ptr<HttpClient> http, std::string url, std::string body,
                       std::filesystem::path log) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    // The answer is waited for at most 15 s (the request itself would allow 60 s).
    request.timeout = 15s;
    request.minimumBytes = 0;
    // Limits the answer to 1 MiB.
    request.maxResponseBytes = 1u << 20;
    const HttpResponse response = co_await http->send(std::move(request));
    const bool answered = response.error == HttpError::none;
    const std::string error = answered ? std::string("nil") : response.errorText;
    // Only valid UTF-8 is logged; other bytes, like a failed request, leave the body empty.
    const std::string text = answered && utf8::isValid(response.body) ? response.body : std::string();
    // A failed request logs status -1 with its error text, an answered one its code with "nil" as
    // the error.
    appendLog(log, "status=" + std::to_string(answered ? response.status : -1) + " error=" + error +
                       " body=" + text);
}

}  // namespace kh::analytics_probe
