#include "usage/pricing_fetch.h"
#include "base/clock.h"
#include "platform/fake/fake_http_client.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <fstream>

namespace kh {
namespace {

const std::string kDocs = "https://docs.example/docs/en/about-claude/pricing";
const std::string kMarketing = "https://www.example/pricing";

std::string page(int models) {
    const char* names[] = {"Claude Sonnet 9", "Claude Opus 9", "Claude Haiku 4.5", "Claude Sonnet 4.6",
                           "Claude Opus 4.6"};
    std::string out = "<table>";
    for (int i = 0; i < models; ++i)
        out += std::string("<tr><td>") + names[i] +
               "</td><td>$2</td><td>$2.50</td><td>$4</td><td>$0.20</td><td>$10</td></tr>";
    return out + "</table>";
}

TEST(PricingFetchTest, FallbackMergeAndFailureCount) {
    test::TempDir dir;
    FakeClock clock;
    FakeHttpClient http;
    const auto cache = dir.path() / "pricing.json";
    PricingFetchCycle cycle(http, clock, cache, {kDocs, kMarketing}, PricingCatalog::bundledDefaults());

    // Primary gives two models, the fallback five: success with the fallback's prices merged.
    http.route("GET", kDocs, 200, page(2));
    http.route("GET", kMarketing, 200, page(5));
    QCoro::waitFor(cycle.performFetch());
    EXPECT_FALSE(cycle.lastFetchError());
    EXPECT_EQ(cycle.catalog().source, PricingCatalogSource::remote);
    EXPECT_EQ(cycle.catalog().models.at("claude-sonnet-9"), (ModelPricing{2, 10, 2.5, 4, 0.2}));
    EXPECT_EQ(cycle.catalog().models.at("claude-haiku-4-5").input, 2);  // from the fallback page
    EXPECT_EQ(cycle.catalog().models.at("claude-opus-4-1"),
              PricingCatalog::bundledDefaults().models.at("claude-opus-4-1"));
    std::ifstream in(cache);
    const auto stored = pricingCatalogFromJson(nlohmann::json::parse(in));
    EXPECT_EQ(stored, cycle.catalog());
    EXPECT_EQ(http.requests.at(0).headers.at(0).second, "Mozilla/5.0 (Macintosh) KestreliaHost");

    // Both fail: the fallback's error is shown; a fresh catalogue does not count a failure day.
    http.routes.clear();
    http.route("GET", kDocs, 404);
    http.route("GET", kMarketing, 200, std::string("\xFF\xFE"));
    QCoro::waitFor(cycle.performFetch());
    EXPECT_EQ(cycle.lastFetchError(), "解析失败：non-utf8 response");
    EXPECT_EQ(cycle.consecutiveFailureDays(), 0);
    EXPECT_EQ(cycle.catalog().models.at("claude-sonnet-9").input, 2);

    // A stale catalogue counts every failed cycle; the seventh adds the warning.
    http.routes.clear();  // no route: a network error, worded by the shared rule
    for (int day = 1; day <= 7; ++day) {
        clock.advance(std::chrono::hours(25));
        QCoro::waitFor(cycle.performFetch());
        EXPECT_EQ(cycle.consecutiveFailureDays(), day);
    }
    EXPECT_EQ(cycle.lastFetchError(), "网络错误（no scripted response for " + std::string(kMarketing) +
                                          "） — 已连续 7 天失败，请检查 Anthropic 官网页面结构或手动更新");
}

TEST(PricingFetchTest, StartingCatalogAndStaleness) {
    test::TempDir dir;
    FakeClock clock;
    FakeHttpClient http;
    const auto cache = dir.path() / "pricing.json";
    EXPECT_EQ(PricingFetchCycle::startingCatalog(cache), PricingCatalog::bundledDefaults());
    PricingCatalog remote = PricingCatalog::bundledDefaults();
    remote.source = PricingCatalogSource::remote;
    remote.fetchedAt = std::chrono::time_point_cast<std::chrono::seconds>(clock.now());
    std::ofstream(cache) << toJson(remote).dump(2);
    test::LogCapture log;
    auto loaded = PricingFetchCycle::startingCatalog(cache);
    EXPECT_EQ(loaded.source, PricingCatalogSource::disk);
    // The start-up line gives the date in the plain form of log lines.
    EXPECT_TRUE(log.contains("pricing: loaded from disk cache (fetchedAt=2025-06-15 15:06:40 +0000)"));
    std::ofstream(cache) << "{\"models\":{}}";
    EXPECT_EQ(PricingFetchCycle::startingCatalog(cache), PricingCatalog::bundledDefaults());

    // A catalogue from disk younger than a day is left alone; the daily timer fetches once it is stale.
    http.route("GET", kDocs, 200, page(5));
    PricingFetchCycle cycle(http, clock, cache, {kDocs}, loaded);
    QCoro::waitFor(cycle.refreshIfStale());
    EXPECT_TRUE(http.requests.empty());
    cycle.scheduleTimer();
    cycle.scheduleTimer();
    clock.advance(std::chrono::hours(24));
    QCoro::waitFor(cycle.refreshIfStale());  // the tick's cycle has already run: this one is fresh
    EXPECT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(cycle.catalog().source, PricingCatalogSource::remote);
}

}  // namespace
}  // namespace kh
