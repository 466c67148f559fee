/*
 * Reads an HTTP request off a loopback socket, records it and writes back what the test has put in
 * `script`. Bytes gather in a buffer per socket until head and body are complete; then the request
 * goes into `received` and the answer is sent at once, after a delay or a byte at a time. It all
 * runs on Qt signals and timers, so an event loop must be turning for a request to be answered.
 * The answer uses a copy of `script` taken when the request is complete, so set it before then.
 */
#pragma once
// A small chat-completions server on the loopback interface: one HTTP/1.1 exchange per
// connection, answered with the current script.

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kh::test {

struct Received {
    std::string method, path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

struct Script {
    int status = 200;
    std::string body;
    int delayMs = 0;
    bool rawGarbage = false;             // answer with bytes that are not HTTP
    int bytesPerSecond = 0;              // > 0: the head at once, then the body a byte at a time
    std::function<void()> beforeAnswer;  // runs just before the answer is written
};

// One HTTP/1.1 exchange per connection; answers with the current script.
class FakeChatServer : public QObject {
public:
    FakeChatServer() {
        // Port 0 lets the system pick a free port, so servers running side by side do not collide;
        // baseURL() reads the port back.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
            }
        });
    }
    std::string baseURL(const std::string& path = "/v1") const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    Script script;
    std::vector<Received> received;

private:
    // One readyRead may bring any slice of a request, so each call parses the buffer from its
    // start and leaves it in place until the request is whole.
    void onData(QTcpSocket* s) {
        auto& buf = buffers_[s];
        buf += s->readAll().toStdString();
        const auto end = buf.find("\r\n\r\n");
        if (end == std::string::npos) return;
        Received r;
        std::size_t lineEnd = buf.find("\r\n");
        const std::string requestLine = buf.substr(0, lineEnd);
        // "POST /v1/chat HTTP/1.1" has its spaces at 4 and 13, which gives a path of 13 - 4 - 1 =
        // 8 characters from position 5.
        const auto sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
        r.method = requestLine.substr(0, sp1);
        r.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = lineEnd + 2;
        // The last header's line break is the one at `end`, so `pos` then becomes end + 2 and the
        // loop stops; a head without headers skips it.
        while (pos < end) {
            const auto next = buf.find("\r\n", pos);
            const std::string line = buf.substr(pos, next - pos);
            const auto colon = line.find(':');
            std::string name = QString::fromStdString(line.substr(0, colon)).toLower().toStdString();
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            r.headers[name] = value;
            pos = next + 2;
        }
        const std::size_t length =
            r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
        // The 4 is the blank line's "\r\n\r\n"; a body still on its way waits for the next
        // readyRead.
        if (buf.size() < end + 4 + length) return;
        r.body = buf.substr(end + 4, length);
        received.push_back(r);
        // `buf` refers into this entry and dangles from here on; the body has already been copied
        // into `r`.
        buffers_.erase(s);
        const Script sc = script;
        // The client may hang up during the delay and the socket be deleted, which turns the guard
        // null.
        QPointer<QTcpSocket> guard(s);
        auto respond = [guard, sc] {
            if (!guard) return;
            if (sc.beforeAnswer) sc.beforeAnswer();
            if (sc.rawGarbage) {
                guard->write("\x01\x02 not http at all\r\n\r\n");
            } else {
                const std::string head = "HTTP/1.1 " + std::to_string(sc.status) +
                                         " X\r\nContent-Type: application/json\r\n"
                                         "Content-Length: " +
                                         std::to_string(sc.body.size()) + "\r\nConnection: close\r\n\r\n";
                if (sc.bytesPerSecond > 0) {
                    guard->write(head.c_str(), static_cast<qint64>(head.size()));
                    // Pushes the head out now, so the client sees the status while the body is
                    // still trickling.
                    guard->flush();
                    trickle(guard, sc.body, sc.bytesPerSecond);
                    return;
                }
                guard->write((head + sc.body).c_str(), static_cast<qint64>(head.size() + sc.body.size()));
            }
            guard->flush();
            guard->disconnectFromHost();
        };
        if (sc.delayMs > 0)
            QTimer::singleShot(sc.delayMs, guard, respond);
        else
            respond();
    }

    // One byte every 1/rate s; the connection closes after the last one, or when the client hangs up.
    static void trickle(QPointer<QTcpSocket> socket, std::string bytes, int rate) {
        // As a child of the socket the timer is deleted with it, so no tick outlives the
        // connection.
        auto* timer = new QTimer(socket.data());
        // On the heap because the lambda is not mutable and its captures are const.
        auto sent = std::make_shared<std::size_t>(0);
        QObject::connect(timer, &QTimer::timeout, socket.data(), [socket, timer, sent, bytes] {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            socket->write(bytes.data() + *sent, 1);
            socket->flush();
            if (++*sent == bytes.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        // Whole milliseconds: a rate of 50 gives 20 ms, and a rate above 1000 would give 0, so it
        // is held at 1 ms.
        timer->start(std::max(1, 1000 / rate));
    }

    QTcpServer server_;
    std::map<QTcpSocket*, std::string> buffers_;
};

// A completed, non-streamed reply with a single choice. The JSON library escapes `content`, which
// must be valid UTF-8 or dump() throws.
inline std::string chatReply(const std::string& content, const char* finish = "stop") {
    using Json = nlohmann::json;
    return Json{{"choices", Json::array({{{"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", content}}},
                                          {"finish_reason", finish}}})}}
        .dump();
}

}  // namespace kh::test
