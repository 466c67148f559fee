// The whole road against a real HTTPS server on the loopback interface (certificate made at run
// time) and the real HTTP client: manifest, image and signature, then the simulated stick.

#include <QCoreApplication>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>

#include <map>

#include "asr/test_tls.h"
#include "firmware_update_fixture.h"
#include "platform/http_client.h"

namespace kh::test {
namespace {

// Answers GET requests from a table of path -> (status, body); anything else is 404.
class LoopbackFileServer {
public:
    // Listening on port 0 lets the system choose a free port, so origin() gives a usable address
    // only once this constructor has run.
    explicit LoopbackFileServer(const QSslConfiguration& tls) {
        server_.setSslConfiguration(tls);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
            // Drains the whole queue, since several connections may be waiting by the time the
            // slot runs.
            while (QTcpSocket* s = server_.nextPendingConnection())
                accept(s);
        });
        server_.listen(QHostAddress::LocalHost, 0);
    }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(server_.serverPort()); }
    std::map<std::string, std::pair<int, std::string>> files;
    std::vector<std::string> requested;

private:
    // One connection carries one request: bytes gather in buffers_ until the blank line that ends
    // the headers, then the reply is looked up, written and the connection closed. The socket
    // deletes itself once it is disconnected.
    void accept(QTcpSocket* s) {
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
            buffers_[s] += s->readAll();
            if (buffers_[s].indexOf("\r\n\r\n") < 0) return;
            // The request is whole: its buffer goes now, since a later connection may get a
            // socket at the same address and must not read this request again.
            const QByteArray buf = std::move(buffers_[s]);
            buffers_.erase(s);
            // "GET /compatibility.json HTTP/1.1" splits into three parts and the middle one is the
            // path. It is matched exactly as sent, so a query string would be part of the key.
            const QList<QByteArray> parts = buf.left(buf.indexOf("\r\n")).split(' ');
            const std::string path = parts.size() > 1 ? parts[1].toStdString() : "";
            requested.push_back(path);
            const auto it = files.find(path);
            const int status = it == files.end() ? 404 : it->second.first;
            const std::string body = it == files.end() ? "<html>Not Found</html>" : it->second.second;
            const std::string head =
                "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
            s->write(QByteArray::fromStdString(head + body));
            // The close waits until the written bytes have gone out, so the client still gets the
            // whole body.
            s->disconnectFromHost();
        });
    }
    QSslServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

class FirmwareUpdateHttpsTest : public FirmwareUpdateTest {
protected:
    // The TLS configuration is process-wide, so the one saved when the fixture was built goes back
    // here; otherwise later tests would keep this test's certificate settings.
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(previous_); }
    // Advances virtual time while the event loop carries the network transfers.
    template <typename Pred>
    bool runWithNetwork(Pred done, int rounds = 20'000) {
        // Each round moves virtual time by 10 ms, so the default 20,000 rounds allow 200 virtual
        // seconds before the wait gives up.
        for (int i = 0; i < rounds; ++i) {
            if (done()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Real transfers need real time, while the clock is virtual. Without this pause the
            // rounds could use up the virtual time before the server has answered; in the other
            // states nothing waits on the network and the loop runs at full speed.
            if (manifestOrDownloadInFlight()) QThread::msleep(1);
            clock.advance(Millis(10));
            pump();
        }
        // The last round may have met the condition, so it is tested once more.
        return done();
    }
    bool manifestOrDownloadInFlight() const {
        return state() == State::checking || state() == State::downloading;
    }
    QSslConfiguration previous_ = QSslConfiguration::defaultConfiguration();
};

TEST_F(FirmwareUpdateHttpsTest, FromTheManifestToTheConfirmedReboot) {
    std::string error;
    const auto tls = makeTestTls(dir.path(), error);
    if (!tls) GTEST_SKIP() << error;
    QSslConfiguration::setDefaultConfiguration(tls->client);
    LoopbackFileServer server(tls->server);
    // 64 * 1024 + 5 is 65541 bytes, the number the DOWNLOAD log line is checked for below; the 5
    // extra bytes keep the size off a 64 KiB boundary.
    setImage(imagePattern(64 * 1024 + 5));
    server.files["/compatibility.json"] = {200, manifest_};
    server.files["/firmware/tonewand/v14/Tonewand-1.3.0.bin"] = {200, image_};
    server.files["/firmware/tonewand/v14/Tonewand-1.3.0.sig"] = {
        200, std::string(signature_.begin(), signature_.end())};
    origin_ = server.origin();
    auto client = makeHttpClient();
    connectStick(client.get());

    // The wait returns at once if the updater is not checking, so the assertion on
    // State::available after it is what proves that the manifest was read.
    ASSERT_TRUE(runWithNetwork([&] { return state() != State::checking; })) << "state " << int(state());
    ASSERT_EQ(state(), State::available);
    updater->startTonewandFirmwareUpdate();
    ASSERT_TRUE(runWithNetwork([&] { return state() != State::downloading; }));
    ASSERT_EQ(state(), State::transferring);
    ASSERT_TRUE(runWithNetwork([&] { return state() == State::succeeded; }));
    // Comparing the whole list fixes both order and number: one manifest request, then the image,
    // then its signature, with no repeats.
    EXPECT_EQ(server.requested,
              (std::vector<std::string>{"/compatibility.json", "/firmware/tonewand/v14/Tonewand-1.3.0.bin",
                                        "/firmware/tonewand/v14/Tonewand-1.3.0.sig"}));
    EXPECT_EQ(link->tonewandFirmwareVersion(), "1.3.0");
    EXPECT_EQ(otaLines("DOWNLOAD image bytes=65541").size(), 1u);
    EXPECT_EQ(otaLines("SUCCESS bootVerification=confirmed version=1.3.0").size(), 1u);

    // A 404 HTML page in place of the next image fails the download and leaves no file behind.
    setImage(imagePattern(1000), "1.4.0");
    // The table holds copies, so the manifest that setImage has just rebuilt must be stored again.
    server.files["/compatibility.json"] = {200, manifest_};
    // Nothing was stored under this path, so the missing entry is what produces the 404. The
    // signature is still served, which leaves the image as the only missing piece.
    server.files.erase("/firmware/tonewand/v14/Tonewand-1.4.0.bin");
    server.files["/firmware/tonewand/v14/Tonewand-1.4.0.sig"] = {
        200, std::string(signature_.begin(), signature_.end())};
    updater->refreshTonewandFirmwareUpdate();
    ASSERT_TRUE(runWithNetwork([&] { return state() != State::checking; }));
    ASSERT_EQ(state(), State::available);
    updater->startTonewandFirmwareUpdate();
    ASSERT_TRUE(runWithNetwork([&] { return state() != State::downloading; }));
    EXPECT_EQ(state(), State::failed);
    // Both names are checked: the temporary one used for a partial download and the final one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Updates" / "Tonewand-v1.4.0.bin.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Updates" / "Tonewand-v1.4.0.bin"));
}

}  // namespace
}  // namespace kh::test
