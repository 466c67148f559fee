#pragma once
// Model prices in US dollars per million tokens, and the catalogue that holds them.

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

struct ModelPricing {
    double input = 0;
    double output = 0;
    double cacheWrite5m = 0;
    double cacheWrite1h = 0;
    double cacheRead = 0;
    bool operator==(const ModelPricing&) const = default;
};

enum class PricingCatalogSource { bundled, disk, remote };
std::string_view toRaw(PricingCatalogSource s);
std::optional<PricingCatalogSource> pricingCatalogSourceFromRaw(std::string_view raw);

struct PricingCatalog {
    std::map<std::string, ModelPricing> models;
    std::map<std::string, std::string> displayNameToApiId;
    std::chrono::system_clock::time_point fetchedAt{};
    PricingCatalogSource source = PricingCatalogSource::bundled;

    bool operator==(const PricingCatalog&) const = default;

    // The built-in prices, fetched at the epoch, source `bundled`.
    static PricingCatalog bundledDefaults();
};

// Cache-file form: keys "displayNameToApiId", "fetchedAt" (UTC, whole seconds), "models", "source".
nlohmann::json toJson(const PricingCatalog& catalog);
// Every key required; fractional seconds or an unknown source make the whole value unreadable.
// The source is returned as stored; the cache loader marks it `disk` itself.
std::optional<PricingCatalog> pricingCatalogFromJson(const nlohmann::json& value);

}  // namespace kh
