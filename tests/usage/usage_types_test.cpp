/*
 * Checks the plain value types behind the usage display: model prices, the badge for a billing
 * mode and token totals per day. The catalog and the totals are turned into JSON, written as text,
 * parsed and compared with the original, so that number types and dates are tested in the form
 * they have on disk. Damaged JSON must give an empty optional and not a partly filled value. The
 * tests share no state and can run in any order.
 */
#include "usage/agent_usage.h"
#include "usage/daily_tokens.h"
#include "usage/pricing.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using Json = nlohmann::json;

TEST(PricingCatalogTest, BundledDefaults) {
    const auto c = PricingCatalog::bundledDefaults();
    EXPECT_EQ(c.models.size(), 12u);
    EXPECT_EQ(c.displayNameToApiId.size(), 12u);
    EXPECT_EQ(c.source, PricingCatalogSource::bundled);
    // The zero time goes with prices that were never fetched.
    EXPECT_EQ(c.fetchedAt.time_since_epoch().count(), 0);
    EXPECT_EQ(c.models.at("claude-haiku-3-5"), (ModelPricing{0.8, 4, 1, 1.6, 0.08}));
    for (const auto& [name, id] : c.displayNameToApiId) {
        // The id is derived from the display name by lower-casing it and turning dots and blanks
        // into hyphens, so "Claude Haiku 3.5" would give "claude-haiku-3-5". A new model has to
        // follow this pattern.
        std::string expected;
        for (char ch : name)
            expected += (ch == '.' || ch == ' ') ? '-' : char(std::tolower((unsigned char)ch));
        EXPECT_EQ(id, expected);
        // at() throws when a name leads to an id without prices. The cache prices follow from the
        // input price: at 0.8 they are 1, 1.6 and 0.08.
        const auto& p = c.models.at(id);
        EXPECT_DOUBLE_EQ(p.cacheWrite5m, p.input * 1.25) << id;
        EXPECT_DOUBLE_EQ(p.cacheWrite1h, p.input * 2) << id;
        EXPECT_NEAR(p.cacheRead, p.input / 10, 1e-12) << id;
    }
}

TEST(PricingCatalogTest, CacheFileForm) {
    auto c = PricingCatalog::bundledDefaults();
    c.source = PricingCatalogSource::remote;
    // A time in whole seconds is used because the stored form has no fraction and the round trip
    // must be exact.
    c.fetchedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1748764800));
    const Json json = toJson(c);
    EXPECT_EQ(json["fetchedAt"], "2025-06-01T08:00:00Z");
    EXPECT_EQ(json["source"], "remote");
    EXPECT_EQ(pricingCatalogFromJson(Json::parse(json.dump(2))), c);

    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        bool ok;
    };
    // Each case changes one thing in a valid catalog, so a rejection has a single cause. 10:00 at
    // +02:00 is the same moment as 08:00Z and is accepted.
    const Case cases[] = {
        {"offset date", [](Json& j) { j["fetchedAt"] = "2025-06-01T10:00:00+02:00"; }, true},
        {"fractional date", [](Json& j) { j["fetchedAt"] = "2025-06-01T08:00:00.5Z"; }, false},
        {"unknown source", [](Json& j) { j["source"] = "cache"; }, false},
        {"missing price key", [](Json& j) { j["models"]["claude-opus-4"].erase("cacheRead"); }, false},
        {"price as string", [](Json& j) { j["models"]["claude-opus-4"]["input"] = "15"; }, false},
        {"missing names", [](Json& j) { j.erase("displayNameToApiId"); }, false},
    };
    for (const auto& cs : cases) {
        // Works on a copy, or the damage of one case would carry over into the next.
        Json j = json;
        cs.change(j);
        EXPECT_EQ(pricingCatalogFromJson(j).has_value(), cs.ok) << cs.what;
    }
    for (const char* raw : {"bundled", "disk", "remote"})
        EXPECT_EQ(toRaw(*pricingCatalogSourceFromRaw(raw)), raw);
}

TEST(AgentBillingModeTest, IdentityBadge) {
    using Badge = AgentBillingMode::Badge;
    // Plan names get a capital at the start of each word and small letters after it, whatever the
    // input had. The flag is true for subscriptions and false for API use.
    EXPECT_EQ(AgentBillingMode::subscription("max plan").identityBadge(), (Badge{"Max Plan", true}));
    EXPECT_EQ(AgentBillingMode::subscription("PRO").identityBadge(), (Badge{"Pro", true}));
    EXPECT_EQ(AgentBillingMode::subscription(std::nullopt).identityBadge(), (Badge{"账号", true}));
    // The caller can pass a function that supplies the label used when there is no plan name.
    EXPECT_EQ(AgentBillingMode::subscription("").identityBadge(
                  [](std::string_view) { return std::string("Account"); }),
              (Badge{"Account", true}));
    // The badge shows the short host form and not the full URL.
    EXPECT_EQ(AgentBillingMode::api({"127.0.0.1:8080", "http://127.0.0.1:8080"}).identityBadge(),
              (Badge{"127.0.0.1:8080", false}));
    EXPECT_FALSE(AgentBillingMode::unknown().identityBadge());
    EXPECT_NE(AgentBillingMode::subscription("pro"), AgentBillingMode::subscription("max"));
}

TEST(DailyTokenTotalsTest, JsonRoundTripAndRejects) {
    DailyTokenTotals t;
    t.buckets["claude"]["2026-12-16"] = 1200;
    t.buckets["codex"]["2026-12-15"] = 5;
    // This value does not fit in 32 bits, so it fails if a counter is narrowed on the way.
    t.last["claude|abc"] = 99999999999;
    EXPECT_EQ(dailyTokenTotalsFromJson(Json::parse(toJson(t).dump())), t);
    EXPECT_EQ(dailyTokenTotalsFromJson(Json{{"buckets", Json::object()}, {"last", Json::object()}}),
              DailyTokenTotals{});
    // Empty objects are valid, but a missing one is not.
    EXPECT_FALSE(dailyTokenTotalsFromJson(Json{{"buckets", Json::object()}}));
    EXPECT_FALSE(dailyTokenTotalsFromJson(
        Json{{"buckets", {{"claude", {{"2026-12-16", "5"}}}}}, {"last", Json::object()}}));
    EXPECT_FALSE(dailyTokenTotalsFromJson(Json{{"buckets", Json::object()}, {"last", {{"k", 1.5}}}}));
}

}  // namespace
}  // namespace kh
