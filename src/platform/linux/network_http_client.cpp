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
#include <QSslSocket>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <cstdlib>
#include <future>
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

// Drives one reply to its end: quiet-period timer, the whole exchange's deadline, cancel polling,
// size cap.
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
        whole_.setSingleShot(true);
        // Where nothing at all has come back, the exchange simply timed out.
        QObject::connect(&whole_, &QTimer::timeout, reply,
                         [this] { abort(began_ ? Abort::deadline : Abort::timeout); });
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
        if (request_.deadline > 0ms) whole_.start(request_.deadline);
        cancelPoll_.start();
        if (request_.cancel.cancelled()) abort(Abort::cancelled);
        if (!reply_->isFinished()) co_await Finished{*this};
        idle_.stop();
        whole_.stop();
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
        began_ = true;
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
            case QNetworkReply::HostNotFoundError:
                response.error = HttpError::network;
                response.cause = HttpNetworkCause::hostNotFound;
                break;
            case QNetworkReply::ConnectionRefusedError:
                response.error = HttpError::network;
                response.cause = HttpNetworkCause::connectionRefused;
                break;
            case QNetworkReply::RemoteHostClosedError:
                response.error = sslFailed_ ? HttpError::tls : HttpError::network;
                response.cause = HttpNetworkCause::connectionLost;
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
    QTimer whole_;        // the deadline over the whole exchange
    bool began_ = false;  // the response has begun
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
// Read once per file name, on a thread of its own when the first request needs them, with the
// TLS library loaded there first: reading a system bundle takes about 0.1 s, which on the main
// thread held up the window's first frame behind the first request of the start.
std::shared_future<QList<QSslCertificate>> extraCertificates(const std::string& file) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_future<QList<QSslCertificate>>> byFile;
    const std::lock_guard lock(mutex);
    auto it = byFile.find(file);
    if (it == byFile.end()) {
        auto read = std::make_shared<std::promise<QList<QSslCertificate>>>();
        it = byFile.emplace(file, read->get_future().share()).first;
        // On the shared pool, which the application waits for when it ends.
        QThreadPool::globalInstance()->start([read, file] {
            QSslSocket::supportsSsl();
            read->set_value(QSslCertificate::fromPath(QString::fromLocal8Bit(file.c_str()), QSsl::Pem));
        });
    }
    return it->second;
}

bool ready(const std::shared_future<QList<QSslCertificate>>& certificates) {
    return certificates.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Added to what the process trusts now (the system's, or what the process set as its default).
QSslConfiguration trustWith(const QList<QSslCertificate>& extra) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!extra.isEmpty()) config.setCaCertificates(config.caCertificates() + extra);
    return config;
}

QCoro::Task<HttpResponse> answered(HttpResponse response) {
    co_return response;
}

class NetworkHttpClient final : public HttpClient {
public:
    NetworkHttpClient() {
        trustPoll_.setInterval(5ms);
        QObject::connect(&trustPoll_, &QTimer::timeout, [this] { resumeTrustWaits(); });
    }
    NetworkHttpClient(const NetworkHttpClient&) = delete;
    NetworkHttpClient& operator=(const NetworkHttpClient&) = delete;
    ~NetworkHttpClient() override {
        while (!trustWaits_.empty()) {
            TrustWait* wait = *trustWaits_.begin();
            trustWaits_.erase(trustWaits_.begin());
            wait->cancelled = true;
            std::exchange(wait->waiting, {}).resume();  // its coroutine ends without the client
        }
        while (!running_.empty()) {
            Transfer* transfer = *running_.begin();
            running_.erase(running_.begin());
            transfer->endNow();  // its caller's coroutine runs on from here
        }
    }

    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        if (auto invalid = checkUrl(request.url)) co_return *invalid;
        std::optional<QSslConfiguration> trust;
        if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
            std::shared_future<QList<QSslCertificate>> certificates = extraCertificates(file);
            if (!ready(certificates)) {
                TrustWait wait{*this, certificates};
                co_await wait;
                if (wait.cancelled) {  // the client is gone
                    HttpResponse cancelled;
                    applyHttpAbort(Abort::cancelled, request, cancelled);
                    co_return cancelled;
                }
            }
            trust = trustWith(certificates.get());
        }
        QNetworkReply* reply = start(request, trust);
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
    // A request waiting for the certificates it is to trust: resumed on the main thread once they
    // are read (looked for every few milliseconds while one waits), or at once, as cancelled,
    // when the client goes.
    struct TrustWait {
        NetworkHttpClient& client;
        std::shared_future<QList<QSslCertificate>> certificates;
        bool cancelled = false;
        std::coroutine_handle<> waiting;
        bool await_ready() const { return ready(certificates); }
        void await_suspend(std::coroutine_handle<> handle) {
            waiting = handle;
            client.trustWaits_.insert(this);
            client.trustPoll_.start();
        }
        void await_resume() const {}
    };

    void resumeTrustWaits() {
        const std::weak_ptr<bool> alive = alive_;
        for (;;) {
            const auto next = std::find_if(trustWaits_.begin(), trustWaits_.end(),
                                           [](const TrustWait* wait) { return ready(wait->certificates); });
            if (next == trustWaits_.end()) break;
            TrustWait* wait = *next;
            trustWaits_.erase(next);
            std::exchange(wait->waiting, {}).resume();
            if (alive.expired()) return;  // what ran on ended the client
        }
        if (trustWaits_.empty()) trustPoll_.stop();
    }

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

    QNetworkReply* start(const HttpRequest& request, const std::optional<QSslConfiguration>& trust) {
        const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
        QNetworkRequest req(url);
        req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        if (trust) req.setSslConfiguration(*trust);
        req.setMaximumRedirectsAllowed(std::max(request.maxRedirects, 0));
        for (const auto& [name, value] : request.headers)
            req.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        const QByteArray verb = QByteArray::fromStdString(request.method);
        const QByteArray body = QByteArray::fromStdString(request.body);
        if (verb == "GET" && body.isEmpty()) return manager().get(req);
        return manager().sendCustomRequest(req, verb, body);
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
    std::set<Transfer*> running_;      // transfers waiting for their replies
    std::set<TrustWait*> trustWaits_;  // requests waiting for their certificates
    QTimer trustPoll_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient() {
    return std::make_unique<NetworkHttpClient>();
}

}  // namespace kh
