#pragma once
// The agent-information frame of a protocol-5 device: per agent (Claude Code, Codex) the quota
// use, the hours to the next reset, the session counts, the billing mode and today's tokens.
// The rows are built from plain inputs; today's tokens come from the daily token accumulator,
// which is fed the sessions' cumulative counts on the way.

#include "agents/hooks/hook_session.h"
#include "agents/monitors/codex_rate_limits.h"
#include "base/clock.h"
#include "device/protocol/device_frames.h"
#include "usage/agent_usage.h"
#include "usage/claude_usage_stats.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kh {

class DailyTokenAccumulator;

// The session counts last sent in an agent-information frame; (-1, -1, -1) before the first.
struct AgentCounts {
    int active = -1;
    int total = -1;
    int codexActive = -1;
    bool operator==(const AgentCounts&) const = default;
};

// What the Codex row is built from (the Codex session monitor).
struct CodexAgentFacts {
    bool installed = false;
    std::vector<HookSession> active;
    std::vector<HookSession> inactive;
    std::optional<CodexRateLimits::Window> longWindow;
    bool apiBilling = false;  // the billing mode of the rate limits' plan is `api`
};

// What the Claude Code row is built from (the usage manager).
struct ClaudeUsageFacts {
    std::optional<ClaudeUsageStats> stats;
    AgentBillingMode::Kind billing = AgentBillingMode::Kind::unknown;
};

struct AgentInfoInputs {
    std::vector<HookSession> hookActive;  // the hook store's active sessions
    std::vector<HookSession> hookInactive;
    std::optional<ClaudeUsageFacts> claude;  // absent without a usage manager
    std::optional<CodexAgentFacts> codex;    // absent without a Codex monitor
};

AgentCounts agentCounts(const AgentInfoInputs& in);

// Sum of the snapshot's four token totals (absent ones count 0); 0 without a snapshot.
std::int64_t cumulativeTokens(const HookSession& session);
// Cut toward zero and limited to 0..255; not a number gives 0.
std::uint8_t percentByte(double percent);
// Hours to `resetsAt` rounded up (0 when passed), at most 255; 255 when unknown.
std::uint8_t claudeResetHours(const std::optional<WallTime>& resetsAt, WallTime now);
// The same up to 200 hours; above that 200 plus the whole days rounded up, at most 255.
std::uint8_t codexResetHours(const std::optional<WallTime>& resetsAt, WallTime now);

// The rows in order (Claude Code, then Codex; either may be missing). Records every session's
// cumulative tokens under "claude" and "codex" before reading today's totals.
std::vector<V5AgentInfo> agentInfoRows(const AgentInfoInputs& in, WallTime now,
                                       DailyTokenAccumulator& tokens);

}  // namespace kh
