#pragma once
// The legacy status frame of a device below protocol 5: one primary Claude Code session (phase,
// name, tool, colour), the active-session count, the usage figures and up to five sessions.
// Pure: the hook store's contents, the exclusive selection and the usage reading come in.

#include "agents/hooks/hook_session.h"
#include "device/protocol/device_frames.h"
#include "usage/claude_usage_stats.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kh {

inline constexpr std::size_t kLegacyStatusSessions = 5;
inline constexpr std::uint8_t kLegacyNoSessionPhase = 255;

// idle 0, processing 1, waitingForInput 2, waitingForApproval 3, compacting 4, ended 5.
std::uint8_t legacyPhaseCode(const SessionPhase& phase);

// A percentage for the legacy frame: above 100 is 100, cut toward zero; negative or not a
// number is 0.
std::uint8_t legacyPercent(double percent);
// A count limited to 0..65535 (negative counts as 0).
std::uint16_t legacyCount(std::int64_t count);

struct LegacyStatusInputs {
    std::map<std::string, HookSession> sessions;  // every session of the hook store
    std::vector<HookSession> activeSessions;      // the store's active sessions, in store order
    std::optional<HookSession> pendingApproval;
    std::optional<HookSession> activeSession;
    std::optional<std::string> exclusiveSessionId;  // absent in free mode
    std::optional<ClaudeUsageStats> stats;          // absent without a usage manager or reading
    std::function<std::uint8_t(const std::string& sessionId, std::optional<std::int64_t> pid)> colorIndex;
};

ClaudeStatus legacyStatusData(const LegacyStatusInputs& in);

}  // namespace kh
