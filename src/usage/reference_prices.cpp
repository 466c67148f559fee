/*
 * Finds a model's entry in constant price tables and turns it into a cost or a set of rates. Both
 * public lookups share one search, which goes from the exact name to ever looser matches, so the
 * order of the prefixes and of the table decides between candidates. A missing figure is NaN, and
 * has() must be asked before a price enters a sum, since one NaN would spoil the whole result. The
 * pointers handed out refer to table entries, so callers never free them.
 */
#include "usage/reference_prices.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace kh {

namespace {

// NaN is unequal even to itself, so a missing figure can only be detected with has(), not with ==.
constexpr double kNoPrice = std::numeric_limits<double>::quiet_NaN();

#include "usage/reference_prices_data.inc"

bool has(double v) {
    return !std::isnan(v);
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

template <std::size_t N, std::size_t P>
const ReferencePrice* lookup(const ReferencePrice (&table)[N],
                             const std::array<std::string_view, P>& prefixes, std::string_view model) {
    auto exact = [&](std::string_view name) -> const ReferencePrice* {
        for (const auto& p : table)
            if (name == p.model) return &p;
        return nullptr;
    };
    if (const auto* p = exact(model)) return p;
    for (std::string_view prefix : prefixes)
        if (const auto* p = exact(std::string(prefix) + std::string(model))) return p;
    // The loose match goes both ways and the first fitting entry wins. An empty name would match
    // the first entry, because every string contains the empty one, so callers must rule it out
    // beforehand.
    const std::string wanted = lower(model);
    for (const auto& p : table) {
        const std::string name = lower(p.model);
        if (name.find(wanted) != std::string::npos || wanted.find(name) != std::string::npos) return &p;
    }
    return nullptr;
}

constexpr std::array<std::string_view, 5> kClaudePrefixes = {"anthropic/", "claude-3-5-", "claude-3-",
                                                             "claude-", "openrouter/openai/"};
constexpr std::array<std::string_view, 3> kCodexPrefixes = {"openai/", "azure/", "openrouter/openai/"};

// Only the part above the threshold gets the higher rate: 250,000 tokens cost 200,000 × base +
// 50,000 × above. Without a higher rate the whole count is charged at base, and a missing base
// adds nothing.
double tiered(std::int64_t tokens, double base, double above) {
    constexpr std::int64_t kThreshold = 200'000;
    if (tokens <= 0) return 0;
    if (tokens > kThreshold && has(above)) {
        double cost = double(tokens - kThreshold) * above;
        if (has(base)) cost += double(kThreshold) * base;
        return cost;
    }
    return has(base) ? double(tokens) * base : 0;
}

bool hasNonZeroTokenPrice(const ReferencePrice& p) {
    return (has(p.input) && p.input > 0) || (has(p.output) && p.output > 0) ||
           (has(p.cacheRead) && p.cacheRead > 0);
}

}  // namespace

namespace reference_prices {

const ReferencePrice* claude(std::string_view model) {
    if (model.empty()) return nullptr;
    return lookup(kClaudeReferencePrices, kClaudePrefixes, model);
}

// The threshold applies to each count separately: 150,000 input and 150,000 cache-read tokens both
// stay at their base rates.
double claudeRecordCost(const ReferencePrice& p, std::int64_t input, std::int64_t output,
                        std::int64_t cacheCreation, std::int64_t cacheRead) {
    return tiered(input, p.input, p.inputAbove200k) + tiered(output, p.output, p.outputAbove200k) +
           tiered(cacheCreation, p.cacheCreation, p.cacheCreationAbove200k) +
           tiered(cacheRead, p.cacheRead, p.cacheReadAbove200k);
}

std::optional<CodexRates> codex(std::string_view model) {
    const std::string name = lower(model);
    // Free models get explicit zero rates, which a caller can tell from the empty result for an
    // unknown model. The length test keeps size() - 5 from wrapping around.
    if (name == "openrouter/free" || (name.rfind("openrouter/", 0) == 0 && name.size() >= 5 &&
                                      name.compare(name.size() - 5, 5, ":free") == 0))
        return CodexRates{};
    const ReferencePrice* price =
        model.empty() ? nullptr : lookup(kCodexReferencePrices, kCodexPrefixes, model);
    std::string_view alias;
    if (model == "gpt-5-codex") alias = "gpt-5";
    if (model == "gpt-5.3-codex") alias = "gpt-5.2-codex";
    // The alias steps in only when the model's own entry is missing or has no positive price, and
    // only if the alias itself has one; otherwise the first result stands.
    if (!alias.empty() && (!price || !hasNonZeroTokenPrice(*price)))
        if (const auto* a = lookup(kCodexReferencePrices, kCodexPrefixes, alias);
            a && hasNonZeroTokenPrice(*a))
            price = a;
    if (!price) return std::nullopt;
    // Converts a per-token price to one per million, so 0.00000125 becomes 1.25. Cached input
    // without its own figure is charged at the input rate.
    auto perMillion = [](double v, double fallback) {
        return (has(v) ? v : has(fallback) ? fallback : 0) * 1e6;
    };
    return CodexRates{perMillion(price->input, kNoPrice), perMillion(price->cacheRead, price->input),
                      perMillion(price->output, kNoPrice)};
}

}  // namespace reference_prices

}  // namespace kh
