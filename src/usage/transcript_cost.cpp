/*
 * Adds up the token counts of assistant records and prices them from the catalogue. Each line is
 * parsed on its own, and one without a usage object or with an already counted request id is
 * skipped. Token totals include records whose model has no price, whereas the cost covers priced
 * models only, so the two can differ in scope. normalizeModelId() links the name in a record to a
 * catalogue key.
 */
#include "base/json_util.h"
#include "usage/session_transcript_reader.h"
#include "usage/transcript_line.h"

#include <set>

namespace kh {

using namespace transcript_detail;
using Json = nlohmann::json;

std::string normalizeModelId(const std::string& modelId, const PricingCatalog& pricing) {
    if (pricing.models.count(modelId)) return modelId;
    const std::string undated = withoutDateStamp(modelId);
    if (undated != modelId && pricing.models.count(undated)) return undated;
    // The suffix is cut from the original id, not from the undated one, so only one of the two
    // endings is ever removed.
    constexpr std::string_view kLatest = "-latest";
    if (modelId.size() >= kLatest.size() &&
        modelId.compare(modelId.size() - kLatest.size(), kLatest.size(), kLatest) == 0) {
        const std::string base = modelId.substr(0, modelId.size() - kLatest.size());
        if (pricing.models.count(base)) return base;
    }
    // Display names come last. The id found here is not checked against the models, so a caller
    // still has to handle a failed lookup.
    if (const auto it = pricing.displayNameToApiId.find(modelId); it != pricing.displayNameToApiId.end())
        return it->second;
    return {};
}

SessionTranscriptReader::CostAggregate SessionTranscriptReader::computeCost(
    const std::vector<std::string>& lines, const PricingCatalog& pricing) {
    CostAggregate a;
    std::set<std::string> seenRequests;
    std::set<std::string> unpriced;
    for (const auto& line : lines) {
        const auto parsed = parseObjectLine(line);
        if (!parsed) continue;
        const Json& r = *parsed;
        if (json::getString(r, "type") != "assistant") continue;
        const Json* message = json::getObject(r, "message");
        if (!message) continue;
        const Json* usage = json::getObject(*message, "usage");
        if (!usage) continue;
        // Several lines can carry the same request id; the first one counts and the rest would
        // inflate the totals. Records without an id are all counted.
        if (auto requestId = json::getString(r, "requestId"); requestId && !requestId->empty())
            if (!seenRequests.insert(*requestId).second) continue;

        const std::int64_t input = intOrZero(*usage, "input_tokens");
        const std::int64_t cacheRead = intOrZero(*usage, "cache_read_input_tokens");
        const std::int64_t output = intOrZero(*usage, "output_tokens");
        std::int64_t write5m = 0, write1h = 0;
        if (const Json* split = json::getObject(*usage, "cache_creation")) {
            write5m = intOrZero(*split, "ephemeral_5m_input_tokens");
            write1h = intOrZero(*split, "ephemeral_1h_input_tokens");
        }
        // The flat total is used only when the split gives nothing, and then counts as 5-minute
        // writes. Adding both would count the same tokens twice.
        if (write5m == 0 && write1h == 0) write5m = intOrZero(*usage, "cache_creation_input_tokens");

        a.inputTokens = addCounts(a.inputTokens, input);
        a.cacheCreation5mTokens = addCounts(a.cacheCreation5mTokens, write5m);
        a.cacheCreation1hTokens = addCounts(a.cacheCreation1hTokens, write1h);
        a.cacheReadTokens = addCounts(a.cacheReadTokens, cacheRead);
        a.outputTokens = addCounts(a.outputTokens, output);

        const std::string model = json::getString(*message, "model").value_or("");
        // These records keep their tokens in the totals but are neither priced nor reported as
        // unknown.
        if (model.empty() || model == "<synthetic>") continue;
        const std::string id = normalizeModelId(model, pricing);
        const auto price = id.empty() ? pricing.models.end() : pricing.models.find(id);
        if (price == pricing.models.end()) {
            unpriced.insert(model);
            continue;
        }
        const ModelPricing& p = price->second;
        // Rates are per million tokens: 2,000 input tokens at 3.0 add 0.006.
        a.cost = a.cost + p.input * double(input) / 1'000'000 + p.cacheWrite5m * double(write5m) / 1'000'000 +
                 p.cacheWrite1h * double(write1h) / 1'000'000 + p.cacheRead * double(cacheRead) / 1'000'000 +
                 p.output * double(output) / 1'000'000;
    }
    a.cacheCreationTokens = addCounts(a.cacheCreation5mTokens, a.cacheCreation1hTokens);
    // The set hands the names over sorted and without duplicates, as the field promises.
    a.unknownModels.assign(unpriced.begin(), unpriced.end());
    return a;
}

}  // namespace kh
