#pragma once
// One WebSocket connection as the cloud recogniser needs it: open with extra request headers,
// send one binary message, receive one message at a time, cancel. Main thread only.
//
// Transport notes (QtWebSockets 6.4): QWebSocket switches TCP no-delay (and keep-alive) on for
// its own socket when it connects, answers pings itself (they never reach receive()), and uses
// ordinary certificate validation for wss unless a test hands in its own TLS configuration.
// The request headers go on the handshake's QNetworkRequest in the order given.
//
// Every operation is bounded by the caller: cancel() ends a pending open, send or receive at
// once (they fail with ASRConnectionError::cancelled), whatever the server does.

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocket>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kh {

class WsConnection : public QObject, public std::enable_shared_from_this<WsConnection> {
    Q_OBJECT
public:
    using Header = std::pair<QByteArray, QByteArray>;

    static inline constexpr std::size_t kDefaultMaxMessage = 4u << 20;

    static std::shared_ptr<WsConnection> create(std::optional<QSslConfiguration> tls = std::nullopt,
                                                std::size_t maxMessageBytes = kDefaultMaxMessage);
    ~WsConnection() override;

    // Connects and completes the handshake; fails with ASRConnectionError (connectFailed or
    // cancelled). No time limit of its own.
    QCoro::Task<void> open(QUrl url, std::vector<Header> headers);
    // Sends `bytes` as one binary message; fails when the connection is not open.
    QCoro::Task<void> send(std::string bytes);
    // The next non-empty message. A close message from the server fails with
    // ASRError::unexpectedMessage; a lost connection, an oversized message or cancel() with
    // ASRConnectionError. Messages that arrived before the failure are delivered first
    // (except after cancel()).
    QCoro::Task<std::string> receive();
    // Ends the connection; safe at any time and more than once.
    void cancel();

    bool isOpen() const { return phase_ == Phase::open; }

private:
    explicit WsConnection(std::optional<QSslConfiguration> tls, std::size_t maxMessageBytes);

    enum class Phase { idle, opening, open, ended };

    struct Changed {
        WsConnection* self;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { self->waiters_.push_back(h); }
        void await_resume() const noexcept {}
    };

    void end(std::exception_ptr failure);
    void wake();

    QWebSocket socket_;
    Phase phase_ = Phase::idle;
    std::deque<std::string> inbox_;
    std::exception_ptr failure_;
    std::vector<std::coroutine_handle<>> waiters_;
    bool wakePosted_ = false;
    bool cancelled_ = false;
    bool closeSeen_ = false;
};

}  // namespace kh
