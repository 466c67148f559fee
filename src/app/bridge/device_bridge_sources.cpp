/*
 * Copies what the session stores hold into plain structures, so that the device's rows can be
 * computed without touching the stores. The Codex facts are read from the monitor first and then
 * joined with the hook store's lists and the ChatGPT view.
 */
#include "app/bridge/device_bridge_sources.h"

#include "agents/hooks/hook_session_store.h"
#include "agents/monitors/codex_session_monitor.h"

namespace kh {

DeviceSessionSources gatherSessionSources(const ClaudeHookSessionStore* store,
                                          const std::optional<CodexAgentFacts>& codex,
                                          std::optional<ChatGPTConversationsView> chatGPT) {
    DeviceSessionSources sources;
    if (store) {
        sources.hookActive = store->activeSessions();
        sources.hookInactive = store->partitionedTiers().second;
    }
    if (codex) {
        sources.codexActive = codex->active;
        sources.codexInactive = codex->inactive;
    }
    sources.chatGPT = std::move(chatGPT);
    return sources;
}

CodexAgentFacts codexAgentFactsOf(const CodexSessionMonitor& monitor) {
    CodexAgentFacts facts;
    auto [active, inactive] = monitor.partitioned();
    facts.active = std::move(active);
    facts.inactive = std::move(inactive);
    facts.installed = CodexSessionMonitor::isInstalled();
    const auto& limits = monitor.latestRateLimits();
    // Without rate limits the long window stays unset and the billing mode is judged from an
    // absent plan; the lists and the installed flag are still reported.
    if (limits) facts.longWindow = limits->longWindow();
    facts.apiBilling = CodexSessionMonitor::billingMode(limits ? limits->planType : std::nullopt).kind ==
                       AgentBillingMode::Kind::api;
    return facts;
}

}  // namespace kh
