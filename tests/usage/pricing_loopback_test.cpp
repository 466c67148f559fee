// The pricing fetch over the real HTTP client against a loopback server that serves the two pages:
// a redirect followed, a thin page falling back to the marketing page, failures with their
// messages, no server at all, and the application's price manager publishing a fetched catalogue.

#include "usage/anthropic_pricing_manager.h"
#include "usage/pricing_fetch.h"

#include "platform/http_client.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <map>

namespace kh {
namespace {

struct Route {
    int status = 200;
    std::string body;
    std::string location;
};

// A one-request-per-connection HTTP/1.1 server on 127.0.0.1 with fixed answers per path.
class PageServer {
public:
    std::map<std::string, Route> routes;
    std::vector<std::string> requests;  // request heads, in arrival order

    PageServer() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    if (!buffer->contains("\r\n\r\n")) return;
                    answer(socket, buffer->left(buffer->indexOf("\r\n\r\n")).toStdString());
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    void close() { server_.close(); }

private:
    void answer(QTcpSocket* socket, const std::string& head) {
        requests.push_back(head);
        const auto start = head.find(' ') + 1;
        const std::string path = head.substr(start, head.find(' ', start) - start);
        const auto it = routes.find(path);
        const Route route = it == routes.end() ? Route{404, "not here", {}} : it->second;
        std::string reply = "HTTP/1.1 " + std::to_string(route.status) + " X\r\n" +
                            "Content-Type: text/html; charset=utf-8\r\nConnection: close\r\n" +
                            "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
        if (!route.location.empty()) reply += "Location: " + url(route.location) + "\r\n";
        reply += "\r\n" + route.body;
        socket->write(reply.data(), static_cast<qint64>(reply.size()));
        socket->disconnectFromHost();
    }
    QTcpServer server_;
};

// Rows of: name, input, 5-minute cache write, 1-hour cache write, cache read, output.
std::string page(int models, double input = 2) {
    const char* names[] = {"Claude Sonnet 9", "Claude Opus 9", "Claude Haiku 4.5", "Claude Sonnet 4.6",
                           "Claude Opus 4.6"};
    const auto dollars = [](double v) { return "</td><td>$" + std::to_string(v); };
    std::string out = "<html><body><table>";
    for (int i = 0; i < models; ++i)
        out += std::string("<tr><td>") + names[i] + dollars(input) + dollars(input * 1.25) +
               dollars(input * 2) + dollars(input * 0.1) + dollars(input * 5) + "</td></tr>";
    return out + "</table></body></html>";
}

const std::string kDocsPath = "/docs/en/about-claude/pricing";

TEST(PricingLoopbackTest, FetchCycleOverTheRealHttpClient) {
    test::TempDir dir;
    FakeClock clock;
    PageServer server;
    const auto http = makeHttpClient();
    PricingFetchCycle cycle(*http, clock, dir.path() / "pricing-cache.json",
                            {server.url(kDocsPath), server.url("/pricing")},
                            PricingCatalog::bundledDefaults());

    // The documentation page moved (redirect followed) and lists only two models: the marketing
    // page's five are merged instead.
    server.routes[kDocsPath] = {302, "", "/docs/moved"};
    server.routes["/docs/moved"] = {200, page(2, 1), {}};
    server.routes["/pricing"] = {200, page(5), {}};
    QCoro::waitFor(cycle.performFetch());
    EXPECT_FALSE(cycle.lastFetchError()) << *cycle.lastFetchError();
    EXPECT_EQ(cycle.catalog().source, PricingCatalogSource::remote);
    EXPECT_EQ(cycle.catalog().models.at("claude-sonnet-9"), (ModelPricing{2, 10, 2.5, 4, 0.2}));
    EXPECT_TRUE(cycle.catalog().models.count("claude-opus-4-1"));  // kept from the built-in prices
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_NE(server.requests[0].find("User-Agent: Mozilla/5.0 (Macintosh) KestreliaHost"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "pricing-cache.json"));

    // Both pages fail: the marketing page's error is the one shown; the prices stay.
    server.routes.clear();
    server.routes[kDocsPath] = {500, "boom", {}};
    server.routes["/pricing"] = {200, "<html>redesigned</html>", {}};
    QCoro::waitFor(cycle.performFetch());
    EXPECT_EQ(cycle.lastFetchError(), "解析失败：only 0 models parsed — below minimum");
    EXPECT_EQ(cycle.catalog().models.at("claude-sonnet-9").input, 2);

    server.routes["/pricing"] = {503, "busy", {}};
    QCoro::waitFor(cycle.performFetch());
    EXPECT_EQ(cycle.lastFetchError(), "服务器出错（HTTP 503）");

    // No server listening: the refusal, worded by the shared rule with the transport's words.
    server.close();
    QCoro::waitFor(cycle.performFetch());
    EXPECT_EQ(cycle.lastFetchError(), "服务器拒绝连接（Connection refused）");
}

TEST(PricingLoopbackTest, PriceManagerFetchesAtStartAndPublishes) {
    test::TempDir dir;
    FakeClock clock;
    PageServer server;
    server.routes[kDocsPath] = {200, page(5, 3), {}};
    const auto http = makeHttpClient();
    AnthropicPricingManager::Options options;
    options.clock = &clock;
    options.dataFolder = dir.path() / "data";
    options.sources = {server.url(kDocsPath), server.url("/pricing")};
    AnthropicPricingManager manager(*http, options);
    EXPECT_EQ(manager.catalog(), PricingCatalog::bundledDefaults());  // no cache yet

    int published = 0;
    QEventLoop loop;
    QObject::connect(&manager, &AnthropicPricingManager::catalogChanged, [&] { ++published; });
    QObject::connect(&manager, &AnthropicPricingManager::fetchStateChanged, [&] {
        if (!manager.isFetching()) loop.quit();
    });
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    clock.advance(std::chrono::milliseconds(1));  // the start-up refresh
    loop.exec();
    EXPECT_EQ(published, 1) << manager.lastFetchError().value_or("no error")
                            << " fetching=" << manager.isFetching() << " requests=" << server.requests.size();
    EXPECT_EQ(manager.catalog().models.at("claude-sonnet-9").input, 3);
    EXPECT_FALSE(manager.isFetching());

    // A restart loads the fresh cache and does not fetch again.
    AnthropicPricingManager restarted(*http, options);
    EXPECT_EQ(restarted.catalog().source, PricingCatalogSource::disk);
    EXPECT_EQ(restarted.catalog().models.at("claude-sonnet-9").input, 3);
    const auto before = server.requests.size();
    clock.advance(std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests.size(), before);
}

// A server that answers at once and then trickles its page (a few bytes every 50 ms, never quiet
// for long and fast enough for the client's throughput rule) is cut off when the page's 10 s are
// up: the limit covers the whole transfer, on the cycle's own clock.
TEST(PricingLoopbackTest, ATricklingServerIsCutOffAtTheTransferLimit) {
    test::TempDir dir;
    const auto clock = makeSystemClock();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTimer drip;
    drip.setInterval(50);
    std::vector<QTcpSocket*> clients;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            clients.push_back(socket);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &drip] {
                socket->readAll();
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10000000\r\n\r\n");
                drip.start();
            });
        }
    });
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (QTcpSocket* c : clients)
            if (c->state() == QAbstractSocket::ConnectedState) c->write(QByteArray(64, 'x'));
    });
    const auto http = makeHttpClient();
    PricingFetchCycle cycle(*http, *clock, dir.path() / "pricing-cache.json",
                            {"http://127.0.0.1:" + std::to_string(server.serverPort()) + kDocsPath},
                            PricingCatalog::bundledDefaults());
    const auto started = std::chrono::steady_clock::now();
    auto fetch = cycle.performFetch();
    EXPECT_TRUE(test::waitUntil([&] { return fetch.isReady(); }, std::chrono::seconds(45)));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(9'500));
    EXPECT_LT(took, std::chrono::seconds(25));
    EXPECT_FALSE(cycle.isFetching());
    ASSERT_TRUE(cycle.lastFetchError());
    EXPECT_TRUE(cycle.lastFetchError()->starts_with("请求超时")) << *cycle.lastFetchError();
    EXPECT_EQ(cycle.catalog(), PricingCatalog::bundledDefaults());  // the prices stay
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pricing-cache.json"));
}

// The application's shutdown order: the cycle goes while its fetch still waits for an answer, then
// the HTTP client. The fetch ends with them rather than waiting for ever on a reply that is gone.
TEST(PricingLoopbackTest, AFetchCutShortByShutdownEnds) {
    test::TempDir dir;
    FakeClock clock;
    QTcpServer silent;  // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (silent.nextPendingConnection())
            ++connections;
    });
    auto http = makeHttpClient();
    auto cycle = std::make_unique<PricingFetchCycle>(
        *http, clock, dir.path() / "pricing-cache.json",
        std::vector<std::string>{"http://127.0.0.1:" + std::to_string(silent.serverPort()) + kDocsPath},
        PricingCatalog::bundledDefaults());
    auto fetch = cycle->performFetch();
    ASSERT_TRUE(test::waitUntil([&] { return connections >= 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(cycle->isFetching());
    cycle.reset();
    http.reset();
    EXPECT_TRUE(fetch.isReady());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pricing-cache.json"));
}

}  // namespace
}  // namespace kh
