#pragma once
// Model prices read from the text of a vendor pricing page: plain table rows first, then the
// dollar amounts after each known display name or model id. Pure functions; every candidate set
// of prices must pass a plausibility check.

#include "usage/pricing.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kh::pricing_page {

// Model id → prices; an empty map when nothing usable is found.
std::map<std::string, ModelPricing> parsePricingHTML(std::string_view html);
// (display name, prices) of each plausible "Claude …" table row, in page order, first per name.
std::vector<std::pair<std::string, ModelPricing>> extractTableRows(std::string_view text);
// Every "$ 12.5" style amount, in order.
std::vector<double> extractDollarNumbers(std::string_view text);
// Prices from the first five amounts within 2,000 characters after the first occurrence of needle.
std::optional<ModelPricing> tryExtractFromNeighborhood(std::string_view text, std::string_view needle);
// input and output above 0, 5-minute cache write 1.25× input and cache read 0.1× input (±10 %).
bool sanityCheck(const ModelPricing& p);

}  // namespace kh::pricing_page
