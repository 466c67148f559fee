/*
 * Wraps the callbacks of a QWebSocket in coroutines. Socket signals change the shared state
 * (phase, inbox, failure) and call wake(), and the suspended open, send or receive then looks at
 * that state again in its loop. The phase only moves forward, from idle through opening and open
 * to ended, so an object serves one connection. The first failure recorded is the one reported,
 * except that cancel() replaces it.
 */
#include "asr/websocket_connection.h"

#include "asr/asr_error.h"

#include <QCoreApplication>
#include <QNetworkRequest>

namespace kh {

namespace {

// Sends wait while more than this is queued in the socket, so a stalled peer cannot make the
// write buffer grow without bound.
constexpr qint64 kMaxQueuedBytes = 1 << 20;

std::exception_ptr connectionError(ASRConnectionError::Kind kind, const QString& detail,
                                   std::optional<TransportFailureKind> failure = {}) {
    return std::make_exception_ptr(ASRConnectionError(kind, detail.toStdString(), failure));
}

// What the user is told a socket error was; none where the connection's own kind says enough.
std::optional<TransportFailureKind> transportFailureOf(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::HostNotFoundError:
            return TransportFailureKind::hostNotFound;
        case QAbstractSocket::ConnectionRefusedError:
            return TransportFailureKind::connectionRefused;
        case QAbstractSocket::RemoteHostClosedError:
            return TransportFailureKind::connectionLost;
        case QAbstractSocket::SocketTimeoutError:
            return TransportFailureKind::timedOut;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return TransportFailureKind::tls;
        default:
            return std::nullopt;
    }
}

}  // namespace

// The constructor is private so that each instance belongs to a shared_ptr, which
// shared_from_this() in the operations and in wake() depends on.
std::shared_ptr<WsConnection> WsConnection::create(std::optional<QSslConfiguration> tls,
                                                   std::size_t maxMessageBytes) {
    return std::shared_ptr<WsConnection>(new WsConnection(std::move(tls), maxMessageBytes));
}

WsConnection::WsConnection(std::optional<QSslConfiguration> tls, std::size_t maxMessageBytes) {
    if (tls) socket_.setSslConfiguration(*tls);
    // Both limits are set because a message may arrive as several frames: one bounds the assembled
    // message, the other a single frame.
    socket_.setMaxAllowedIncomingMessageSize(maxMessageBytes);
    socket_.setMaxAllowedIncomingFrameSize(maxMessageBytes);

    connect(&socket_, &QWebSocket::connected, this, [this] {
        // A connected signal arriving after cancel() finds the phase ended and must not bring the
        // connection back to open.
        if (phase_ != Phase::opening) return;
        phase_ = Phase::open;
        wake();
    });
    connect(&socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& message) {
        if (phase_ == Phase::ended || message.isEmpty()) return;  // empty messages are dropped
        inbox_.emplace_back(message.constData(), static_cast<std::size_t>(message.size()));
        wake();
    });
    // Text messages join the same inbox as binary ones, as UTF-8, so receive() keeps the order of
    // arrival but does not tell the two apart.
    connect(&socket_, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
        if (phase_ == Phase::ended || message.isEmpty()) return;
        inbox_.push_back(message.toStdString());
        wake();
    });
    // Emitted when a close message arrives from the server (Qt answers it) and when Qt itself
    // closes because an incoming message broke the size limit.
    connect(&socket_, &QWebSocket::aboutToClose, this, [this] {
        // cancel() calls close(), which emits this signal as well; its own failure must stay in
        // place.
        if (cancelled_) return;
        closeSeen_ = true;
        if (socket_.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
            end(connectionError(ASRConnectionError::Kind::messageTooLarge,
                                QStringLiteral("server message above the size limit")));
        } else {
            end(std::make_exception_ptr(ASRError(ASRError::Kind::unexpectedMessage)));
        }
    });
    connect(&socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                if (cancelled_) return;
                // The phase tells a failed connect from a loss later on, so it has to be read
                // before end() changes it.
                end(connectionError(phase_ == Phase::opening ? ASRConnectionError::Kind::connectFailed
                                                             : ASRConnectionError::Kind::connectionLost,
                                    socket_.errorString(), transportFailureOf(error)));
            });
    // A connect that fails reports `disconnected` before its error (a name that does not resolve
    // even before the error is set): while opening, the end waits one turn of the event loop so
    // that the error, which says what went wrong, is the one kept.
    connect(&socket_, &QWebSocket::disconnected, this, [this] {
        if (cancelled_) return;
        if (phase_ != Phase::opening) {
            end(connectionError(ASRConnectionError::Kind::connectionLost,
                                QStringLiteral("connection closed")));
            return;
        }
        // If the error signal comes within that turn, it calls end() first and this later call
        // does nothing. With `this` as context, Qt drops the call when the connection is destroyed
        // before it runs.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!cancelled_)
                    end(connectionError(ASRConnectionError::Kind::connectFailed,
                                        QStringLiteral("connection closed")));
            },
            Qt::QueuedConnection);
    });
    // Lets a send() that waits for the queue to drain measure it again.
    connect(&socket_, &QWebSocket::bytesWritten, this, [this](qint64) { wake(); });
}

WsConnection::~WsConnection() {
    // abort() can emit signals, and the handlers must not run on an object that is being
    // destroyed.
    disconnect(&socket_, nullptr, this, nullptr);
    socket_.abort();
}

void WsConnection::end(std::exception_ptr failure) {
    // Keeps the first failure: an error is often followed by `disconnected`, whose general text
    // would otherwise replace it.
    if (phase_ == Phase::ended) return;
    phase_ = Phase::ended;
    failure_ = std::move(failure);
    wake();
}

void WsConnection::wake() {
    // Several signals in one turn share a single posted resume. Nothing is lost by that, because
    // waiters read the current state and not the signal that woke them.
    if (waiters_.empty() || wakePosted_) return;
    wakePosted_ = true;
    // Resume from the event loop, never from inside a socket signal, so a resumed coroutine may
    // cancel or drop this connection freely. The lambda keeps the connection alive meanwhile.
    auto self = shared_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            // Cleared before anything resumes, so that a change made by a resumed coroutine can
            // post the next wake.
            self->wakePosted_ = false;
            // The list is taken out first because a resumed coroutine may wait again and add
            // itself to waiters_. It then belongs to the next wake, and the loop below does not
            // run over a changing vector.
            auto waiting = std::exchange(self->waiters_, {});
            for (auto h : waiting)
                h.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> WsConnection::open(QUrl url, std::vector<Header> headers) {
    // Holds the connection for as long as the coroutine exists, even if the caller drops its own
    // pointer during the wait.
    auto keep = shared_from_this();
    if (phase_ != Phase::idle) {
        throw ASRConnectionError(ASRConnectionError::Kind::connectFailed, "connection already used");
    }
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    phase_ = Phase::opening;
    socket_.open(request);
    // A loop, since wake() resumes every waiter whatever changed; only leaving the opening phase
    // ends the wait.
    while (phase_ == Phase::opening)
        co_await Changed{this};
    if (phase_ != Phase::open) {
        if (failure_) std::rethrow_exception(failure_);
        throw ASRConnectionError(ASRConnectionError::Kind::connectFailed, "connection failed");
    }
}

QCoro::Task<void> WsConnection::send(std::string bytes) {
    auto keep = shared_from_this();
    if (phase_ != Phase::open) {
        if (failure_) std::rethrow_exception(failure_);
        throw ASRConnectionError(ASRConnectionError::Kind::sendFailed, "not connected");
    }
    const qint64 sent =
        socket_.sendBinaryMessage(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (sent != static_cast<qint64>(bytes.size())) {
        throw ASRConnectionError(ASRConnectionError::Kind::sendFailed, "message not accepted by the socket");
    }
    // The message is already queued at this point, and the wait only holds back the caller. After
    // a 3 MiB message, send() returns once no more than 1 MiB is left in the socket. A failure
    // thrown from here therefore does not mean that nothing was sent.
    while (socket_.bytesToWrite() > kMaxQueuedBytes) {
        if (phase_ != Phase::open) {
            if (failure_) std::rethrow_exception(failure_);
            throw ASRConnectionError(ASRConnectionError::Kind::sendFailed, "connection ended while sending");
        }
        co_await Changed{this};
    }
}

QCoro::Task<std::string> WsConnection::receive() {
    auto keep = shared_from_this();
    for (;;) {
        // Tested ahead of the inbox, so a cancelled connection delivers nothing more.
        if (cancelled_) std::rethrow_exception(failure_);
        if (!inbox_.empty()) {
            std::string message = std::move(inbox_.front());
            inbox_.pop_front();
            co_return message;
        }
        // Reached only with an empty inbox, which is how messages that came before a failure are
        // still handed out. failure_ is set whenever the phase is ended, because end() and
        // cancel() set both.
        if (phase_ == Phase::ended) std::rethrow_exception(failure_);
        if (phase_ != Phase::open) {
            throw ASRConnectionError(ASRConnectionError::Kind::connectionLost, "not connected");
        }
        co_await Changed{this};
    }
}

void WsConnection::cancel() {
    if (cancelled_) return;
    // Set before the socket is touched, since close() and abort() may emit signals at once and the
    // handlers check this flag.
    cancelled_ = true;
    inbox_.clear();
    // Remembered because the next line overwrites the phase. An open connection gets a closing
    // handshake, while one still connecting is simply dropped.
    const bool wasOpen = phase_ == Phase::open;
    phase_ = Phase::ended;
    failure_ = connectionError(ASRConnectionError::Kind::cancelled, QStringLiteral("connection cancelled"));
    if (wasOpen)
        socket_.close();
    else
        socket_.abort();
    wake();
}

}  // namespace kh
