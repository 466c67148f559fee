#pragma once
// One line of an agent's history read for the daily usage report, with the counting rules of the
// pinned report tools (ccusage 18.0.11 for Claude Code, @ccusage/codex 18.0.11 for Codex): which
// lines count, which fields they must carry and of which types, what is read from them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

enum class UsageLineKind {
    counted,    // a usage record (Claude Code) or a token event (Codex)
    other,      // a well-formed line that carries no usage (a prompt, a tool result, metadata)
    malformed,  // not a JSON object, or a usage record with a field of the wrong type
};

// A Claude Code transcript line with token usage.
struct ClaudeUsageRecord {
    std::int64_t atMs = 0;  // the record's "timestamp" (UTC, whole milliseconds)
    std::string model;      // message.model; empty when absent
    bool fast = false;      // usage.speed "fast"
    bool hasKey = false;    // both message.id and requestId: de-duplicated on the pair
    std::uint64_t key = 0;  // hash of "<message id>:<request id>"
    std::int64_t inputTokens = 0, outputTokens = 0, cacheCreationTokens = 0, cacheReadTokens = 0;
    std::int64_t cacheWrite5mTokens = 0, cacheWrite1hTokens = 0;  // the split when given, else all 5 min
    std::optional<double> costUSD;                                // a cost the record carries itself
};

struct ClaudeLine {
    UsageLineKind kind = UsageLineKind::other;
    std::optional<std::int64_t> timestampMs;  // any top-level "timestamp" that reads as a time
    std::optional<ClaudeUsageRecord> record;  // kind == counted
};

ClaudeLine readClaudeUsageLine(std::string_view line);

// Token figures of one Codex event, as the rollout log gives them (numbers as doubles: the log
// may hold any JSON number).
struct CodexRawUsage {
    double input = 0, cached = 0, output = 0, reasoning = 0, total = 0;
    bool operator==(const CodexRawUsage&) const = default;
};

// What a Codex rollout log carries from line to line.
struct CodexCarry {
    std::optional<CodexRawUsage> previousTotals;
    std::string model;  // the model in force; empty before the first one
    bool modelIsFallback = false;
    bool operator==(const CodexCarry&) const = default;
};

struct CodexUsageEvent {
    std::int64_t atMs = 0;
    std::string model;
    std::int64_t inputTokens = 0;  // cached input included, as the log counts it
    std::int64_t cachedInputTokens = 0, outputTokens = 0, reasoningTokens = 0, totalTokens = 0;
};

struct CodexLine {
    UsageLineKind kind = UsageLineKind::other;
    std::optional<CodexUsageEvent> event;
};

// Updates `carry` as the line requires.
CodexLine readCodexUsageLine(std::string_view line, CodexCarry& carry);

namespace usage_records {
// 64-bit FNV-1a: stable across builds (it is stored).
std::uint64_t stableHash(std::string_view text);
// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(int year, unsigned month, unsigned day);
// Strict "yyyy-MM-ddTHH:mm:ss[.SSS]Z" of a real date and time; milliseconds since the epoch.
std::optional<std::int64_t> parseStrictUtcTimestamp(std::string_view text);
}  // namespace usage_records

}  // namespace kh
