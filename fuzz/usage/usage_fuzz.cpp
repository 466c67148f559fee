// Fuzzes what the usage accounting reads from outside: transcript lines (snapshot, first timestamp,
// latest prompt, cost), pricing pages, and the history lines of the daily usage report (the line
// reader fed in pieces, Claude Code records and Codex events). The first byte picks the decoder
// (0xF0 and above: the daily usage lines, the next byte the piece size); the rest is the input.

#include "usage/pricing_page.h"
#include "usage/session_transcript_reader.h"
#include "usage/usage_line_reader.h"
#include "usage/usage_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] >= 0xF0) {
        if (text.empty()) return 0;
        const std::size_t piece = 1 + std::uint8_t(text[0]) % 64;
        kh::JsonlLineSplitter splitter(256);
        kh::CodexCarry carry;
        for (std::size_t at = 1; at < text.size(); at += piece)
            splitter.feed(std::string_view(text).substr(at, piece), [&](std::string_view line) {
                if (line.size() > 256 || line.find('\n') != std::string_view::npos) __builtin_trap();
                const auto claude = kh::readClaudeUsageLine(line);
                if (claude.record && claude.kind != kh::UsageLineKind::counted) __builtin_trap();
                const auto codex = kh::readCodexUsageLine(line, carry);
                if (codex.event && codex.event->inputTokens >= 0 &&
                    codex.event->cachedInputTokens > codex.event->inputTokens)
                    __builtin_trap();  // cached input is part of the input, never more
            });
        if (splitter.pending().size() > 256) __builtin_trap();
    } else if (data[0] % 2 == 0) {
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
