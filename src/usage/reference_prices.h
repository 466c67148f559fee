#pragma once
// The per-token prices the pinned report tools carry for offline use (ccusage 18.0.11 for Claude
// models, @ccusage/codex 18.0.11 for OpenAI models), looked up by model name the way those tools
// look them up. The usage report prices a model from the application's catalogue first and falls
// back to these.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kh {

struct ReferencePrice {
    const char* model;
    // US dollars per token; NaN where the tool has no figure.
    double input, output, cacheCreation, cacheRead;
    double inputAbove200k, outputAbove200k, cacheCreationAbove200k, cacheReadAbove200k;
    double fastMultiplier;  // for usage marked "fast"; NaN: none
};

namespace reference_prices {

// ccusage: the exact name, then with each of its provider prefixes, then the first entry whose
// name contains the model's or is contained in it (ignoring case).
const ReferencePrice* claude(std::string_view model);
// The cost ccusage gives one record: each of the four counts at its rate, the part above 200,000
// tokens at the higher rate where one exists.
double claudeRecordCost(const ReferencePrice& price, std::int64_t input, std::int64_t output,
                        std::int64_t cacheCreation, std::int64_t cacheRead);

// @ccusage/codex: US dollars per million tokens of non-cached input, cached input and output.
struct CodexRates {
    double input = 0, cachedInput = 0, output = 0;
};
// Absent when the tool has no price for the model (it then counts it at zero).
std::optional<CodexRates> codex(std::string_view model);

}  // namespace reference_prices

}  // namespace kh
