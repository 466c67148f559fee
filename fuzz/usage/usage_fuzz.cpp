// Fuzzes what the usage accounting reads from outside: transcript lines (snapshot, first timestamp,
// latest prompt, cost) and pricing pages. The first byte picks the decoder; the rest is the input.

#include "usage/pricing_page.h"
#include "usage/session_transcript_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            if (end > start) lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        static const kh::PricingCatalog pricing = kh::PricingCatalog::bundledDefaults();
        (void)kh::SessionTranscriptReader::extractSnapshot(lines).cacheHitRatio();
        (void)kh::SessionTranscriptReader::extractFirstTimestamp(lines);
        (void)kh::SessionTranscriptReader::latestPromptText(lines);
        const auto cost = kh::SessionTranscriptReader::computeCost(lines, pricing);
        if (cost.cacheCreationTokens < 0 && cost.cacheCreation5mTokens >= 0 &&
            cost.cacheCreation1hTokens >= 0)
            __builtin_trap();  // the sum is held at the limit, never wraps
    } else {
        for (const auto& [id, p] : kh::pricing_page::parsePricingHTML(text))
            if (!kh::pricing_page::sanityCheck(p)) __builtin_trap();  // only plausible prices come out
    }
    return 0;
}
