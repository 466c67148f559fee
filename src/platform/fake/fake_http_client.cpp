/*
 * Both send and download get their response from answer(), which logs the request and then applies
 * cancellation, the route table, the handler and the size limit in that order. A download goes on
 * to report progress and write the body to disk, but only for a successful response.
 */
#include "platform/fake/fake_http_client.h"

#include "base/atomic_file.h"

namespace kh {

void FakeHttpClient::route(const std::string& method, const std::string& url, int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    // Routing the same method and URL again replaces the earlier response.
    routes[method + " " + url] = std::move(r);
}

HttpResponse FakeHttpClient::answer(const HttpRequest& request) {
    requests.push_back(request);
    HttpResponse r;
    // Checked after logging but before any lookup, so a cancelled request is recorded and the
    // handler never runs.
    if (request.cancel.cancelled()) {
        r.error = HttpError::cancelled;
        r.errorText = "cancelled";
        return r;
    }
    if (auto it = routes.find(request.method + " " + request.url); it != routes.end())
        r = it->second;
    else if (handler)
        r = handler(request);
    else {
        r.error = HttpError::network;
        r.errorText = "no scripted response for " + request.url;
        return r;
    }
    // A body of exactly the limit passes; one byte more drops it and keeps only the status.
    if (r.error == HttpError::none && r.body.size() > request.maxResponseBytes) {
        HttpResponse large;
        large.error = HttpError::tooLarge;
        large.status = r.status;
        large.errorText = "too large";
        return large;
    }
    return r;
}

QCoro::Task<HttpResponse> FakeHttpClient::send(HttpRequest request) {
    co_return answer(request);
}

QCoro::Task<HttpResponse> FakeHttpClient::download(HttpRequest request, std::string destination,
                                                   std::function<void(DownloadProgress)> progress) {
    HttpResponse r = answer(request);
    if (!r.ok()) co_return r;
    const auto total = static_cast<std::int64_t>(r.body.size());
    if (progress) {
        // A chunk of 0 means one step for the whole body; a step of 0 would never end the loop.
        // With 65536, a body of 150000 bytes reports 65536, 131072, 150000. An empty body reports
        // nothing but is still written.
        const std::size_t step = progressChunk == 0 ? r.body.size() : progressChunk;
        for (std::size_t done = 0; done < r.body.size();) {
            done = std::min(r.body.size(), done + step);
            progress(DownloadProgress{static_cast<std::int64_t>(done), total});
        }
    }
    const WriteResult written = writeFileAtomically(destination, r.body, 0644);
    // A failed write surfaces as a network error, after progress has already reached the total.
    if (!written.ok) {
        r.error = HttpError::network;
        r.errorText = written.error;
    }
    r.body.clear();
    co_return r;
}

}  // namespace kh
