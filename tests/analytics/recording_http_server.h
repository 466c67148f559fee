/*
 * Gathers bytes per socket until a whole request has arrived, stores it, then answers and closes
 * the connection, so each connection yields one record. Everything runs in Qt signal handlers on
 * the owning thread, so requests appear only while that thread's event loop runs. Tests build
 * their URLs from base() and then poll requests().
 */
#pragma once
// A small HTTP/1.1 sink on 127.0.0.1 that records every request (method, path, headers, body)
// and answers 200 "{\"status\":1}", or, for the first `failuresBeforeSuccess` requests, 503.

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kh::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string head;                            // the raw request line and headers
    std::string body;
};

class RecordingHttpServer {
public:
    // Counts down by one with each 503 sent, so it also shows how many failures remain.
    int failuresBeforeSuccess = 0;

    // The handlers capture this, so the object must stay at the address where it was built.
    RecordingHttpServer() : server_(std::make_unique<QTcpServer>()) {
        QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] {
            while (QTcpSocket* s = server_->nextPendingConnection())
                accept(s);
        });
        // Port 0 lets the system pick a free one, which base() reads back.
        server_->listen(QHostAddress::LocalHost, 0);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->serverPort()); }
    // The vector grows as requests arrive, so a reference to an element can dangle once the event
    // loop runs again.
    const std::vector<RecordedRequest>& requests() const { return requests_; }

private:
    void accept(QTcpSocket* s) {
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
            // readyRead may deliver only part of a request; the pieces collect here and parsing
            // starts afresh on each signal.
            auto& buf = buffers_[s];
            buf += s->readAll();
            const auto end = buf.indexOf("\r\n\r\n");
            if (end < 0) return;
            RecordedRequest r;
            const QByteArray head = buf.left(end);
            // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes.
            const QList<QByteArray> lines = head.split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0).toStdString();
            r.path = first.value(1).toStdString();
            // Stays 0 without a Content-Length header, giving an empty body.
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const auto colon = line.indexOf(':');
                if (colon < 0) continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                r.headers[name.toStdString()] = value.toStdString();
                if (name == "content-length") length = value.toLongLong();
            }
            // The 4 is the blank-line separator: with end 100 and length 20, 124 bytes are needed.
            if (buf.size() < end + 4 + length) return;
            r.head = head.toStdString();
            r.body = buf.mid(end + 4, length).toStdString();
            // Ends the life of buf, so head and body must be copied out first.
            buffers_.erase(s);
            requests_.push_back(std::move(r));
            const bool fail = failuresBeforeSuccess > 0;
            if (fail) --failuresBeforeSuccess;
            const QByteArray body = fail ? QByteArray("busy") : QByteArray("{\"status\":1}");
            s->write(QByteArray("HTTP/1.1 ") + (fail ? "503 Service Unavailable" : "200 OK") +
                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Closes only after the pending answer has been written.
            s->disconnectFromHost();
        });
    }

    std::unique_ptr<QTcpServer> server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace kh::test
