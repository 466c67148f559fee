// HTTP(S) over QNetworkAccessManager with ordinary certificate validation. The time-out is the
// longest quiet period (no bytes sent or received), like a URL request's timeout interval;
// bodies are counted while they arrive and a body over the limit aborts the transfer. Downloads
// go through libcurl on a worker thread instead (curl_download.h): the Qt path hands every chunk
// from its HTTP thread to the event loop, several times slower than the link for large files.
// Requests still running when the client is destroyed end there and then as `cancelled`: their
// replies go with the manager, and a coroutine left waiting on a reply that is gone would wait for
// ever (holding everything its callers hold).

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <coroutine>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/debug_log.h"
#include "platform/http_client.h"
#include "platform/linux/curl_download.h"
#include "platform/linux/http_abort.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

constexpr auto kCancelPoll = 50ms;

using Abort = HttpAbort;

constexpr std::size_t kReadPiece = 256 * 1024;

// Drives one reply to its end: quiet-period timer, cancel polling, size cap.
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
                         [this](qint64, qint64) { idle_.start(); });
    }

    ~Transfer() { QObject::disconnect(reply_, nullptr, reply_, nullptr); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    QCoro::Task<HttpResponse> run() {
        idle_.start();
        cancelPoll_.start();
        if (request_.cancel.cancelled()) abort(Abort::cancelled);
        if (!reply_->isFinished()) co_await Finished{*this};
        idle_.stop();
        throughput_.stop();
        cancelPoll_.stop();
        if (abort_ == Abort::none) onReadyRead();  // anything left in the buffer
        co_return finish();
    }

    // The client is going away: a transfer still waiting for its reply ends now, as cancelled,
    // its coroutine resumed here rather than by a queued call that would die with the reply.
    void endNow() {
        if (!waiting_) return;
        if (abort_ == Abort::none) abort_ = Abort::cancelled;
        QObject::disconnect(finishedConnection_);
        std::exchange(waiting_, {}).resume();
    }

private:
    // Waits for the reply's `finished`, delivered through the event loop (never inside one of the
    // reply's own signals), or for endNow().
    struct Finished {
        Transfer& transfer;
        bool await_ready() const { return transfer.reply_->isFinished(); }
        void await_suspend(std::coroutine_handle<> waiting) {
            transfer.waiting_ = waiting;
            transfer.finishedConnection_ = QObject::connect(
                transfer.reply_, &QNetworkReply::finished, transfer.reply_,
                [&t = transfer, alive = std::weak_ptr<bool>(transfer.alive_)] {
                    if (alive.expired()) return;
                    QObject::disconnect(t.finishedConnection_);
                    if (auto resumed = std::exchange(t.waiting_, {})) resumed.resume();
                },
                Qt::QueuedConnection);
        }
        void await_resume() const {}
    };

    int status() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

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
        // Read in fixed pieces into one reused buffer rather than allocating per chunk.
        if (piece_.empty()) piece_.resize(kReadPiece);
        while (abort_ == Abort::none) {
            const qint64 n = reply_->read(piece_.data(), static_cast<qint64>(piece_.size()));
            if (n <= 0) return;
            received_ += static_cast<std::size_t>(n);
            windowBytes_ += static_cast<std::size_t>(n);
            if (received_ > request_.maxResponseBytes) {
                abort(Abort::tooLarge);
                return;
            }
            body_.append(piece_.data(), static_cast<std::size_t>(n));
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
        if (applyHttpAbort(abort_, request_, response)) return response;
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
    std::vector<char> piece_;
    std::coroutine_handle<> waiting_;
    QMetaObject::Connection finishedConnection_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The certificates of the file named by SSL_CERT_FILE (OpenSSL's variable for another CA file,
// which Qt does not read itself), trusted besides the system's, as the curl downloads trust them.
// Read once per file name.
std::optional<QSslConfiguration> extraTrustConfiguration() {
    const char* file = std::getenv("SSL_CERT_FILE");
    if (!file || !*file) return std::nullopt;
    static std::mutex mutex;
    static std::map<std::string, QList<QSslCertificate>> byFile;
    const std::lock_guard lock(mutex);
    auto it = byFile.find(file);
    if (it == byFile.end())
        it = byFile.emplace(file, QSslCertificate::fromPath(QString::fromLocal8Bit(file), QSsl::Pem)).first;
    // Added to what the process trusts now (the system's, or what the process set as its default).
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!it->second.isEmpty()) config.setCaCertificates(config.caCertificates() + it->second);
    return config;
}

QCoro::Task<HttpResponse> answered(HttpResponse response) {
    co_return response;
}

class NetworkHttpClient final : public HttpClient {
public:
    NetworkHttpClient() = default;
    NetworkHttpClient(const NetworkHttpClient&) = delete;
    NetworkHttpClient& operator=(const NetworkHttpClient&) = delete;
    ~NetworkHttpClient() override {
        while (!running_.empty()) {
            Transfer* transfer = *running_.begin();
            running_.erase(running_.begin());
            transfer->endNow();  // its caller's coroutine runs on from here
        }
    }

    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        QNetworkReply* reply = nullptr;
        if (auto invalid = start(request, reply)) co_return *invalid;
        Transfer transfer(reply, request);
        watchTls(reply, transfer);
        running_.insert(&transfer);
        HttpResponse response = co_await transfer.run();
        running_.erase(&transfer);
        reply->deleteLater();
        co_return response;
    }

    // Not a coroutine: the transfer is made here, outside any co_await expression.
    QCoro::Task<HttpResponse> download(HttpRequest request, std::string destination,
                                       std::function<void(DownloadProgress)> progress) override {
        if (auto invalid = checkUrl(request.url)) return answered(*invalid);
        request.url = QUrl(QString::fromStdString(request.url), QUrl::StrictMode).toEncoded().toStdString();
        return curlDownload(std::move(request), std::move(destination), std::move(progress));
    }

private:
    QNetworkAccessManager& manager() {
        if (!manager_) manager_ = std::make_unique<QNetworkAccessManager>();
        return *manager_;
    }

    // Starts the request; answers with an error response instead when the URL is unusable.
    static std::optional<HttpResponse> checkUrl(const std::string& text) {
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https"))
            return std::nullopt;
        HttpResponse invalid;
        invalid.error = HttpError::invalidUrl;
        invalid.errorText = "invalid URL";
        return invalid;
    }

    std::optional<HttpResponse> start(const HttpRequest& request, QNetworkReply*& reply) {
        if (auto invalid = checkUrl(request.url)) return invalid;
        const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
        QNetworkRequest req(url);
        req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        if (const auto trust = extraTrustConfiguration()) req.setSslConfiguration(*trust);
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
    std::set<Transfer*> running_;  // transfers waiting for their replies
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient() {
    return std::make_unique<NetworkHttpClient>();
}

}  // namespace kh
