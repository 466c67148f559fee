/*
 * Runs the openssl tool to write a fresh key and self-signed certificate into the given folder,
 * loads both back, and builds a matching pair of TLS configurations. Each step that can fail stops
 * the work with a reason in `error`, so a result always holds a loaded certificate and key.
 */
#include "asr/test_tls.h"

#include "base/process_runner.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

namespace kh::test {

std::optional<TestTls> makeTestTls(const std::filesystem::path& dir, std::string& error) {
    const auto key = dir / "key.pem";
    const auto cert = dir / "cert.pem";
    // "-nodes" leaves the key unencrypted, so it loads below without a passphrase. The alternative
    // names let a client connect by address or as localhost.
    auto r =
        runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    if (!r.ok()) {
        error = "openssl failed: " + r.error + r.err;
        return std::nullopt;
    }
    QFile certFile(QString::fromStdString(cert.string()));
    QFile keyFile(QString::fromStdString(key.string()));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        error = "cannot read the generated files";
        return std::nullopt;
    }
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey privateKey(&keyFile, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    if (certificate.isNull() || privateKey.isNull()) {
        error = "generated certificate or key does not load";
        return std::nullopt;
    }
    TestTls tls;
    tls.server = QSslConfiguration::defaultConfiguration();
    tls.server.setLocalCertificate(certificate);
    tls.server.setPrivateKey(privateKey);
    // The server asks for no client certificate.
    tls.server.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.client = QSslConfiguration::defaultConfiguration();
    // A self-signed certificate is its own issuer, so listing it as the authority is enough.
    tls.client.setCaCertificates({certificate});
    return tls;
}

}  // namespace kh::test
