/*
 * Supplies model prices from a built-in table and converts a catalogue to and from the JSON kept
 * in the cache file. Writing turns two maps, a timestamp and a source name into one object.
 * Reading checks that object's outer shape first, then fills a fresh catalogue piece by piece and
 * gives up on the first value that does not fit, so a caller gets a complete catalogue or none.
 * Both directions share one table of source names.
 */
#include "usage/pricing.h"

#include "base/ids_time.h"

#include <array>
#include <cctype>

namespace kh {

namespace {

using Json = nlohmann::json;

// Indexed by the value of PricingCatalogSource, so the order must match the enum. The words are
// also stored in the cache file: after renaming one, files that hold the old word no longer
// decode.
constexpr std::array<std::string_view, 3> kSources = {"bundled", "disk", "remote"};

// Accepts integers as well as fractions, so a stored 5 reads as 5.0. On a missing key or another
// type `out` keeps its value.
bool readNumber(const Json& obj, const char* key, double& out) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return false;
    out = it->get<double>();
    return true;
}

// An internet date-time without fractional seconds: "Z" or a numeric offset.
bool wholeSecondsDateTime(const std::string& text) {
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    // Nineteen characters of date and time plus at least one for the zone; this also keeps the
    // loop below in range.
    if (text.size() < kShape.size() + 1) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    const std::string_view zone = std::string_view(text).substr(kShape.size());
    if (zone == "Z") return true;
    // The rest must be exactly a zone such as "+08:00". In "03:04:05.123Z" the rest is ".123Z",
    // which fails here. Only the form is checked, so month 13 gets through to the date parser.
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && std::isdigit((unsigned char)zone[1]) &&
           std::isdigit((unsigned char)zone[2]) && zone[3] == ':' && std::isdigit((unsigned char)zone[4]) &&
           std::isdigit((unsigned char)zone[5]);
}

}  // namespace

std::string_view toRaw(PricingCatalogSource s) {
    return kSources[std::size_t(s)];
}

std::optional<PricingCatalogSource> pricingCatalogSourceFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kSources.size(); ++i)
        if (kSources[i] == raw) return PricingCatalogSource(i);
    return std::nullopt;
}

PricingCatalog PricingCatalog::bundledDefaults() {
    struct Row {
        const char* id;
        const char* displayName;
        ModelPricing price;
    };
    // Amounts follow ModelPricing's field order, not the column order of the pricing page. The ids
    // and display names also serve parsePricingHTML as search terms.
    static const Row rows[] = {
        {"claude-fable-5", "Claude Fable 5", {10, 50, 12.5, 20, 1}},
        {"claude-opus-4-8", "Claude Opus 4.8", {5, 25, 6.25, 10, 0.5}},
        {"claude-opus-4-7", "Claude Opus 4.7", {5, 25, 6.25, 10, 0.5}},
        {"claude-opus-4-6", "Claude Opus 4.6", {5, 25, 6.25, 10, 0.5}},
        {"claude-opus-4-5", "Claude Opus 4.5", {5, 25, 6.25, 10, 0.5}},
        {"claude-opus-4-1", "Claude Opus 4.1", {15, 75, 18.75, 30, 1.5}},
        {"claude-opus-4", "Claude Opus 4", {15, 75, 18.75, 30, 1.5}},
        {"claude-sonnet-4-6", "Claude Sonnet 4.6", {3, 15, 3.75, 6, 0.3}},
        {"claude-sonnet-4-5", "Claude Sonnet 4.5", {3, 15, 3.75, 6, 0.3}},
        {"claude-sonnet-4", "Claude Sonnet 4", {3, 15, 3.75, 6, 0.3}},
        {"claude-haiku-4-5", "Claude Haiku 4.5", {1, 5, 1.25, 2, 0.1}},
        {"claude-haiku-3-5", "Claude Haiku 3.5", {0.8, 4, 1, 1.6, 0.08}},
    };
    PricingCatalog c;
    for (const auto& row : rows) {
        c.models.emplace(row.id, row.price);
        c.displayNameToApiId.emplace(row.displayName, row.id);
    }
    c.fetchedAt = std::chrono::system_clock::time_point{};
    c.source = PricingCatalogSource::bundled;
    return c;
}

Json toJson(const PricingCatalog& c) {
    // Starts as an object because a default Json is null: an empty map must be written as {} for
    // the reader to accept it.
    Json models = Json::object();
    for (const auto& [id, p] : c.models)
        models[id] = Json{{"input", p.input},
                          {"output", p.output},
                          {"cacheWrite5m", p.cacheWrite5m},
                          {"cacheWrite1h", p.cacheWrite1h},
                          {"cacheRead", p.cacheRead}};
    Json names = Json::object();
    for (const auto& [name, id] : c.displayNameToApiId)
        names[name] = id;
    return Json{{"displayNameToApiId", names},
                {"fetchedAt", iso8601(c.fetchedAt)},
                {"models", models},
                {"source", std::string(toRaw(c.source))}};
}

std::optional<PricingCatalog> pricingCatalogFromJson(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto names = v.find("displayNameToApiId");
    const auto fetched = v.find("fetchedAt");
    const auto models = v.find("models");
    const auto source = v.find("source");
    if (names == v.end() || !names->is_object() || fetched == v.end() || !fetched->is_string() ||
        models == v.end() || !models->is_object() || source == v.end() || !source->is_string())
        return std::nullopt;
    PricingCatalog c;
    for (const auto& [name, id] : names->items()) {
        if (!id.is_string()) return std::nullopt;
        c.displayNameToApiId.emplace(name, id.get<std::string>());
    }
    const std::string fetchedText = fetched->get<std::string>();
    // The shape test comes first so that fractional seconds are refused whatever parseRfc3339
    // itself would accept.
    const auto time = wholeSecondsDateTime(fetchedText) ? parseRfc3339(fetchedText) : std::nullopt;
    if (!time) return std::nullopt;
    c.fetchedAt = *time;
    for (const auto& [id, p] : models->items()) {
        if (!p.is_object()) return std::nullopt;
        ModelPricing price;
        if (!readNumber(p, "input", price.input) || !readNumber(p, "output", price.output) ||
            !readNumber(p, "cacheWrite5m", price.cacheWrite5m) ||
            !readNumber(p, "cacheWrite1h", price.cacheWrite1h) ||
            !readNumber(p, "cacheRead", price.cacheRead))
            return std::nullopt;
        c.models.emplace(id, price);
    }
    const auto src = pricingCatalogSourceFromRaw(source->get<std::string>());
    if (!src) return std::nullopt;
    c.source = *src;
    return c;
}

}  // namespace kh
