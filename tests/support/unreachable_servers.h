#pragma once
// Three servers a request cannot use, for the tests of what the user is told when it fails: a
// loopback port nothing listens on, a host name under ".invalid" (never resolves), and a TLS
// server on 127.0.0.1 whose self-signed certificate nobody trusts. The TLS server's certificate
// comes from asr/test_tls.cpp, which a test using it compiles in.

#include <QHostAddress>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asr/test_tls.h"

namespace kh::test {

inline constexpr const char* kUnresolvableHost = "kestrelia-errors.invalid";
// Long enough for the lookup of that name to fail as "not found" on a loaded machine, where the
// resolver may wait 5 s before it sends a lost query again.
inline constexpr std::chrono::seconds kLookupFailureTimeout{30};

// A port on 127.0.0.1 that is bound but never listened on, for the rest of the test process:
// connecting to it is refused, and no other test running beside this one can be given the port
// (a port that was merely free a moment ago could be).
inline quint16 closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    return ntohs(address.sin_port);  // the socket stays open until the process ends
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
