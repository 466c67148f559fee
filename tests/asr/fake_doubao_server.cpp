/*
 * Plays the server side of the recognition protocol on a loopback port. A TCP or TLS server takes
 * each connection first, so that the handshake bytes can be peeked at and recorded before the
 * socket goes to the WebSocket server. The client's port then links the finished WebSocket to its
 * entry in connections. Every binary message is decoded and stored there, and its type and flags
 * choose which script run() plays back. listen() has to succeed before port() or url() give
 * anything usable, while the frame makers are static and need no server.
 */
#include "asr/fake_doubao_server.h"
#include "asr/zlib_reference.h"

#include <QSslServer>
#include <QTcpSocket>
#include <QWebSocket>

namespace kh::test {

namespace {

void putBE32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// The step through uint8_t matters where char is signed: 0xF9 would otherwise widen to 0xFFFFFFF9
// and spoil the higher bytes. The caller must make sure that at + 3 lies inside the string.
std::uint32_t getBE32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// zlib in gzip mode: checks the header, the CRC-32 and the length of the member.
std::optional<std::string> gunzipStrict(const std::string& in) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + 15) != Z_OK) return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    // Goes on while inflate makes progress. Input that ends too early gives Z_BUF_ERROR, which
    // leaves the loop and counts as failure.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    // Unread input means that bytes follow the gzip member, which is refused too.
    const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

// ws_ stays in non-secure mode even for wss, because QSslServer has already removed the TLS layer
// from the sockets handed to it.
FakeDoubaoServer::FakeDoubaoServer(std::optional<QSslConfiguration> tls)
    : ws_(QStringLiteral("fake-doubao"), QWebSocketServer::NonSecureMode), tls_(tls.has_value()) {
    if (tls) {
        auto* s = new QSslServer(this);
        s->setSslConfiguration(*tls);
        tcp_ = s;
    } else {
        tcp_ = new QTcpServer(this);
    }
    // Connections are handed over once queued (for TLS: after the TLS handshake).
    connect(tcp_, &QTcpServer::pendingConnectionAvailable, this, &FakeDoubaoServer::onTcpConnection);
    connect(&ws_, &QWebSocketServer::newConnection, this, &FakeDoubaoServer::onWebSocket);
}

FakeDoubaoServer::~FakeDoubaoServer() {
    ws_.close();
    tcp_->close();
}

// Port 0 lets the system pick a free port, so servers in parallel tests do not collide.
bool FakeDoubaoServer::listen() {
    return tcp_->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeDoubaoServer::port() const {
    return tcp_->serverPort();
}

std::string FakeDoubaoServer::url(const std::string& path) const {
    return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + path;
}

void FakeDoubaoServer::onTcpConnection() {
    while (tcp_->hasPendingConnections()) {
        QTcpSocket* s = tcp_->nextPendingConnection();
        // The handlers below keep this index and not a reference, since connections may move its
        // elements when it grows.
        const std::size_t index = connections.size();
        connections.emplace_back();
        byPeerPort_[s->peerPort()] = index;
        connections[index].clientPort = s->peerPort();
        // The lambda has to disconnect itself, but its connection exists only after connect()
        // returns. The shared holder is copied into the lambda first and filled afterwards.
        auto handler = std::make_shared<QMetaObject::Connection>();
        auto tryHandshake = [this, s, index, handler] {
            // Peeking leaves the bytes in the socket, so an incomplete header is simply read again
            // from its start at the next readyRead.
            const QByteArray head = s->peek(s->bytesAvailable());
            const int end = head.indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> lines = head.left(end).split('\n');
            for (int i = 0; i < lines.size(); ++i) {
                QByteArray line = lines[i];
                if (line.endsWith('\r')) line.chop(1);
                if (i == 0) {
                    connections[index].requestLine = line.toStdString();
                    continue;
                }
                const int colon = line.indexOf(':');
                if (colon <= 0) continue;
                connections[index].headers.emplace_back(line.left(colon).trimmed().toStdString(),
                                                        line.mid(colon + 1).trimmed().toStdString());
            }
            // Must come before the handover; otherwise later WebSocket data would be searched for
            // headers as well.
            disconnect(*handler);
            ws_.handleConnection(s);  // Qt reads the same bytes again and completes the handshake
        };
        *handler = connect(s, &QTcpSocket::readyRead, this, tryHandshake);
        connect(s, &QTcpSocket::disconnected, this,
                [this, index] { connections[index].disconnected = true; });
        // Bytes that came in before the connect above raise no further signal of their own, so
        // they are handled here.
        if (s->bytesAvailable()) tryHandshake();
    }
}

void FakeDoubaoServer::onWebSocket() {
    while (ws_.hasPendingConnections()) {
        QWebSocket* w = ws_.nextPendingConnection();
        w->setParent(this);
        const std::size_t index = byPeerPort_.count(w->peerPort()) ? byPeerPort_[w->peerPort()] : 0;
        connect(w, &QWebSocket::pong, this,
                [this, index](quint64, const QByteArray&) { ++connections[index].pongs; });
        connect(w, &QWebSocket::disconnected, this,
                [this, index] { connections[index].disconnected = true; });
        connect(w, &QWebSocket::binaryMessageReceived, this, [this, w, index](const QByteArray& message) {
            Frame f = decodeClientFrame(message.toStdString());
            Connection& c = connections[index];
            c.frames.push_back(f);
            // Frames are stored before this choice, so a malformed one is recorded too. The
            // last-packet test comes before the plain audio test, which keeps the last packet out
            // of audioPackets: the first ordinary packet has k = 0.
            if (f.type == 1) {
                run(w, index, onRequest);
            } else if (f.type == 2 && (f.flags & 2)) {
                run(w, index, onLast);
            } else if (f.type == 2) {
                const int k = c.audioPackets++;
                if (auto it = onAudio.find(k); it != onAudio.end()) run(w, index, it->second);
            }
        });
    }
}

// Plays the actions in order and stops at a close or a drop, so actions behind those are not sent.
// An empty script leaves the client without an answer.
void FakeDoubaoServer::run(QWebSocket* ws, std::size_t, const Script& script) {
    for (const Action& a : script) {
        switch (a.kind) {
            case Action::frame:
                ws->sendBinaryMessage(QByteArray(a.bytes.data(), static_cast<qsizetype>(a.bytes.size())));
                break;
            case Action::ping:
                ws->ping("are-you-there");
                break;
            case Action::closeMessage:
                ws->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("bye"));
                return;
            case Action::dropConnection:
                // abort() cuts the connection without the closing handshake that close() performs.
                ws->abort();
                return;
        }
    }
}

std::string FakeDoubaoServer::gzip(const std::string& data) {
    return zlibDeflate(data, 6, 16 + 15);
}

// With a sequence number the second byte is 0x91, or 0x93 for the last frame; without one it is
// 0x90 or 0x92 and the four-byte field is left out.
std::string FakeDoubaoServer::response(std::int32_t seq, const nlohmann::json& json, bool last,
                                       bool withSequence) {
    std::string f;
    f.push_back(0x11);
    f.push_back(static_cast<char>(0x90 | (withSequence ? 1 : 0) | (last ? 2 : 0)));
    f.push_back(0x11);
    f.push_back(0x00);
    if (withSequence) putBE32(f, static_cast<std::uint32_t>(seq));
    const std::string payload = gzip(json.dump());
    putBE32(f, static_cast<std::uint32_t>(payload.size()));
    f += payload;
    return f;
}

std::string FakeDoubaoServer::errorFrame(std::int32_t code, const std::string& message) {
    std::string f;
    f.push_back(0x11);
    f.push_back(static_cast<char>(0xF0));
    f.push_back(0x10);
    f.push_back(0x00);
    putBE32(f, static_cast<std::uint32_t>(code));
    putBE32(f, static_cast<std::uint32_t>(message.size()));
    f += message;
    return f;
}

// Fills in what can be read and returns early at the first fault with wellFormed still false. The
// size must match exactly: a 20-byte frame has to declare 8. A declared 0 is accepted before the
// gzip step, because an empty string is no gzip member.
FakeDoubaoServer::Frame FakeDoubaoServer::decodeClientFrame(const std::string& raw) {
    Frame f;
    f.raw = raw;
    if (raw.size() < 12) return f;
    for (int i = 0; i < 4; ++i)
        f.header[i] = static_cast<std::uint8_t>(raw[i]);
    f.type = f.header[1] >> 4;
    f.flags = f.header[1] & 0x0F;
    f.seq = static_cast<std::int32_t>(getBE32(raw, 4));
    f.declaredSize = getBE32(raw, 8);
    if (f.declaredSize != raw.size() - 12) return f;
    if (f.declaredSize == 0) {
        f.wellFormed = true;
        return f;
    }
    auto inflated = gunzipStrict(raw.substr(12));
    if (!inflated) return f;
    f.payload = std::move(*inflated);
    f.wellFormed = true;
    return f;
}

}  // namespace kh::test
