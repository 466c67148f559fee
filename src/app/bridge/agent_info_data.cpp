/*
 * Turns session lists, usage figures and rate limits into the rows of the agent frame, cutting
 * wide numbers to the frame's small fields by limiting them instead of letting them wrap.
 * agentInfoRows uses the other functions and feeds the token accumulator before it reads the day's
 * totals, so that order matters. The accumulator belongs to the caller and is the only state
 * changed here.
 */
#include "app/bridge/agent_info_data.h"

#include "usage/daily_token_accumulator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kh {

namespace {

// Limits before the cast: 300 sessions give 255, where a bare cast would give 44.
std::uint8_t countByte(std::size_t n) {
    return static_cast<std::uint8_t>(std::min<std::size_t>(n, 255));
}

std::uint32_t tokensWord(std::int64_t n) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Whole hours from now to `at`, rounded up; 0 when `at` has passed.
std::int64_t hoursUntil(WallTime at, WallTime now) {
    // Without this return a reset 90 minutes ago would round up to -1 and become 255 as a byte,
    // the value for an unknown time.
    if (at <= now) return 0;
    return std::chrono::ceil<std::chrono::hours>(at - now).count();
}

std::int64_t addClamped(std::int64_t a, std::int64_t b) {
    // Compares by subtraction because a + b itself could overflow. Only a positive b is guarded,
    // which is all cumulativeTokens passes.
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

}  // namespace

// The results are never negative, so they always differ from the initial -1 values and the first
// comparison finds a change.
AgentCounts agentCounts(const AgentInfoInputs& in) {
    AgentCounts c;
    c.active = static_cast<int>(in.hookActive.size());
    c.total = c.active + static_cast<int>(in.hookInactive.size());
    c.codexActive = in.codex ? static_cast<int>(in.codex->active.size()) : 0;
    return c;
}

std::int64_t cumulativeTokens(const HookSession& session) {
    if (!session.transcriptSnapshot) return 0;
    const auto& s = *session.transcriptSnapshot;
    std::int64_t sum = 0;
    // Totals of 100, absent, 50 and -5 give 150: absent and negative parts are skipped.
    for (const auto* part :
         {&s.totalInputTokens, &s.totalOutputTokens, &s.totalCacheCreationTokens, &s.totalCacheReadTokens})
        if (*part && **part > 0) sum = addClamped(sum, **part);
    return sum;
}

std::uint8_t percentByte(double percent) {
    // Written as a negated comparison so that not-a-number also ends here; casting it to an
    // integer would be undefined. 99.9 becomes 99 below.
    if (!(percent > 0)) return 0;
    return static_cast<std::uint8_t>(std::trunc(std::min(percent, 255.0)));
}

std::uint8_t claudeResetHours(const std::optional<WallTime>& resetsAt, WallTime now) {
    if (!resetsAt) return 255;
    return static_cast<std::uint8_t>(std::min<std::int64_t>(hoursUntil(*resetsAt, now), 255));
}

std::uint8_t codexResetHours(const std::optional<WallTime>& resetsAt, WallTime now) {
    if (!resetsAt) return 255;
    const std::int64_t h = hoursUntil(*resetsAt, now);
    if (h <= 200) return static_cast<std::uint8_t>(h);
    // 201 hours give 200 + 9 = 209 and 240 hours give 210, so 201 to 208 never occur. From 1297
    // hours on the result stays 255.
    return static_cast<std::uint8_t>(std::min<std::int64_t>(200 + (h + 23) / 24, 255));
}

std::vector<V5AgentInfo> agentInfoRows(const AgentInfoInputs& in, WallTime now,
                                       DailyTokenAccumulator& tokens) {
    const AgentCounts counts = agentCounts(in);
    // Inactive sessions count towards the day too, and recording happens even when no Claude row
    // follows.
    for (const auto* list : {&in.hookActive, &in.hookInactive})
        for (const auto& s : *list)
            tokens.record("claude", s.id, cumulativeTokens(s));

    std::vector<V5AgentInfo> rows;
    if (in.claude && in.claude->billing != AgentBillingMode::Kind::unknown) {
        V5AgentInfo row;
        row.agentId = 0;
        if (in.claude->stats) {
            row.usage5hPct = percentByte(in.claude->stats->sessionUsedPercent);
            row.usage7dPct = percentByte(in.claude->stats->weekUsedPercent);
        }
        row.resetInHours =
            claudeResetHours(in.claude->stats ? in.claude->stats->sessionResetsAt : std::nullopt, now);
        row.activeCount = countByte(in.hookActive.size());
        row.totalCount = static_cast<std::uint8_t>(std::clamp(counts.total, 0, 255));
        row.billingMode = in.claude->billing == AgentBillingMode::Kind::api ? 1 : 0;
        row.dailyTokens = tokensWord(tokens.todayTokens("claude"));
        rows.push_back(row);
    }

    if (in.codex && in.codex->installed) {
        const CodexAgentFacts& codex = *in.codex;
        for (const auto* list : {&codex.active, &codex.inactive})
            for (const auto& s : *list)
                tokens.record("codex", s.id, cumulativeTokens(s));
        V5AgentInfo row;
        row.agentId = 1;
        // The Codex facts hold only a long window, which fills the seven-day field; this one is
        // fixed at 255.
        row.usage5hPct = 255;
        row.usage7dPct = codex.longWindow ? percentByte(codex.longWindow->usedPercent) : 255;
        row.resetInHours = codexResetHours(codex.longWindow ? codex.longWindow->resetsAt : std::nullopt, now);
        row.activeCount = countByte(codex.active.size());
        row.totalCount = countByte(codex.active.size() + codex.inactive.size());
        row.billingMode = codex.apiBilling ? 1 : 0;
        row.dailyTokens = tokensWord(tokens.todayTokens("codex"));
        rows.push_back(row);
    }
    return rows;
}

}  // namespace kh
