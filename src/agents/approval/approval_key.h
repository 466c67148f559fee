#pragma once
// Identity of one tool-permission request of one agent.

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

namespace kh {

// Agent ids used on the approval path.
inline constexpr std::uint8_t kAgentIdClaudeCode = 0;
inline constexpr std::uint8_t kAgentIdCodex = 1;

struct ApprovalKey {
    std::string sessionKey;  // Claude Code session id, or the Codex pending key
    std::uint8_t agentId = kAgentIdClaudeCode;
    std::string toolUseId;

    bool operator==(const ApprovalKey&) const = default;
    friend bool operator<(const ApprovalKey& a, const ApprovalKey& b) {
        return std::tie(a.sessionKey, a.agentId, a.toolUseId) <
               std::tie(b.sessionKey, b.agentId, b.toolUseId);
    }
};

struct ApprovalKeyHash {
    std::size_t operator()(const ApprovalKey& k) const noexcept {
        std::size_t h = std::hash<std::string>{}(k.sessionKey);
        h ^= std::hash<std::uint8_t>{}(k.agentId) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::string>{}(k.toolUseId) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

}  // namespace kh
