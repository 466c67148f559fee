#pragma once
// The per-agent path by which an approval decision reaches the waiting agent.

#include "agents/approval/approval_key.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kh {

class ApprovalResponder {
public:
    virtual ~ApprovalResponder() = default;
    // 0 Claude Code, 1 Codex.
    virtual std::uint8_t agentId() const = 0;
    // Whether the agent keeps a session allow rule sent with the answer itself.
    virtual bool supportsNativeSessionAllow() const = 0;
    // Answers the request; `alwaysToolName` is set when the answer grants a session-wide allow
    // rule for that tool.
    virtual void respond(const ApprovalKey& key, bool allow,
                         const std::optional<std::string>& alwaysToolName) = 0;
};

}  // namespace kh
