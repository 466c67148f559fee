#pragma once
// HTTPS requests and downloads. The Linux adapter sends requests with QNetworkAccessManager and
// streams downloads to disk with libcurl on a worker thread, both with ordinary certificate
// validation; tests use loopback servers or the in-process fake.

#include <QCoro/QCoroTask>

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

std::unique_ptr<HttpClient> makeHttpClient();  // linux/ adapter (QNetworkAccessManager)

}  // namespace kh
