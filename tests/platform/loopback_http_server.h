/*
 * Answers one HTTP request per connection with a canned reply chosen by path, so that client tests
 * can meet slow, oversized or cut answers. Qt signals drive it all: accept() buffers each socket's
 * bytes until headers and body are complete, then respond() writes the reply or parks the socket
 * for releaseHeld(). The thread that owns the server must therefore keep its event loop turning
 * while a client waits.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the HTTP client tests. Each path is one behaviour:
//   /ok            200 "hello" with a custom header
//   /missing       404 "nope"
//   /slow          accepts and never answers
//   /declared-big  200 with Content-Length 2000
//   /chunked-big   200, chunked, 5000 bytes without a length
//   /file          200, `fileSize` bytes of a known pattern
//   /held-file     the same, but only its first half until releaseHeld()
//   /drip          200 announcing 1 MB, then 1000 bytes every 20 ms
//   /echo          200 "<method> <x-custom header> <body>"
//   /trickle       200 announcing 100 kB, then one byte every 50 ms (gives up after 20 s)

#include <QByteArray>
#include <QPointer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kh::test {

// Mixing in i / 13 makes the letters repeat after 169 bytes instead of 26, so a block lost or
// moved shows up unless the shift is a multiple of 169. Index 0 gives 'a', and 13 gives (91 + 1) %
// 26 = 14, 'o'.
inline std::string filePattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

class LoopbackHttpServer {
public:
    static constexpr std::size_t fileSize = 300'000;

    // With `tls`, serves HTTPS (the configuration must carry a certificate and key).
    explicit LoopbackHttpServer(QTcpServer* server = nullptr) : server_(server ? server : new QTcpServer) {
        // Comes once the connection is in the pending queue, which for a QSslServer means after
        // the TLS handshake. The lambda keeps `this`, so the object must stay at its address.
        QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] {
            while (QTcpSocket* s = server_->nextPendingConnection())
                accept(s);
        });
        // Port 0 lets the system pick a free port; url() reads it back.
        server_->listen(QHostAddress::LocalHost, 0);
    }

    std::string url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server_->serverPort()) + path;
    }
    int connections() const { return connections_; }
    // Sends the rest of every /held-file body (and of those asked for later).
    void releaseHeld() {
        released_ = true;
        // A QPointer turns null when its socket is deleted, so clients that hung up meanwhile are
        // skipped. Clearing the list afterwards keeps a second call from sending the half twice.
        for (const QPointer<QTcpSocket>& s : held_)
            if (s) sendRest(s);
        held_.clear();
    }

private:
    void accept(QTcpSocket* s) {
        ++connections_;
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
            // A request may arrive in pieces: parsing starts again from the top at each readyRead
            // until headers and body are all there.
            auto& buf = buffers_[s];
            buf += s->readAll();
            const auto end = buf.indexOf("\r\n\r\n");
            if (end < 0) return;
            const QByteArray head = buf.left(end);
            const QByteArray method = head.left(head.indexOf(' '));
            // For "GET /ok HTTP/1.1" the first space is at 3, so the path starts at 4 and ends
            // before the space at 7.
            const auto pathStart = head.indexOf(' ') + 1;
            const QByteArray path = head.mid(pathStart, head.indexOf(' ', pathStart) - pathStart);
            qsizetype length = 0;
            QByteArray custom;
            for (const QByteArray& line : head.split('\n')) {
                // Header names are matched in lower case, but the x-custom value is cut from the
                // original line, so /echo returns it with its case kept.
                const QByteArray lower = line.trimmed().toLower();
                if (lower.startsWith("content-length:")) length = lower.mid(15).trimmed().toLongLong();
                if (lower.startsWith("x-custom:")) custom = line.trimmed().mid(9).trimmed();
            }
            if (buf.size() < end + 4 + length) return;  // the body is still arriving
            const QByteArray body = buf.mid(end + 4, length);
            // `buf` refers into this map entry and must not be used after the erase; what
            // respond() gets are copies.
            buffers_.erase(s);
            respond(s, method, path, custom, body);
        });
    }

    static void send(QTcpSocket* s, int status, const char* reason, const QByteArray& body,
                     const QByteArray& extra = {}) {
        s->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body);
        s->disconnectFromHost();
    }

    void respond(QTcpSocket* s, const QByteArray& method, const QByteArray& path, const QByteArray& custom,
                 const QByteArray& body) {
        if (path == "/ok") return send(s, 200, "OK", "hello", "X-Test: yes\r\n");
        if (path == "/missing") return send(s, 404, "Not Found", "nope");
        if (path == "/slow") return;
        if (path == "/declared-big") return send(s, 200, "OK", QByteArray(2000, 'a'));
        if (path == "/file") return send(s, 200, "OK", QByteArray::fromStdString(filePattern(fileSize)));
        if (path == "/held-file") {
            const QByteArray file = QByteArray::fromStdString(filePattern(fileSize));
            // Announces 300,000 bytes but writes 150,000, so the client keeps waiting until
            // sendRest() supplies the rest.
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(file.size()) +
                     "\r\nConnection: close\r\n\r\n" + file.left(file.size() / 2));
            if (released_) return sendRest(s);
            held_.push_back(s);
            return;
        }
        if (path == "/echo") return send(s, 200, "OK", method + " " + custom + " " + body);
        if (path == "/chunked-big") {
            s->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            // 1f4 is 500 in hexadecimal: ten chunks make the 5000 bytes, and the zero-length chunk
            // below ends the body.
            for (int i = 0; i < 10; ++i)
                s->write("1f4\r\n" + QByteArray(500, 'b') + "\r\n");
            s->write("0\r\n\r\n");
            s->disconnectFromHost();
            return;
        }
        if (path == "/drip") {
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n");
            // As a child of the socket the timer is deleted with it, which ends the writes.
            auto* timer = new QTimer(s);
            QObject::connect(timer, &QTimer::timeout, s, [s] { s->write(QByteArray(1000, 'd')); });
            timer->start(20);
            return;
        }
        if (path == "/trickle") {
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n");
            auto* timer = new QTimer(s);
            QObject::connect(timer, &QTimer::timeout, s, [s] { s->write("t"); });
            timer->start(50);
            // At one byte per 50 ms, about 400 of the 100,000 bytes are out by now, so the client
            // sees a cut body. With `s` as context the shot is dropped if the socket goes first.
            QTimer::singleShot(20'000, s, [s] { s->abort(); });
            return;
        }
        send(s, 404, "Not Found", "");
    }

    static void sendRest(QTcpSocket* s) {
        const QByteArray file = QByteArray::fromStdString(filePattern(fileSize));
        // Must split where /held-file does, or the client gets a gap or an overlap.
        s->write(file.mid(file.size() / 2));
        s->disconnectFromHost();
    }

    std::unique_ptr<QTcpServer> server_;
    std::vector<QPointer<QTcpSocket>> held_;
    bool released_ = false;
    std::map<QTcpSocket*, QByteArray> buffers_;
    int connections_ = 0;
};

}  // namespace kh::test
