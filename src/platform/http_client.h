#pragma once
// HTTPS requests and downloads. The Linux adapter sends requests with QNetworkAccessManager and
// streams downloads to disk with libcurl on a worker thread, both with ordinary certificate
// validation; tests use loopback servers or the in-process fake.

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/transport_failure.h"

namespace kh {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The longest quiet period (nothing sent or received) before the request fails with `timeout`.
    std::chrono::milliseconds timeout{30'000};
    // Once the response has begun, fewer than `minimumBytes` received in any `minimumBytesWindow`
    // fails with `timeout` too, so a server that trickles a byte at a time cannot hold a request
    // open for ever (the quiet-period rule alone never fires then). 0 turns the rule off.
    std::size_t minimumBytes = 1024;
    std::chrono::milliseconds minimumBytesWindow{30'000};
    // The longest the whole exchange may take, from the start to the last byte of the body, however
    // steadily bytes arrive; over it the request fails with `timeout`. 0 sets no such bound.
    std::chrono::milliseconds deadline{0};
    // Redirects followed at most; one more fails the request as a `network` error.
    int maxRedirects = 5;
    std::size_t maxResponseBytes = 32u << 20;  // larger bodies fail with tooLarge (downloads too)
    CancelToken cancel;                        // cancel() aborts with `cancelled`
};

enum class HttpError { none, timeout, network, tls, tooLarge, cancelled, invalidUrl };

// What a `network` error was, where the adapter can tell: the user is told the kind in their
// language, while callers that retry or give up look at `HttpError` alone.
enum class HttpNetworkCause { unknown, hostNotFound, connectionRefused, connectionLost, localFile };

struct HttpResponse {
    HttpError error = HttpError::none;
    HttpNetworkCause cause = HttpNetworkCause::unknown;  // with `network` only
    std::string errorText;
    int status = 0;                              // HTTP status when a response arrived
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool ok() const { return error == HttpError::none && status >= 200 && status < 300; }
};

struct DownloadProgress {
    std::int64_t received = 0;
    std::int64_t total = -1;  // -1 when unknown
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    // Streams the body to `destination`: written to "<destination>.part" (anything already at that
    // name is removed and the file is created anew, never through a link), flushed to disk, then
    // renamed into place when complete. `progress` runs on the calling thread with the latest
    // counts: reports are merged while that thread is busy and may arrive after the file is already
    // in place (the transfer never waits for them); the last one, with the final counts, comes
    // before the result.
    virtual QCoro::Task<HttpResponse> download(HttpRequest request, std::string destination,
                                               std::function<void(DownloadProgress)> progress) = 0;
};

// The failure of a response that is not ok(), as the user is told of it: its transport error, or
// else its HTTP status (a status of 0 with no error counts as `other`).
inline TransportFailure transportFailure(const HttpResponse& response) {
    using K = TransportFailureKind;
    TransportFailure failure{K::other, 0, response.errorText};
    switch (response.error) {
        case HttpError::none:
            if (response.status > 0) {
                failure.kind = K::httpStatus;
                failure.httpStatus = response.status;
                failure.detail = "HTTP " + std::to_string(response.status);
            }
            break;
        case HttpError::timeout:
            failure.kind = K::timedOut;
            break;
        case HttpError::tls:
            failure.kind = K::tls;
            break;
        case HttpError::tooLarge:
            failure.kind = K::tooLarge;
            break;
        case HttpError::cancelled:
            failure.kind = K::cancelled;
            break;
        case HttpError::invalidUrl:
            failure.kind = K::invalidAddress;
            break;
        case HttpError::network:
            switch (response.cause) {
                case HttpNetworkCause::hostNotFound:
                    failure.kind = K::hostNotFound;
                    break;
                case HttpNetworkCause::connectionRefused:
                    failure.kind = K::connectionRefused;
                    break;
                case HttpNetworkCause::connectionLost:
                    failure.kind = K::connectionLost;
                    break;
                case HttpNetworkCause::localFile:
                    failure.kind = K::localFile;
                    break;
                case HttpNetworkCause::unknown:
                    break;
            }
            break;
    }
    return failure;
}

// Bounds of the exchanges the application starts on its own. The quiet-period and minimum-rate
// rules above let a server that sends a few bytes a second hold a request for hours; these bound
// the whole exchange as well, so every such exchange ends with an outcome the user is told.
//
// A document (a manifest, a checksum, a page, a report): the whole exchange within `whole`, and
// no quiet period longer than that either.
inline void boundDocumentExchange(HttpRequest& request, std::chrono::milliseconds whole) {
    request.deadline = whole;
    if (request.timeout <= std::chrono::milliseconds(0) || request.timeout > whole) request.timeout = whole;
}

// A file download runs at least this many bytes in every window (about 550 bytes a second) ...
inline constexpr std::size_t kSlowestDownloadBytes = 16 * 1024;
inline constexpr std::chrono::milliseconds kSlowestDownloadWindow{30'000};
// ... and, as a whole, for no longer than its size takes at that rate, nor less than `floor`
// (a size under 0 is unknown: `floor` alone).
inline std::chrono::milliseconds fileExchangeDeadline(std::int64_t expectedBytes,
                                                      std::chrono::milliseconds floor) {
    if (expectedBytes <= 0) return floor;
    const auto bytesPerWindow = static_cast<std::int64_t>(kSlowestDownloadBytes);
    const std::int64_t windows = expectedBytes / bytesPerWindow + 1;
    const auto atSlowestRate = std::chrono::milliseconds(windows * kSlowestDownloadWindow.count());
    return std::max(floor, atSlowestRate);
}
inline void boundFileExchange(HttpRequest& request, std::int64_t expectedBytes,
                              std::chrono::milliseconds floor) {
    request.minimumBytes = std::max(request.minimumBytes, kSlowestDownloadBytes);
    request.minimumBytesWindow = kSlowestDownloadWindow;
    request.deadline = fileExchangeDeadline(expectedBytes, floor);
}

std::unique_ptr<HttpClient> makeHttpClient();  // linux/ adapter (QNetworkAccessManager)

}  // namespace kh
