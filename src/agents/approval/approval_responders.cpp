/*
 * Carries an approval decision back to the agent that waits for it. The Claude Code responder
 * answers the hook server directly and then posts a session phase update to the main thread; the
 * Codex responder posts its whole answer there.
 */
#include "agents/approval/approval_responders.h"

#include "agents/approval/codex_approval_server.h"
#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"
#include "base/serial_queue.h"

namespace kh {

ClaudeCodeApprovalResponder::ClaudeCodeApprovalResponder(HookSocketServer& server,
                                                         std::function<ClaudeHookSessionStore*()> hookStore)
    : server_(server), hookStore_(std::move(hookStore)) {}

void ClaudeCodeApprovalResponder::respond(const ApprovalKey& key, bool allow,
                                          const std::optional<std::string>& alwaysToolName) {
    std::optional<std::vector<PermissionRuleUpdate>> rules;
    // Without a tool name the rules stay unset, so the answer covers this one request.
    if (alwaysToolName)
        rules = std::vector<PermissionRuleUpdate>{PermissionRuleUpdate::sessionAllow(*alwaysToolName)};
    const std::optional<std::string> reason =
        allow ? std::nullopt : std::optional<std::string>(kClaudeDenyReason);
    server_.respondToPermission(key.toolUseId, allow ? "allow" : "deny", reason, rules);
    // Captures copies, not this, so the task does not depend on the responder's lifetime.
    postToMain([store = hookStore_, sessionId = key.sessionKey] {
        if (!store) return;
        if (auto* s = store()) s->updatePhaseAfterPermissionResponse(sessionId);
    });
}

CodexApprovalResponder::CodexApprovalResponder(CodexApprovalServer* server) : server_(server) {}

void CodexApprovalResponder::respond(const ApprovalKey& key, bool allow, const std::optional<std::string>&) {
    // The copied QPointer turns null if the server is destroyed before the task runs, and the
    // answer is then dropped.
    postToMain([server = server_, sessionKey = key.sessionKey, allow] {
        if (server) server->respond(sessionKey, allow ? "allow" : "deny", std::nullopt);
    });
}

}  // namespace kh
