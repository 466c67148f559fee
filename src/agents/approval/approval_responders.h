#pragma once
// The two responders: Claude Code is answered on the hook connection its script holds open (an
// always-allow travels as a session allow rule); Codex is answered with a decision line on the
// Codex approval socket (its session rules live in the approval registry instead).

#include "agents/approval/approval_responder.h"

#include <QPointer>

#include <functional>

namespace kh {

class ClaudeHookSessionStore;
class CodexApprovalServer;
class HookSocketServer;

inline constexpr const char* kClaudeDenyReason = "Denied by user via KestreliaDialix";

class ClaudeCodeApprovalResponder final : public ApprovalResponder {
public:
    // `hookStore` gives the store while it exists (null otherwise); it is asked on the main thread.
    ClaudeCodeApprovalResponder(HookSocketServer& server, std::function<ClaudeHookSessionStore*()> hookStore);
    std::uint8_t agentId() const override { return kAgentIdClaudeCode; }
    bool supportsNativeSessionAllow() const override { return true; }
    void respond(const ApprovalKey& key, bool allow,
                 const std::optional<std::string>& alwaysToolName) override;

private:
    HookSocketServer& server_;
    std::function<ClaudeHookSessionStore*()> hookStore_;
};

class CodexApprovalResponder final : public ApprovalResponder {
public:
    explicit CodexApprovalResponder(CodexApprovalServer* server);
    std::uint8_t agentId() const override { return kAgentIdCodex; }
    bool supportsNativeSessionAllow() const override { return false; }
    void respond(const ApprovalKey& key, bool allow,
                 const std::optional<std::string>& alwaysToolName) override;

private:
    QPointer<CodexApprovalServer> server_;
};

}  // namespace kh
