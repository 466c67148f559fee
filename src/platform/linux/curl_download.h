#pragma once
// Downloads for the HTTP client: libcurl on a worker thread of its own, the body written straight
// from libcurl's buffer to the partial file, so a large file moves at the speed of the link
// without passing through the event loop. Progress is delivered on the calling thread.

#include <QCoro/QCoroTask>

#include <functional>
#include <string>

#include "platform/http_client.h"

namespace kh {

// `request.url` must already be a usable http(s) URL. Same contract as HttpClient::download.
QCoro::Task<HttpResponse> curlDownload(HttpRequest request, std::string destination,
                                       std::function<void(DownloadProgress)> progress);

}  // namespace kh
