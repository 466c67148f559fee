/*
 * Runs an HTTPS server on the loopback interface that replies from a table of targets and can
 * slow, split, hold or cut its replies. The constructor makes a certificate and starts listening;
 * each request is then gathered by socket, recorded, looked up and handed to one of two
 * timer-driven writers. Everything runs on the Qt event loop, so replies advance only while the
 * test processes events. Sockets may vanish between two pieces, which is why the writers carry
 * guarded pointers.
 */
#include "updates/release_host.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>

#include <algorithm>

#include "base/process_runner.h"
#include "support/test_files.h"

namespace kh::test {

namespace {
// A 200 KiB body goes out as three pieces of 64 KiB and one of 8 KiB, with a timer gap after each.
constexpr qsizetype kPiece = 64 * 1024;
constexpr int kPieceGapMs = 2;
}  // namespace

ReleaseHost::ReleaseHost(const std::filesystem::path& dir) : certificate_(dir / "host-cert.pem") {
    const auto key = dir / "host-key.pem";
    std::filesystem::create_directories(dir);
    const auto openssl = findExecutable("openssl");
    if (!openssl) {
        error_ = "openssl not installed";
        return;
    }
    // -nodes leaves the key without a passphrase, so it can be loaded below unattended. The
    // address is also given as a subjectAltName because clients match an IP address against that
    // field.
    const ProcessResult made =
        runProcess({*openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key.string(), "-out", certificate_.string(), "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!made.ok()) {
        error_ = "openssl failed: " + made.err;
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(readFile(certificate_))));
    config.setPrivateKey(QSslKey(QByteArray::fromStdString(readFile(key)), QSsl::Ec));
    // The server asks for no client certificate; this does not affect how the client checks the
    // server.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_ = std::make_unique<QSslServer>();
    server_->setSslConfiguration(config);
    QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] {
        while (QTcpSocket* s = server_->nextPendingConnection())
            accept(s);
    });
    // port_ stays 0 on every failure path, and that is what started() tests.
    if (server_->listen(QHostAddress::LocalHost, 0)) port_ = server_->serverPort();
}

ReleaseHost::~ReleaseHost() = default;

std::string ReleaseHost::origin() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

void ReleaseHost::serve(const std::string& target, HostedFile file) {
    files_[target] = std::move(file);
}

void ReleaseHost::remove(const std::string& target) {
    files_.erase(target);
}

int ReleaseHost::count(const std::string& target) const {
    return static_cast<int>(std::count(requests_.begin(), requests_.end(), target));
}

void ReleaseHost::release() {
    // The list is taken over first, so a reply held after this point waits for the next release().
    auto held = std::move(held_);
    held_.clear();
    for (const auto& h : held) {
        h->released = true;
        // If the first half is still going out, only the flag is set, and the callback in
        // respond() sends the rest when that half ends. Either order sends the rest once.
        if (h->halfSent) sendPieces(h->socket, h->rest, true, false);
    }
}

void ReleaseHost::accept(QTcpSocket* s) {
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
        QByteArray& buffer = buffers_[s];
        buffer += s->readAll();
        const auto end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = buffer.left(end);
        buffers_.erase(s);
        // For "GET /a?t=1 HTTP/1.1" the first space is at 3 and the second at 10, so mid(4, 6)
        // gives "/a?t=1".
        const auto start = head.indexOf(' ') + 1;
        const QByteArray target = head.mid(start, head.indexOf(' ', start) - start);
        respond(s, target.toStdString());
    });
}

void ReleaseHost::respond(QTcpSocket* s, const std::string& target) {
    requests_.push_back(target);
    const auto it = files_.find(target);
    // Works on a copy, so serve() or remove() during a slow reply does not change what is being
    // sent.
    const HostedFile file = it == files_.end() ? HostedFile{404, "not here"} : it->second;
    const QByteArray body = QByteArray::fromStdString(file.body);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(file.status) + " Status\r\nConnection: close\r\n";
    if (!file.location.empty()) head += "Location: " + QByteArray::fromStdString(file.location) + "\r\n";
    // Replies with status 204 or 304 have no body, so no length is announced for them.
    if (file.status != 204 && file.status != 304)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "\r\n";
    s->write(head);
    QPointer<QTcpSocket> socket(s);
    if (file.headersOnly) return;
    if (file.bytesPerSecond > 0) return trickle(socket, body, file.bytesPerSecond);
    // The header has already announced the full length, so a 1000-byte body cut after 500 reaches
    // the client as an incomplete transfer.
    if (file.dropHalfWay) return sendPieces(socket, body.left(body.size() / 2), false, true);
    if (file.held) {
        // The rest must never be written among the first half's pieces.
        auto h = std::make_shared<Held>(Held{socket, body.mid(body.size() / 2)});
        held_.push_back(h);
        return sendPieces(socket, body.left(body.size() / 2), false, false, [this, h] {
            h->halfSent = true;
            if (h->released) sendPieces(h->socket, h->rest, true, false);
        });
    }
    sendPieces(socket, body, true, false);
}

void ReleaseHost::trickle(QPointer<QTcpSocket> socket, QByteArray data, int bytesPerSecond) {
    if (!socket) return;
    if (data.isEmpty()) return socket->disconnectFromHost();
    // A tenth of the rate every 100 ms; the minimum of 1 keeps rates below 10 moving, since 5 / 10
    // would give an empty piece and the timer would repeat forever.
    const qsizetype piece = std::max(1, bytesPerSecond / 10);
    socket->write(data.left(piece));
    QTimer::singleShot(100, socket, [this, socket, rest = data.mid(piece), bytesPerSecond] {
        trickle(socket, rest, bytesPerSecond);
    });
}

// Sends one piece and schedules itself for the remainder; the call that finds no data left runs
// `done` and then ends the connection as asked. With both flags false the connection stays open,
// as a held reply needs.
void ReleaseHost::sendPieces(QPointer<QTcpSocket> socket, QByteArray data, bool close, bool abort,
                             std::function<void()> done) {
    if (!socket) return;
    if (data.isEmpty()) {
        if (done) done();
        if (abort) {
            // abort() throws away unsent data, so the flush and the 50 ms delay give the half body
            // time to leave first.
            socket->flush();
            QTimer::singleShot(50, socket, [socket] {
                if (socket) socket->abort();
            });
        } else if (close) {
            socket->disconnectFromHost();
        }
        return;
    }
    socket->write(data.left(kPiece));
    QTimer::singleShot(kPieceGapMs, socket,
                       [this, socket, rest = data.mid(kPiece), close, abort, done = std::move(done)] {
                           sendPieces(socket, rest, close, abort, done);
                       });
}

// The texts are inserted without JSON escaping, so they must not contain quotes or backslashes.
std::string manifestJson(const std::string& latest, const std::string& downloadUrl, int schema) {
    return R"({"schema": )" + std::to_string(schema) + R"(, "app": {"latest": ")" + latest +
           R"(", "min_supported": "1.0.0", "download_url": ")" + downloadUrl +
           R"("}, "firmware": {"tonewand-v14": {"latest": "not a version"}}})";
}

}  // namespace kh::test
