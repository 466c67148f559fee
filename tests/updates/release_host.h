#pragma once
// A loopback HTTPS update host for the update tests: a certificate made with openssl(1) when the
// test runs (trusted by the client under test through SSL_CERT_FILE), files served from a table
// of paths, and every request target recorded. Bodies go out in pieces a few milliseconds apart,
// so a download reports progress more than once; a response may stop half-way (the connection
// dropped), be held until released, or carry no body at all.

#include <QByteArray>
#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh::test {

struct HostedFile {
    int status = 200;
    std::string body;
    bool dropHalfWay = false;  // sends half of the body, then closes the connection
    bool held = false;         // sends half of the body, the rest on release()
    std::string location;      // sent as the Location header (a redirect with a 3xx status)
    bool headersOnly = false;  // sends the head, then nothing, holding the connection open
    int bytesPerSecond = 0;    // above 0: the body goes out at this pace, a piece every 100 ms
};

class ReleaseHost {
public:
    // Makes the certificate in `dir`; check started() (the reason is in error() when not).
    explicit ReleaseHost(const std::filesystem::path& dir);
    ~ReleaseHost();

    bool started() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    // The PEM file the client must trust.
    const std::filesystem::path& certificateFile() const { return certificate_; }
    // "https://127.0.0.1:<port>"
    std::string origin() const;

    // Serves `file` at `target` (path and query exactly as requested); anything else is a 404.
    void serve(const std::string& target, HostedFile file);
    void remove(const std::string& target);
    // Sends the rest of every held response.
    void release();

    // Request targets in arrival order ("/compatibility.json", "/releases/x.tar.gz?t=1").
    std::vector<std::string> requests() const { return requests_; }
    int count(const std::string& target) const;
    void clearRequests() { requests_.clear(); }

private:
    void accept(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const std::string& target);
    // Writes `data` in pieces a few milliseconds apart; then `done`, then closes or aborts.
    void sendPieces(QPointer<QTcpSocket> socket, QByteArray data, bool close, bool abort,
                    std::function<void()> done = {});
    // Writes `data` at `bytesPerSecond`, then closes.
    void trickle(QPointer<QTcpSocket> socket, QByteArray data, int bytesPerSecond);

    // A held response: its rest goes out once its first half is out and release() was called.
    struct Held {
        QPointer<QTcpSocket> socket;
        QByteArray rest;
        bool halfSent = false, released = false;
    };

    std::unique_ptr<QSslServer> server_;
    std::filesystem::path certificate_;
    std::string error_;
    int port_ = 0;
    std::map<std::string, HostedFile> files_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::vector<std::shared_ptr<Held>> held_;
    std::vector<std::string> requests_;
};

// The manifest the application road reads, with a firmware part it must ignore.
std::string manifestJson(const std::string& latest, const std::string& downloadUrl, int schema = 1);

}  // namespace kh::test
