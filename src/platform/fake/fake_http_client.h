#pragma once
// Scripted HTTP: answers from a table keyed by "METHOD URL", else from a handler, else a network
// error. Records every request. Downloads write the scripted body to the destination and report
// progress once per chunk.

#include <functional>
#include <map>
#include <vector>

#include "platform/http_client.h"

namespace kh {

class FakeHttpClient final : public HttpClient {
public:
    std::map<std::string, HttpResponse> routes;  // key: "GET https://host/path"
    std::function<HttpResponse(const HttpRequest&)> handler;
    std::vector<HttpRequest> requests;
    std::size_t progressChunk = 64 * 1024;

    void route(const std::string& method, const std::string& url, int status, std::string body = {});

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    QCoro::Task<HttpResponse> download(HttpRequest request, std::string destination,
                                       std::function<void(DownloadProgress)> progress) override;

private:
    HttpResponse answer(const HttpRequest& request);
};

}  // namespace kh
