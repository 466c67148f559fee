#pragma once
// Why the HTTP adapters stopped a transfer themselves, and the one error each reason reports,
// shared by the Qt request path and the libcurl download path so both speak alike.

#include "platform/http_client.h"

#include <string>

namespace kh {

enum class HttpAbort { none, timeout, deadline, tooSlow, cancelled, tooLarge, sink };

// Sets the response's error for `why`; false (response untouched) when nothing was aborted.
inline bool applyHttpAbort(HttpAbort why, const HttpRequest& request, HttpResponse& response) {
    switch (why) {
        case HttpAbort::none:
            return false;
        case HttpAbort::timeout:
            response.error = HttpError::timeout;
            response.errorText = "the request timed out";
            return true;
        case HttpAbort::deadline:
            response.error = HttpError::timeout;
            response.errorText =
                "the exchange took longer than " + std::to_string(request.deadline.count()) + " ms";
            return true;
        case HttpAbort::tooSlow:
            response.error = HttpError::timeout;
            response.errorText = "the transfer is too slow (fewer than " +
                                 std::to_string(request.minimumBytes) + " bytes in " +
                                 std::to_string(request.minimumBytesWindow.count()) + " ms)";
            return true;
        case HttpAbort::cancelled:
            response.error = HttpError::cancelled;
            response.errorText = "cancelled";
            return true;
        case HttpAbort::tooLarge:
            response.error = HttpError::tooLarge;
            response.errorText =
                "the response is larger than " + std::to_string(request.maxResponseBytes) + " bytes";
            return true;
        case HttpAbort::sink:
            response.error = HttpError::network;
            response.cause = HttpNetworkCause::localFile;
            response.errorText = "could not write the downloaded data";
            return true;
    }
    return false;
}

}  // namespace kh
