// HTTP(S) over QNetworkAccessManager with ordinary certificate validation. The time-out is the
// longest quiet period (no bytes sent or received), like a URL request's timeout interval;
// bodies are counted while they arrive and a body over the limit aborts the transfer.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/debug_log.h"
#include "platform/http_client.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

constexpr auto kCancelPoll = 50ms;

enum class Abort { none, timeout, tooSlow, cancelled, tooLarge, sink };

constexpr qint64 kDownloadReadBuffer = 4 * 1024 * 1024;

// Drives one reply to its end: quiet-period timer, cancel polling, size cap, progress. Body bytes
// go to `sink` (download) or to the response body.
class Transfer {
public:
    Transfer(QNetworkReply* reply, const HttpRequest& request) : reply_(reply), request_(request) {
        idle_.setSingleShot(true);
        idle_.setInterval(std::max<std::chrono::milliseconds>(request.timeout, 1ms));
        QObject::connect(&idle_, &QTimer::timeout, reply, [this] { abort(Abort::timeout); });
        throughput_.setInterval(std::max<std::chrono::milliseconds>(request.minimumBytesWindow, 1ms));
        QObject::connect(&throughput_, &QTimer::timeout, reply, [this] {
            if (windowBytes_ < request_.minimumBytes) abort(Abort::tooSlow);
            windowBytes_ = 0;
        });
        cancelPoll_.setInterval(kCancelPoll);
        QObject::connect(&cancelPoll_, &QTimer::timeout, reply, [this] {
            if (request_.cancel.cancelled()) abort(Abort::cancelled);
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { onReadyRead(); });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { onMetaData(); });
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                         [this](qint64, qint64) { idle_.start(); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [this](qint64 received, qint64 total) {
                             idle_.start();
                             if (progress_) progress_(DownloadProgress{received, total});
                         });
    }

    ~Transfer() { QObject::disconnect(reply_, nullptr, reply_, nullptr); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void setSink(std::function<bool(const char*, qint64)> sink) { sink_ = std::move(sink); }
    void setProgress(std::function<void(DownloadProgress)> progress) { progress_ = std::move(progress); }
    bool sinkUsed() const { return sinkUsed_; }

    QCoro::Task<HttpResponse> run() {
        idle_.start();
        cancelPoll_.start();
        if (request_.cancel.cancelled()) abort(Abort::cancelled);
        if (!reply_->isFinished()) co_await qCoro(reply_, &QNetworkReply::finished);
        idle_.stop();
        throughput_.stop();
        cancelPoll_.stop();
        if (abort_ == Abort::none) onReadyRead();  // anything left in the buffer
        co_return finish();
    }

private:
    int status() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    // Only a 2xx body goes to the sink; error pages stay in memory (under the same cap).
    bool toSink() const { return sink_ && status() >= 200 && status() < 300; }

    void onMetaData() {
        // The response has begun: from now on it must keep arriving at the minimum rate.
        if (request_.minimumBytes > 0 && !throughput_.isActive()) throughput_.start();
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > static_cast<qint64>(request_.maxResponseBytes))
            abort(Abort::tooLarge);
    }

    void onReadyRead() {
        if (abort_ != Abort::none) return;
        idle_.start();
        const QByteArray chunk = reply_->readAll();
        if (chunk.isEmpty()) return;
        received_ += static_cast<std::size_t>(chunk.size());
        windowBytes_ += static_cast<std::size_t>(chunk.size());
        if (received_ > request_.maxResponseBytes) {
            abort(Abort::tooLarge);
            return;
        }
        if (toSink()) {
            sinkUsed_ = true;
            if (!sink_(chunk.constData(), chunk.size())) abort(Abort::sink);
        } else {
            body_.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        }
    }

    void abort(Abort why) {
        if (abort_ != Abort::none || reply_->isFinished()) return;
        abort_ = why;
        // Queued, so `finished` never arrives inside one of our own handlers.
        QMetaObject::invokeMethod(reply_, &QNetworkReply::abort, Qt::QueuedConnection);
    }

    HttpResponse finish() {
        HttpResponse response;
        response.status = status();
        for (const auto& [name, value] : reply_->rawHeaderPairs())
            response.headers[name.toLower().toStdString()] = value.toStdString();
        response.body = std::move(body_);
        switch (abort_) {
            case Abort::timeout:
                response.error = HttpError::timeout;
                response.errorText = "the request timed out";
                return response;
            case Abort::tooSlow:
                response.error = HttpError::timeout;
                response.errorText = "the transfer is too slow (fewer than " +
                                     std::to_string(request_.minimumBytes) + " bytes in " +
                                     std::to_string(request_.minimumBytesWindow.count()) + " ms)";
                return response;
            case Abort::cancelled:
                response.error = HttpError::cancelled;
                response.errorText = "cancelled";
                return response;
            case Abort::tooLarge:
                response.error = HttpError::tooLarge;
                response.errorText =
                    "the response is larger than " + std::to_string(request_.maxResponseBytes) + " bytes";
                return response;
            case Abort::sink:
                response.error = HttpError::network;
                response.errorText = "could not write the downloaded data";
                return response;
            case Abort::none:
                break;
        }
        const auto error = reply_->error();
        if (error == QNetworkReply::NoError) return response;
        // An HTTP status outside 2xx is an answer, not a transport failure.
        if (response.status > 0 && error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownServerError)
            return response;
        response.errorText = reply_->errorString().toStdString();
        switch (error) {
            case QNetworkReply::SslHandshakeFailedError:
            case QNetworkReply::TooManyRedirectsError:
            case QNetworkReply::InsecureRedirectError:
                response.error =
                    error == QNetworkReply::SslHandshakeFailedError ? HttpError::tls : HttpError::network;
                break;
            case QNetworkReply::TimeoutError:
                response.error = HttpError::timeout;
                break;
            case QNetworkReply::ProtocolUnknownError:
            case QNetworkReply::ProtocolInvalidOperationError:
                response.error = HttpError::invalidUrl;
                break;
            default:
                response.error = sslFailed_ ? HttpError::tls : HttpError::network;
                break;
        }
        return response;
    }

public:
    bool sslFailed_ = false;

private:
    QNetworkReply* reply_;
    const HttpRequest& request_;
    QTimer idle_;
    QTimer throughput_;
    std::size_t windowBytes_ = 0;
    QTimer cancelPoll_;
    Abort abort_ = Abort::none;
    std::size_t received_ = 0;
    std::string body_;
    bool sinkUsed_ = false;
    std::function<bool(const char*, qint64)> sink_;
    std::function<void(DownloadProgress)> progress_;
};

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// A fresh partial file: whatever is at the name already (a stale part, or a link someone put
// there) is removed, and the new file is created exclusively and never through a link.
int openPartFile(const std::string& path, std::string& error) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) error = "cannot create " + path + ": " + std::strerror(errno);
    return fd;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

class NetworkHttpClient final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        QNetworkReply* reply = nullptr;
        if (auto invalid = start(request, reply)) co_return *invalid;
        Transfer transfer(reply, request);
        watchTls(reply, transfer);
        HttpResponse response = co_await transfer.run();
        reply->deleteLater();
        co_return response;
    }

    QCoro::Task<HttpResponse> download(HttpRequest request, std::string destination,
                                       std::function<void(DownloadProgress)> progress) override {
        QNetworkReply* reply = nullptr;
        if (auto invalid = start(request, reply)) co_return *invalid;
        const std::string partPath = destination + ".part";
        std::string openError;
        const int part = openPartFile(partPath, openError);
        if (part < 0) {
            reply->abort();
            reply->deleteLater();
            HttpResponse failed;
            failed.error = HttpError::network;
            failed.errorText = openError;
            co_return failed;
        }
        // Qt otherwise buffers whatever the socket delivers before the body reaches the file.
        reply->setReadBufferSize(kDownloadReadBuffer);
        Transfer transfer(reply, request);
        watchTls(reply, transfer);
        transfer.setProgress(std::move(progress));
        transfer.setSink([part](const char* data, qint64 size) { return writeAll(part, data, size); });
        HttpResponse response = co_await transfer.run();
        reply->deleteLater();
        // On disk before it takes the final name, so a crash never leaves a torn file there.
        const bool synced = ::fsync(part) == 0;
        const bool closed = ::close(part) == 0;
        std::error_code ec;
        if (response.ok() && synced && closed) {
            std::filesystem::rename(partPath, destination, ec);
            if (ec) {
                response.error = HttpError::network;
                response.errorText = "cannot move the download into place: " + ec.message();
            } else {
                syncFolder(std::filesystem::path(destination).parent_path());
            }
        } else if (response.ok()) {
            response.error = HttpError::network;
            response.errorText = "could not write the downloaded data";
        }
        if (!response.ok()) std::filesystem::remove(partPath, ec);
        co_return response;
    }

private:
    QNetworkAccessManager& manager() {
        if (!manager_) manager_ = std::make_unique<QNetworkAccessManager>();
        return *manager_;
    }

    // Starts the request; answers with an error response instead when the URL is unusable.
    std::optional<HttpResponse> start(const HttpRequest& request, QNetworkReply*& reply) {
        const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
            HttpResponse invalid;
            invalid.error = HttpError::invalidUrl;
            invalid.errorText = "invalid URL";
            return invalid;
        }
        QNetworkRequest req(url);
        req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        for (const auto& [name, value] : request.headers)
            req.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        const QByteArray verb = QByteArray::fromStdString(request.method);
        const QByteArray body = QByteArray::fromStdString(request.body);
        if (verb == "GET" && body.isEmpty())
            reply = manager().get(req);
        else
            reply = manager().sendCustomRequest(req, verb, body);
        return std::nullopt;
    }

    static void watchTls(QNetworkReply* reply, Transfer& transfer) {
        QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                         [&transfer](const QList<QSslError>& errors) {
                             transfer.sslFailed_ = true;
                             for (const auto& e : errors)
                                 debugLog("[HTTP] TLS error: " + e.errorString().toStdString());
                         });
    }

    std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient() {
    return std::make_unique<NetworkHttpClient>();
}

}  // namespace kh
