#pragma once
// One model file over the HTTP port into "<file>.tmp", resumed with a Range request when an
// earlier run left part of it behind (also a run that was killed mid-transfer).

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/http_client.h"

namespace kh {

struct ModelFetchResult {
    bool ok = false;
    std::string error;           // for the user: the transport failure or status by the shared rule
                                 // ("服务器拒绝访问（HTTP 403）"), or what went wrong with the file
    bool keptForResume = false;  // the partial file stays for the next run
    std::int64_t resumedFrom = 0;
};

// The pieces a download leaves beside `temp`: the port streams to "<temp>.next.part" and renames
// it to "<temp>.next" when complete; the next run joins them onto `temp`.
std::filesystem::path nextPiecePath(const std::filesystem::path& temp);

// Joins left-over pieces onto `temp` (or makes the first piece `temp`); returns `temp`'s size.
std::int64_t recoverPartialDownload(const std::filesystem::path& temp);

// Downloads `url` to `temp`, resuming from `temp`'s current size. `onBytes` gets the bytes of the
// file held so far. A status other than 200 (or 206 for a resume) fails and removes `temp`; a
// transport failure keeps what was already joined for the next run.
QCoro::Task<ModelFetchResult> fetchModelFile(HttpClient& http, std::string url, std::filesystem::path temp,
                                             std::chrono::milliseconds inactivity, std::int64_t expectedSize,
                                             std::function<void(std::int64_t)> onBytes);

}  // namespace kh
