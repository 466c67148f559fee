#pragma once
// Three servers a request cannot use, for the tests of what the user is told when it fails: a
// loopback port nothing listens on, a host name under ".invalid" (never resolves), and a TLS
// server on 127.0.0.1 whose self-signed certificate nobody trusts. The TLS server's certificate
// comes from asr/test_tls.cpp, which a test using it compiles in.

#include <QHostAddress>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asr/test_tls.h"

namespace kh::test {

inline constexpr const char* kUnresolvableHost = "kestrelia-errors.invalid";

// A port on 127.0.0.1 that was free a moment ago: connecting to it is refused.
inline quint16 closedLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class UntrustedTlsServer {
public:
    // Makes a certificate in `dir`; check ok() (the reason is in error() when not).
    explicit UntrustedTlsServer(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        const std::optional<TestTls> tls = makeTestTls(dir, error_);
        if (!tls) return;
        server_.setSslConfiguration(tls->server);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                accepted_.emplace_back(socket);
        });
        if (!server_.listen(QHostAddress::LocalHost, 0)) error_ = server_.errorString().toStdString();
    }
    bool ok() const { return error_.empty() && server_.isListening(); }
    const std::string& error() const { return error_; }
    quint16 port() const { return server_.serverPort(); }

private:
    QSslServer server_;
    std::string error_;
    std::vector<std::unique_ptr<QTcpSocket>> accepted_;
};

}  // namespace kh::test
