#pragma once
// What the device bridge reads of the session stores, gathered into the plain inputs of the
// device session list and the agent-information rows.

#include "app/bridge/agent_info_data.h"
#include "app/bridge/device_session_list.h"

#include <optional>

namespace kh {

class ClaudeHookSessionStore;
class CodexSessionMonitor;

// The hook store's active sessions and inactive tier (empty without a store), the Codex lists and
// the ChatGPT conversations.
DeviceSessionSources gatherSessionSources(const ClaudeHookSessionStore* store,
                                          const std::optional<CodexAgentFacts>& codex,
                                          std::optional<ChatGPTConversationsView> chatGPT);

// The Codex monitor's partition, whether Codex is installed, its long quota window and whether
// the plan of its rate limits is billed through the API.
CodexAgentFacts codexAgentFactsOf(const CodexSessionMonitor& monitor);

}  // namespace kh
