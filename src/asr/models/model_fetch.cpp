#include "asr/models/model_fetch.h"

#include "asr/models/model_files.h"
#include "l10n/transport_error_text.h"

#include <algorithm>

namespace kh {

namespace fs = std::filesystem;

fs::path nextPiecePath(const fs::path& temp) {
    return fs::path(temp.string() + ".next");
}

std::int64_t recoverPartialDownload(const fs::path& temp) {
    // Anything that is not a regular file at these names (a link, a folder) is not ours to join.
    if (!model_files::regularFileSize(temp)) {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(temp, ec))) model_files::removeQuietly(temp);
    }
    const fs::path next = nextPiecePath(temp);
    for (const fs::path& piece : {next, fs::path(next.string() + ".part")}) {
        if (!model_files::regularFileSize(piece)) {
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(piece, ec))) model_files::removeQuietly(piece);
            continue;
        }
        std::string error;
        if (model_files::regularFileSize(temp)) {
            if (!model_files::appendFile(piece, temp, error)) model_files::removeQuietly(temp);
        } else {
            std::error_code ec;
            fs::rename(piece, temp, ec);
        }
        model_files::removeQuietly(piece);
    }
    return model_files::regularFileSize(temp).value_or(0);
}

namespace {

// "bytes 100-999/1000" starts at `offset`.
bool rangeStartsAt(const HttpResponse& response, std::int64_t offset) {
    auto it = response.headers.find("content-range");
    if (it == response.headers.end()) return false;
    return it->second.rfind("bytes " + std::to_string(offset) + "-", 0) == 0;
}

constexpr std::chrono::milliseconds kModelFileLeastLimit{10 * 60 * 1000};

}  // namespace

QCoro::Task<ModelFetchResult> fetchModelFile(HttpClient& http, std::string url, fs::path temp,
                                             std::chrono::milliseconds inactivity, std::int64_t expectedSize,
                                             std::function<void(std::int64_t)> onBytes) {
    ModelFetchResult result;
    const std::int64_t have = recoverPartialDownload(temp);
    // A piece as long as the whole file (or longer) cannot be resumed: start over.
    const std::int64_t offset = (have > 0 && have < expectedSize) ? have : 0;
    if (offset == 0) model_files::removeQuietly(temp);
    result.resumedFrom = offset;

    HttpRequest request;
    request.url = std::move(url);
    request.timeout = inactivity;
    // A file ends at the slowest rate the port accepts for a file, and within the time its size
    // takes at that rate (ten minutes at the least), however steadily a server trickles it.
    boundFileExchange(request, expectedSize - offset, kModelFileLeastLimit);
    // A body longer than the file (plus slack for a server that ignores the range) is refused.
    request.maxResponseBytes = static_cast<std::size_t>(std::max<std::int64_t>(expectedSize, 0)) + (1u << 20);
    if (offset > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    const fs::path next = nextPiecePath(temp);
    // Named first: temporaries with destructors inside a co_await expression are unsafe here.
    const std::string nextName = next.string();
    std::function<void(DownloadProgress)> progress = [offset, onBytes](DownloadProgress p) {
        if (onBytes) onBytes(offset + p.received);
    };
    HttpResponse response = co_await http.download(request, nextName, progress);

    if (response.error != HttpError::none) {
        result.error = transportErrorText(transportFailure(response));
        result.keptForResume = model_files::regularFileSize(temp).has_value();
        model_files::removeQuietly(next);
        co_return result;
    }
    std::string error;
    std::error_code ec;
    if (response.status == 206 && offset > 0 && rangeStartsAt(response, offset)) {
        if (!model_files::appendFile(next, temp, error)) {
            model_files::removeQuietly(next);
            model_files::removeQuietly(temp);
            result.error = error;
            co_return result;
        }
        model_files::removeQuietly(next);
    } else if (response.status == 200) {
        fs::rename(next, temp, ec);  // the whole file: the server did not resume
        if (ec) {
            model_files::removeQuietly(next);
            result.error = ec.message();
            co_return result;
        }
    } else {
        model_files::removeQuietly(next);
        model_files::removeQuietly(temp);
        result.error = transportErrorText(transportFailure(response));
        co_return result;
    }
    result.ok = true;
    co_return result;
}

}  // namespace kh
