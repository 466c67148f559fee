// The QNetworkAccessManager client against a real loopback HTTP(S) server.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/process_runner.h"
#include "loopback_http_server.h"
#include "platform/http_client.h"
#include "support/temp_home.h"
#include "support/unreachable_servers.h"
#include "support/wait_until.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SendCase {
    const char* label;
    const char* path;
    std::size_t maxBytes;
    std::chrono::milliseconds timeout;
    HttpError error;
    int status;
    const char* body;  // checked when not null
};

class HttpSend : public ::testing::TestWithParam<SendCase> {
protected:
    test::LoopbackHttpServer server_;
    std::unique_ptr<HttpClient> client_ = makeHttpClient();
};

TEST_P(HttpSend, Answers) {
    const SendCase& c = GetParam();
    HttpRequest req;
    req.url = server_.url(c.path);
    req.maxResponseBytes = c.maxBytes;
    req.timeout = c.timeout;
    const HttpResponse r = QCoro::waitFor(client_->send(req));
    EXPECT_EQ(r.error, c.error) << c.label << ": " << r.errorText;
    if (c.error == HttpError::none) {
        EXPECT_EQ(r.status, c.status) << c.label;
    }
    if (c.body) {
        EXPECT_EQ(r.body, c.body) << c.label;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, HttpSend,
    ::testing::Values(
        SendCase{"ok", "/ok", 1024, 5s, HttpError::none, 200, "hello"},
        SendCase{"not found is an answer", "/missing", 1024, 5s, HttpError::none, 404, "nope"},
        SendCase{"silent server times out", "/slow", 1024, 300ms, HttpError::timeout, 0, nullptr},
        SendCase{"declared length over the cap", "/declared-big", 1999, 5s, HttpError::tooLarge, 0, nullptr},
        SendCase{"declared length at the cap", "/declared-big", 2000, 5s, HttpError::none, 200, nullptr},
        SendCase{"chunked body over the cap", "/chunked-big", 4999, 5s, HttpError::tooLarge, 0, nullptr},
        SendCase{"chunked body at the cap", "/chunked-big", 5000, 5s, HttpError::none, 200, nullptr}),
    [](const auto& info) {
        std::string name = info.param.label;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(HttpClient, SendsMethodHeadersAndBodyAndLowerCasesResponseHeaders) {
    test::LoopbackHttpServer server;
    auto client = makeHttpClient();
    HttpRequest req;
    req.method = "POST";
    req.url = server.url("/echo");
    req.headers = {{"X-Custom", "v1"}, {"Content-Type", "application/json"}};
    req.body = R"({"a":1})";
    const HttpResponse r = QCoro::waitFor(client->send(req));
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(r.body, R"(POST v1 {"a":1})");

    req = HttpRequest{};
    req.url = server.url("/ok");
    const HttpResponse ok = QCoro::waitFor(client->send(req));
    EXPECT_EQ(ok.headers.at("x-test"), "yes");
    EXPECT_EQ(ok.headers.at("content-length"), "5");
}

TEST(HttpClient, RejectsUnusableUrlsWithoutConnecting) {
    auto client = makeHttpClient();
    for (const char* url : {"", "not a url", "ftp://example.com/x", "file:///etc/passwd", "http://"}) {
        HttpRequest req;
        req.url = url;
        EXPECT_EQ(QCoro::waitFor(client->send(req)).error, HttpError::invalidUrl) << url;
    }
}

TEST(HttpClient, ConnectionRefusedIsANetworkError) {
    const quint16 port = test::closedLoopbackPort();
    ASSERT_NE(port, 0);
    auto client = makeHttpClient();
    HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(QCoro::waitFor(client->send(req)).error, HttpError::network);
}

// What a network failure was, for the user's message: a name that does not resolve, a refused
// port and an untrusted certificate, through the request path (Qt) and the download path (libcurl).
TEST(HttpClient, NetworkFailuresSayWhatTheyWere) {
    test::TempDir tmp;
    test::UntrustedTlsServer untrusted(tmp.path() / "untrusted");
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    struct Case {
        const char* name;
        std::string url;
        HttpError error;
        TransportFailureKind kind;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/",
         HttpError::network, TransportFailureKind::connectionRefused},
        {"no such host", "https://" + std::string(test::kUnresolvableHost) + "/", HttpError::network,
         TransportFailureKind::hostNotFound},
        {"untrusted certificate", "https://127.0.0.1:" + std::to_string(untrusted.port()) + "/",
         HttpError::tls, TransportFailureKind::tls},
    };
    auto client = makeHttpClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest req;
        req.url = c.url;
        req.timeout = test::kLookupFailureTimeout;
        const HttpResponse sent = QCoro::waitFor(client->send(req));
        EXPECT_EQ(sent.error, c.error) << sent.errorText;
        EXPECT_EQ(transportFailure(sent).kind, c.kind) << sent.errorText;
        EXPECT_FALSE(sent.errorText.empty());
        const HttpResponse fetched =
            QCoro::waitFor(client->download(req, (tmp.path() / "download.bin").string(), nullptr));
        EXPECT_EQ(fetched.error, c.error) << fetched.errorText;
        EXPECT_EQ(transportFailure(fetched).kind, c.kind) << fetched.errorText;
        EXPECT_FALSE(fetched.errorText.empty());
    }
    // A download that cannot be written here is the local file, not the network.
    HttpRequest local;
    local.url = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/";
    const HttpResponse unwritable =
        QCoro::waitFor(client->download(local, (tmp.path() / "no-such-folder/x.bin").string(), nullptr));
    EXPECT_EQ(transportFailure(unwritable).kind, TransportFailureKind::localFile) << unwritable.errorText;
}

TEST(HttpClient, CancelStopsARunningRequest) {
    test::LoopbackHttpServer server;
    auto client = makeHttpClient();
    HttpRequest req;
    req.url = server.url("/slow");
    req.timeout = 10s;
    QTimer::singleShot(100, [token = req.cancel] { token.cancel(); });
    EXPECT_EQ(QCoro::waitFor(client->send(req)).error, HttpError::cancelled);

    HttpRequest already;
    already.url = server.url("/ok");
    already.cancel.cancel();
    EXPECT_EQ(QCoro::waitFor(client->send(already)).error, HttpError::cancelled);
}

QCoro::Task<void> sendInto(HttpClient& client, HttpRequest request, std::optional<HttpResponse>& out) {
    out = co_await client.send(std::move(request));
}

// A request still running when its client goes away ends there and then, as cancelled: its
// caller's coroutine runs on instead of waiting for ever on a reply that went with the client.
TEST(HttpClient, DestroyingTheClientEndsItsRunningRequestsAsCancelled) {
    test::LoopbackHttpServer server;
    auto client = makeHttpClient();
    std::optional<HttpResponse> slow;
    std::optional<HttpResponse> queued;
    HttpRequest req;
    req.url = server.url("/slow");
    req.timeout = 60s;
    auto first = sendInto(*client, req, slow);
    ASSERT_TRUE(test::waitUntil([&] { return server.connections() >= 1; }, 30s));
    auto second = sendInto(*client, req, queued);  // not yet connected
    client.reset();
    ASSERT_TRUE(slow.has_value());
    EXPECT_EQ(slow->error, HttpError::cancelled);
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(queued->error, HttpError::cancelled);
    test::spin(50ms);  // what the replies left queued finds nothing to resume
}

class HttpDownload : public ::testing::Test {
protected:
    fs::path dest() const { return tmp_.path() / "model.bin"; }
    fs::path part() const { return tmp_.path() / "model.bin.part"; }
    test::TempDir tmp_;
    test::LoopbackHttpServer server_;
    std::unique_ptr<HttpClient> client_ = makeHttpClient();
};

// Progress is queued to the calling thread, so a report may arrive after the file was moved into
// place; only the server holding back the second half makes "mid-transfer" certain. While it waits,
// the data is in the partial file and nothing is at the destination yet.
TEST_F(HttpDownload, WritesThroughPartFileWithProgress) {
    std::vector<DownloadProgress> progress;
    bool partSeenMidway = false;
    bool destinationSeenMidway = false;
    bool released = false;
    HttpRequest req;
    req.url = server_.url("/held-file");
    const HttpResponse r = QCoro::waitFor(client_->download(req, dest().string(), [&](DownloadProgress p) {
        progress.push_back(p);
        if (released) return;
        EXPECT_LT(p.received, static_cast<std::int64_t>(test::LoopbackHttpServer::fileSize));
        partSeenMidway = fs::exists(part());
        destinationSeenMidway = fs::exists(dest());
        released = true;
        server_.releaseHeld();
    }));
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(released);
    EXPECT_TRUE(partSeenMidway);
    EXPECT_FALSE(destinationSeenMidway);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_EQ(readWholeFile(dest()), test::filePattern(test::LoopbackHttpServer::fileSize));
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].received, progress[i - 1].received);
    // The final counts are always reported before the result.
    EXPECT_EQ(progress.back().received, static_cast<std::int64_t>(test::LoopbackHttpServer::fileSize));
    EXPECT_EQ(progress.back().total, static_cast<std::int64_t>(test::LoopbackHttpServer::fileSize));
}

TEST_F(HttpDownload, AFailedDownloadLeavesNoFiles) {
    ASSERT_TRUE(writeFileAtomically(dest(), "previous").ok);
    struct Case {
        const char* path;
        std::size_t max;
        HttpError error;
        int status;
    };
    for (const Case& c :
         {Case{"/missing", 1024, HttpError::none, 404}, Case{"/file", 1000, HttpError::tooLarge, 0},
          Case{"/slow", 1024, HttpError::timeout, 0}}) {
        HttpRequest req;
        req.url = server_.url(c.path);
        req.maxResponseBytes = c.max;
        req.timeout = 300ms;
        const HttpResponse r = QCoro::waitFor(client_->download(req, dest().string(), nullptr));
        EXPECT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error, c.error) << c.path;
        if (c.status) {
            EXPECT_EQ(r.status, c.status) << c.path;
        }
        EXPECT_FALSE(fs::exists(part())) << c.path;
        EXPECT_EQ(readWholeFile(dest()), "previous") << c.path;  // never replaced by a failure
    }
}

TEST_F(HttpDownload, CancelMidTransferRemovesThePartFile) {
    HttpRequest req;
    req.url = server_.url("/drip");
    req.maxResponseBytes = 10u << 20;
    std::int64_t lastReceived = 0;
    const HttpResponse r = QCoro::waitFor(client_->download(req, dest().string(), [&](DownloadProgress p) {
        lastReceived = p.received;
        if (p.received >= 3000) req.cancel.cancel();
    }));
    EXPECT_EQ(r.error, HttpError::cancelled);
    EXPECT_GE(lastReceived, 3000);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(dest()));
}

// Another user's link at the partial file's name is removed, never written through.
TEST_F(HttpDownload, ALinkAtThePartFileIsNeverFollowed) {
    const fs::path victim = tmp_.path() / "victim";
    ASSERT_TRUE(writeFileAtomically(victim, "keep me").ok);
    fs::create_symlink(victim, part());
    HttpRequest req;
    req.url = server_.url("/file");
    const HttpResponse r = QCoro::waitFor(client_->download(req, dest().string(), nullptr));
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(readWholeFile(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(dest()));
    EXPECT_EQ(readWholeFile(dest()), test::filePattern(test::LoopbackHttpServer::fileSize));
    EXPECT_FALSE(fs::exists(fs::symlink_status(part())));
}

// A server that sends one byte at a time never leaves the connection quiet, so only the minimum
// rate ends the request; for a download and a plain request alike.
TEST_F(HttpDownload, ATricklingServerIsTimedOut) {
    for (const bool download : {true, false}) {
        HttpRequest req;
        req.url = server_.url("/trickle");
        req.timeout = 5s;
        req.minimumBytes = 1024;
        req.minimumBytesWindow = 1s;
        // "too slow" (not the server giving up after 20 s, a network error) shows the rule ended it.
        const HttpResponse r = download ? QCoro::waitFor(client_->download(req, dest().string(), nullptr))
                                        : QCoro::waitFor(client_->send(req));
        EXPECT_EQ(r.error, HttpError::timeout) << r.errorText;
        EXPECT_NE(r.errorText.find("too slow"), std::string::npos) << r.errorText;
        EXPECT_FALSE(fs::exists(part()));
        EXPECT_FALSE(fs::exists(dest()));
    }
    // A fast transfer under the same rule is fine.
    HttpRequest fast;
    fast.url = server_.url("/file");
    fast.minimumBytes = 1024;
    fast.minimumBytesWindow = 1s;
    EXPECT_TRUE(QCoro::waitFor(client_->download(fast, dest().string(), nullptr)).ok());
}

TEST_F(HttpDownload, AnUnwritableDestinationFailsCleanly) {
    HttpRequest req;
    req.url = server_.url("/file");
    const HttpResponse r =
        QCoro::waitFor(client_->download(req, (tmp_.path() / "no-such-folder/x.bin").string(), nullptr));
    EXPECT_EQ(r.error, HttpError::network);
    EXPECT_FALSE(r.errorText.empty());
}

// A server whose certificate nobody trusts: the handshake fails and is reported as TLS.
TEST(HttpClientTls, UntrustedCertificateIsATlsError) {
    test::TempDir tmp;
    const auto openssl = findExecutable("openssl");
    if (!openssl) GTEST_SKIP() << "openssl not installed";
    const fs::path key = tmp.path() / "key.pem", cert = tmp.path() / "cert.pem";
    const ProcessResult made = runProcess({*openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(),
                                           "-out", cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1"});
    ASSERT_TRUE(made.ok()) << made.err;

    auto* tls = new QSslServer;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(*readWholeFile(cert))));
    config.setPrivateKey(QSslKey(QByteArray::fromStdString(*readWholeFile(key)), QSsl::Ec));
    tls->setSslConfiguration(config);
    test::LoopbackHttpServer server(tls);

    auto client = makeHttpClient();
    HttpRequest req;
    req.url = server.url("/ok", "https");
    req.timeout = 5s;
    const HttpResponse r = QCoro::waitFor(client->send(req));
    EXPECT_EQ(r.error, HttpError::tls) << r.errorText;

    // Downloads take their own path to the network: the same server is refused there too, and
    // nothing is left on disk.
    const fs::path target = tmp.path() / "model.bin";
    const HttpResponse d = QCoro::waitFor(client->download(req, target.string(), nullptr));
    EXPECT_EQ(d.error, HttpError::tls) << d.errorText;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
}

// The certificates of the file named by SSL_CERT_FILE are read off the calling thread the first
// time a request needs them: the caller goes on at once (reading this file here takes far longer),
// a client destroyed while its request waits for them ends that request as cancelled, and a
// request made once they are read is answered.
TEST(HttpClientTls, TheExtraCertificatesAreReadWithoutHoldingUpTheCaller) {
    test::TempDir tmp;
    const auto openssl = findExecutable("openssl");
    if (!openssl) GTEST_SKIP() << "openssl not installed";
    const fs::path key = tmp.path() / "key.pem", cert = tmp.path() / "cert.pem";
    const ProcessResult made = runProcess({*openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(),
                                           "-out", cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1"});
    ASSERT_TRUE(made.ok()) << made.err;
    std::string bundle;
    for (int i = 0; i < 300; ++i)
        bundle += *readWholeFile(cert);
    const fs::path file = tmp.path() / "bundle.pem", reference = tmp.path() / "reference.pem";
    ASSERT_TRUE(writeFileAtomically(file, bundle).ok);
    ASSERT_TRUE(writeFileAtomically(reference, bundle).ok);
    const auto readFrom = std::chrono::steady_clock::now();
    ASSERT_EQ(QSslCertificate::fromPath(QString::fromStdString(reference.string()), QSsl::Pem).size(), 300);
    const auto readTook = std::chrono::steady_clock::now() - readFrom;

    const char* before = std::getenv("SSL_CERT_FILE");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    test::LoopbackHttpServer server;
    HttpRequest req;
    req.url = server.url("/ok");
    req.timeout = 60s;
    auto client = makeHttpClient();
    std::optional<HttpResponse> waiting;
    const auto sentFrom = std::chrono::steady_clock::now();
    auto first = sendInto(*client, req, waiting);
    const auto sendTook = std::chrono::steady_clock::now() - sentFrom;
    EXPECT_LT(sendTook * 4, readTook) << "the caller waited for the certificates";
    EXPECT_FALSE(waiting.has_value());
    client.reset();
    ASSERT_TRUE(waiting.has_value());
    EXPECT_EQ(waiting->error, HttpError::cancelled);

    auto again = makeHttpClient();
    const HttpResponse answered = QCoro::waitFor(again->send(req));
    EXPECT_EQ(answered.error, HttpError::none) << answered.errorText;
    EXPECT_EQ(answered.body, "hello");
    if (saved)
        ::setenv("SSL_CERT_FILE", saved->c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace kh
