#pragma once
// A stand-in for the cloud recognition service on 127.0.0.1, for tests: accepts WebSocket
// connections (plain or TLS), records the raw handshake headers in the order they arrived and
// every frame it receives (decoded independently of the product's codec), and answers from a
// script: frames after the full client request, after a given audio packet and after the last
// audio packet, or a close message, a dropped connection, a ping, or nothing at all.

#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace kh::test {

class FakeDoubaoServer : public QObject {
    Q_OBJECT
public:
    struct Action {
        enum Kind { frame, closeMessage, dropConnection, ping };
        Kind kind = frame;
        std::string bytes;
    };
    using Script = std::vector<Action>;

    struct Frame {
        bool wellFormed = false;
        std::uint8_t header[4] = {0, 0, 0, 0};
        std::uint8_t type = 0;
        std::uint8_t flags = 0;
        std::int32_t seq = 0;
        std::uint32_t declaredSize = 0;
        std::string payload;  // inflated (gzip checked, CRC and length included)
        std::string raw;
    };
    struct Connection {
        std::string requestLine;
        std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
        std::vector<Frame> frames;
        bool disconnected = false;
        int pongs = 0;
        int audioPackets = 0;
        quint16 clientPort = 0;  // the client's local port
    };

    // With a TLS configuration (certificate + key) the server speaks wss.
    explicit FakeDoubaoServer(std::optional<QSslConfiguration> tls = std::nullopt);
    ~FakeDoubaoServer() override;

    bool listen();
    quint16 port() const;
    std::string url(const std::string& path) const;  // ws(s)://127.0.0.1:<port><path>

    // The script, the same for every connection.
    Script onRequest{ack()};
    std::map<int, Script> onAudio;  // keyed by the 0-based index of a not-last audio packet
    Script onLast;

    std::vector<Connection> connections;

    // Frame makers (big-endian fields, gzip payload made with zlib's own gzip writer).
    static std::string response(std::int32_t seq, const nlohmann::json& json, bool last,
                                bool withSequence = true);
    static std::string errorFrame(std::int32_t code, const std::string& message);
    static std::string gzip(const std::string& data);
    static Action send(std::string bytes) { return {Action::frame, std::move(bytes)}; }
    static Action ack() { return send(response(1, nlohmann::json::object(), false)); }
    static Action text(std::int32_t seq, const std::string& t, bool last = false) {
        return send(response(seq, {{"result", {{"text", t}}}}, last));
    }

    // Decodes a client frame with zlib's gzip reader; used for the recorded frames.
    static Frame decodeClientFrame(const std::string& raw);

private:
    void onTcpConnection();
    void onWebSocket();
    void run(QWebSocket* ws, std::size_t index, const Script& script);

    QTcpServer* tcp_ = nullptr;
    QWebSocketServer ws_;
    std::map<quint16, std::size_t> byPeerPort_;
    bool tls_ = false;
};

}  // namespace kh::test
